// Fuzzes the JPEG decoder with a mask: the first two bytes give the length of the image part,
// the rest after it is the mask JPEG. Each decode runs once as the game's and once while marked
// work decodes, under the pictures' gate (PictureGate.h).
#include <memory>

#include "PictureGate.h"
#include "display/Jpg.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    size_t imageSize = std::min<size_t>((static_cast<size_t>(data[0]) << 8) | data[1], size - 2);
    const uint8_t *image = data + 2;
    const uint8_t *mask = image + imageSize;
    size_t maskSize = size - 2 - imageSize;
    static CJpg jpg; // keeps its mask buffer between inputs, as in the engine
    jpg.loadFromMemory(makeSurface(), image, static_cast<uint32_t>(imageSize), maskSize ? mask : nullptr,
                       static_cast<uint32_t>(maskSize));
    jpg.loadFromMemory(makeSurface(), image, static_cast<uint32_t>(imageSize), nullptr, 0);

    CFuzzPictureGate gate(size);
    {
        auto masked = makeSurface();
        auto plain = makeSurface();
        jpg.loadFromMemory(masked, image, static_cast<uint32_t>(imageSize), maskSize ? mask : nullptr,
                           static_cast<uint32_t>(maskSize));
        jpg.loadFromMemory(plain, image, static_cast<uint32_t>(imageSize), nullptr, 0);
        gate.check({masked.get(), plain.get()});
    }
    gate.checkAllGivenBack();
    return 0;
}
