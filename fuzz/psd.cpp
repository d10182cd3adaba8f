// Fuzzes the PSD reader: the merged image and the layer records of the same bytes, once as the
// game's and once while marked work decodes, under the pictures' gate (PictureGate.h).
#include <memory>
#include <vector>

#include "PictureGate.h"
#include "display/GdiRenderer.h"
#include "display/Layer.h"
#include "display/PsdLoader.h"
#include "platform/NullPresenter.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::shared_ptr<CGdiRenderer> renderer =
        makeGdiRenderer(std::make_shared<platform::CNullPresenter>(16, 16));
    CPsdLoader loader(true);
    {
        CSurface surface;
        loader.loadFromMemory(surface, data, size);
        PsdLayerList layers;
        int width = 0, height = 0;
        loader.loadLayersFromMemory(layers, width, height, data, size, *renderer);
    }

    CFuzzPictureGate gate(size);
    {
        CSurface merged;
        PsdLayerList layers;
        int width = 0, height = 0;
        loader.loadFromMemory(merged, data, size);
        loader.loadLayersFromMemory(layers, width, height, data, size, *renderer);
        std::vector<const ISurface *> pictures = {&merged};
        for (const auto &layer : layers)
            if (layer.second)
                pictures.push_back(layer.second->getSurface().get());
        gate.check(pictures);
    }
    gate.checkAllGivenBack();
    return 0;
}
