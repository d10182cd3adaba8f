// The anime tag: a frame animation built from separate images, one tag per frame.
#include "display/AnimationLayer.h"
#include "display/LayerAttributes.h"
#include "display/SurfaceManager.h"
#include "display/VeltaneLayer.h"
#include "platform/Numbers.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

namespace veltane {

namespace {

const char *const kFileNotUsable = "指定されたファイルは見つからないか、非対応形式です。";

// Ends the loans of a frame that is not kept.
void releaseFrame(CSurfaceManager &surfaces, ILayer &frame) {
    if (std::shared_ptr<ISurface> image = frame.getSurface())
        surfaces.releaseSurface(image.get());
    if (std::shared_ptr<ISurface> mask = frame.getMaskSurface())
        surfaces.releaseSurface(mask.get());
}

bool pageHoldsFrame(const std::shared_ptr<ILayer> &page, const IDisplayObject *frame) {
    auto *animation = dynamic_cast<CAnimationLayer *>(page.get());
    if (!animation)
        return false;
    for (const auto &entry : animation->getFrames())
        if (entry.second.get() == frame)
            return true;
    return false;
}

} // namespace

void CVeltane::tagAnime(CScriptBlock &block, bool replay) {
    const std::string id = getAttribute(block, "id");
    const std::string mode = getAttribute(block, "mode");
    const std::shared_ptr<IGraphicsRenderer> &renderer = stage->getRenderer();
    const std::shared_ptr<CSurfaceManager> &surfaces = stage->getSurfaceManager();
    // New layers give their images back to the lender the stage's layers use.
    const std::shared_ptr<ISurfaceLender> lender = stage->getRootLayer()->getSurfaceManager();

    // One frame of the block's file and mask, with the block's display attributes; empty after
    // a reported failure.
    auto buildFrame = [&]() -> std::shared_ptr<ILayer> {
        std::shared_ptr<ISurface> image = surfaces->bindSurface(getAttribute(block, "file"), block.marked);
        if (!image) {
            reportError(1, block, "%s", kFileNotUsable);
            return nullptr;
        }
        std::shared_ptr<ISurface> mask;
        if (findAttribute(block, "mask")) {
            mask = surfaces->bindSurface(getAttribute(block, "mask"), block.marked);
            if (!mask) {
                reportError(1, block, "%s", kFileNotUsable);
                surfaces->releaseSurface(image.get());
                return nullptr;
            }
        }
        std::shared_ptr<ILayer> frame = renderer->createLayer();
        frame->setSurface(image);
        if (mask) {
            frame->setMaskSurface(mask);
            if (frame->getMaskSurface() != mask)
                surfaces->releaseSurface(mask.get());
        }
        frame->setAnchorX(0.5f * frame->getWidth());
        frame->setAnchorY(0.5f * frame->getHeight());
        applyLayerAttributes(block.attributes, *frame);
        return frame;
    };

    if (debugSkipTarget != 0) {
        // The placeholder only keeps the name; the animation is built when the run ends.
        if (mode == "init") {
            tagLydel(block, replay);
            stage->getRootLayer()->setChild(
                id, std::make_shared<CVeltaneLayer>(renderer, lender, renderer->createLayer()));
        }
    } else if (mode == "init") {
        if (!mayMakeLayerFor(block, replay))
            return;
        std::shared_ptr<ILayer> frame = buildFrame();
        if (!frame)
            return;
        auto animation = std::make_shared<CAnimationLayer>();
        animation->resetFrames(frame);
        if (const std::string *loop = findAttribute(block, "loop"))
            animation->setLoop(atoi32(loop->c_str()));
        tagLydel(block, replay);
        stage->getRootLayer()->setChild(id, std::make_shared<CVeltaneLayer>(renderer, lender, animation));
    } else if (mode == "add" || mode == "end") {
        // The frame is built before the animation is looked up, so a bad file is reported first.
        std::shared_ptr<ILayer> frame;
        if (mode == "add") {
            frame = buildFrame();
            if (!frame)
                return;
        }
        std::shared_ptr<CVeltaneLayer> layer = findLayer(id);
        std::shared_ptr<ILayer> page = layer ? layer->peekBackPage() : nullptr;
        auto *animation = dynamic_cast<CAnimationLayer *>(page.get());
        if (!animation) {
            reportError(1, block, "%s", "指定されたアニメーションが見つかりません。");
            if (frame)
                releaseFrame(*surfaces, *frame);
            return;
        }
        uint32_t time = static_cast<uint32_t>(atoi32(getAttribute(block, "time").c_str()));
        if (time == 0) {
            // Only init sets the first frame.
            if (frame)
                releaseFrame(*surfaces, *frame);
        } else {
            std::shared_ptr<IDisplayObject> replaced;
            auto existing = animation->getFrames().find(time);
            if (existing != animation->getFrames().end())
                replaced = existing->second;
            animation->addFrame(frame, time);
            // A replaced frame gives its images back unless the shown page still holds it.
            auto *replacedLayer = dynamic_cast<ILayer *>(replaced.get());
            if (replacedLayer && replaced != frame &&
                !(layer->hasSeparateBackPage() && pageHoldsFrame(layer->getForePage(), replaced.get())))
                releaseFrame(*surfaces, *replacedLayer);
        }
    } else {
        reportError(1, block, "%s", "modeパラメータが不正です。");
        return;
    }

    if (replay)
        return;
    if (mode == "init")
        saveData->resetLayerTags(id, block);
    else
        saveData->appendLayerTag(block);
}

} // namespace veltane
