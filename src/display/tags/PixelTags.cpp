// The pixel tags of layers: lyedit edits a layer's image in place (and is recorded for
// restored games), lysave writes a layer's image as PNG below the save folder.
#include "display/GpuSurface.h"
#include "display/SaveFolderFile.h"
#include "display/VeltaneLayer.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "trust/SaveTrust.h"

namespace veltane {

namespace {

const char *const kLayerNotFound = "指定されたレイヤーが見つかりません。";
const char *const kNoSurface = "このレイヤーにはサーフェイスがありません。";

// The surface itself when its rows are addressable; a memory copy read back from the GPU for a
// render target (a container drawn through an intermediate target); null when neither works.
std::shared_ptr<ISurface> addressablePixels(const std::shared_ptr<ISurface> &surface) {
    surface->lock();
    if (surface->getLine(0))
        return surface;
    auto *gpu = dynamic_cast<CGpuSurface *>(surface.get());
    std::shared_ptr<CSurface> copy = makeSurface();
    if (!gpu || gpu->readPixels(*copy))
        return nullptr;
    return copy;
}

} // namespace

void CVeltane::tagLyedit(CScriptBlock &block, bool replay) {
    std::shared_ptr<CVeltaneLayer> layer = findLayer(getAttribute(block, "id"));
    if (!layer) {
        reportError(1, block, "%s", kLayerNotFound);
        return;
    }
    const std::string error = layer->editPixels(block);
    if (!error.empty()) {
        reportError(1, block, "%s", error.c_str());
        // The placeholder layers of a debug skip run have no image: the edit is recorded all
        // the same and made when the run restores the layers at its end.
        if (debugSkipTarget == 0)
            return;
    }
    if (!replay)
        saveData->appendLayerTag(block);
}

void CVeltane::tagLysave(CScriptBlock &block, bool) {
    std::shared_ptr<CVeltaneLayer> layer = findLayer(getAttribute(block, "id"));
    if (!layer) {
        reportError(1, block, "%s", kLayerNotFound);
        return;
    }
    std::shared_ptr<ISurface> surface = layer->getSurface();
    if (!surface) {
        reportError(1, block, "%s", kNoSurface);
        return;
    }
    // A file that cannot be written (or a name outside the save folder) is told to the player,
    // not logged.
    const std::string file = getAttribute(block, "file");
    // A marked block's picture is encoded whole, a pixel counted as a byte of text: work a
    // block may do only so much of.
    const uint64_t pixelCount =
        static_cast<uint64_t>(surface->getWidth()) * static_cast<uint64_t>(surface->getHeight());
    if (!saveData->trust().mayMarkedBlockWorkThrough(withPngExtension(file), pixelCount, markedBlockCost)) {
        reportTooCostlyFromElsewhere("[lysave file=" + file + "]");
        return;
    }
    SaveFolderRefusal refusal = SaveFolderRefusal::None;
    if (std::shared_ptr<ISurface> pixels = addressablePixels(surface))
        if (savePngBelowSaveFolder(file, pixels, saveData->trust(), &refusal))
            saveData->tellWriteFailed(withPngExtension(file), refusal);
}

} // namespace veltane
