// Fuzzes the JPEG decoder with a mask: the first two bytes give the length of the image part,
// the rest after it is the mask JPEG.
#include <memory>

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
    return 0;
}
