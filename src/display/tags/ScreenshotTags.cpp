// The screenshot tags: takess captures the window as last drawn, savess writes the captured
// game screen, resampled to a size, as PNG below the save folder.
#include <cstdint>

#include "display/SaveFolderFile.h"
#include "display/SurfaceManager.h"
#include "platform/Numbers.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "trust/SaveTrust.h"

namespace veltane {

namespace {

// Screenshots are thumbnails and saved pictures: a side above this is a scenario error, and
// keeps the resampled picture far below the surface caps.
constexpr int64_t kMaxScreenshotSide = 8192;

} // namespace

void CVeltane::tagTakess(CScriptBlock &, bool) {
    std::shared_ptr<ISurface> capture = stage->getCaptureSurface();
    if (!capture)
        return;
    stage->getRenderer()->captureScreen(capture);
    stage->setCaptureOffsets(stage->getScreenOffsetX(), stage->getScreenOffsetY());
}

void CVeltane::tagSavess(CScriptBlock &block, bool) {
    const std::string *widthText = findAttribute(block, "width");
    const std::string *heightText = findAttribute(block, "height");
    // Read wider than 32 bits so that no text wraps into a plausible size.
    const int64_t width = widthText ? strtol32(widthText->c_str(), nullptr, 10) : stage->getScreenWidth();
    const int64_t height = heightText ? strtol32(heightText->c_str(), nullptr, 10) : stage->getScreenHeight();
    if (width <= 0 || height <= 0 || width > kMaxScreenshotSide || height > kMaxScreenshotSide) {
        reportError(1, block, "%s", "不正なパラメータです。");
        return;
    }
    const std::string file = getAttribute(block, "file");
    // A marked block's picture is made and encoded whole, a pixel counted as a byte of text:
    // work a block may do only so much of.
    if (!saveData->trust().mayMarkedBlockWorkThrough(
            withPngExtension(file), static_cast<uint64_t>(width * height), markedBlockCost)) {
        reportTooCostlyFromElsewhere("[savess file=" + file + "]");
        return;
    }
    std::shared_ptr<ISurface> picture =
        stage->takeScreenshot(static_cast<int>(width), static_cast<int>(height));
    if (!picture) {
        reportError(1, block, "%s", "takessタグを実行せずにsavessタグが実行されました。");
        return;
    }
    // A picture that is not written is told to the player.
    SaveFolderRefusal refusal = SaveFolderRefusal::None;
    if (savePngBelowSaveFolder(file, picture, saveData->trust(), &refusal))
        saveData->tellWriteFailed(withPngExtension(file), refusal);
    // An image of that name is read again from the new file.
    stage->getSurfaceManager()->removeCachedSurface(file);
}

} // namespace veltane
