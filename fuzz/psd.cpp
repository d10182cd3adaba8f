// Fuzzes the PSD reader: the merged image and the layer records of the same bytes.
#include <memory>

#include "display/GdiRenderer.h"
#include "display/PsdLoader.h"
#include "platform/NullPresenter.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::shared_ptr<CGdiRenderer> renderer =
        makeGdiRenderer(std::make_shared<platform::CNullPresenter>(16, 16));
    CPsdLoader loader(true);
    CSurface surface;
    loader.loadFromMemory(surface, data, size);
    PsdLayerList layers;
    int width = 0, height = 0;
    loader.loadLayersFromMemory(layers, width, height, data, size, *renderer);
    return 0;
}
