// The video tag: with an id, a layer whose picture is a frame animation or a Theora video
// from the game data; without one, a video of any common format over the whole window,
// during which the scenario waits.
#include <memory>
#include <string>

#include "display/ImageLoaders.h"
#include "display/MarkedDecode.h"
#include "display/Mja.h"
#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "media/Theora.h"
#include "media/Video.h"
#include "platform/Numbers.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

namespace veltane {

void CVeltane::tagVideo(CScriptBlock &block, bool replay) {
    const std::string *id = findAttribute(block, "id");
    const std::string file = getAttribute(block, "file");

    if (!id) {
        // A debug skip run leaves the window to the game.
        if (debugSkipTarget != 0)
            return;
        const std::shared_ptr<CVideo> &video = stage->getFullWindowVideo();
        videoName = file;
        if (!video || video->open(toUtf8(file), variables->getInt("s.videovol"),
                                  atoi32(getAttribute(block, "mode")), block.marked, markedSpending)) {
            // A picture refused by the bounds of marked pictures is logged as such; the
            // scenario goes on as after any video that cannot be played.
            if (!reportRefusedVideo())
                reportError(1, block, "%s", "再生に失敗しました。");
            return;
        }
        const std::string *skip = findAttribute(block, "skip");
        videoSkipMode = skip ? atoi32(*skip) : 1;
        if (caret.status != STATUS_LOADING) {
            // A video that replaces a playing one returns to the state before the first.
            if (caret.status != STATUS_VIDEO)
                caret.setStatus(STATUS_VIDEO);
            setLongPressEnabled(false);
        }
        return;
    }

    // The name as written, or with the extension of either kind of video.
    std::shared_ptr<CFile> source = stage->getFileFactory()->create();
    if (source->open(file) && source->open(file + ".mja") && source->open(file + ".ogv")) {
        reportError(1, block, "%s", "指定されたファイルは見つかりません。");
        return;
    }
    const std::shared_ptr<IGraphicsRenderer> &renderer = stage->getRenderer();
    std::shared_ptr<ISurface> surface = renderer->createSurface();
    const std::string *loopText = findAttribute(block, "loop");
    const bool loop = loopText && *loopText != "0";
    // The kind is told by the content, whatever name opened. A marked block's video, and one
    // that lies in the save folder for anyone, is marked work's picture: its size bounded when
    // it opens, its surface kept in the account while the layer holds it, each later frame of an
    // animation bounded and charged at its own size as well.
    const std::shared_ptr<trust::CMarkedSpending> account =
        block.marked ? markedSpending : stage->getImageLoaders()->saveFolderAccount(*source);
    std::shared_ptr<IVideoLayer> video;
    {
        std::unique_ptr<CMarkedDecode> marked;
        if (account)
            marked = std::make_unique<CMarkedDecode>(account);
        auto animation = std::make_shared<CMja>();
        if (account)
            animation->decodeForMarkedWork(account, &markedBudget);
        video = animation;
        const auto refused = [&] {
            return RefusedPicture{file, marked->refusal(), marked->refusedWidth(), marked->refusedHeight(),
                                  !block.marked};
        };
        if (video->open(surface, source, loop)) {
            video = std::make_shared<CTheora>();
            if (video->open(surface, source, loop)) {
                if (marked && marked->refusal() != PictureRefusal::None)
                    reportPictureFromElsewhere(refused());
                reportError(1, block, "%s", "指定されたファイルは非対応形式です。");
                return;
            }
        }
        if (marked && !(surface = marked->keep(surface))) {
            reportPictureFromElsewhere(refused());
            return;
        }
    }
    if (const std::string *margin = findAttribute(block, "delaymargin"))
        video->setDelayMargin(atoi32(*margin));

    std::shared_ptr<ILayer> page = renderer->createLayer();
    page->setSurface(surface);
    page->setAnchorX(page->getWidth() * 0.5f);
    page->setAnchorY(page->getHeight() * 0.5f);
    tagLydel(block, replay);
    stage->getRootLayer()->setChild(
        *id,
        std::make_shared<CVeltaneLayer>(renderer, stage->getRootLayer()->getSurfaceManager(), page, video));
    // A restored game replays this tag and so makes the layer again.
    if (!replay)
        saveData->resetLayerTags(*id, block);
}

} // namespace veltane
