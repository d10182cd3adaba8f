// JPEG images through libjpeg: decoding (optionally with a second grayscale JPEG that becomes
// the alpha channel) and encoding.
#pragma once

#include <cstdint>
#include <memory>

#include "display/ImageLoader.h"

namespace veltane {

class CJpg : public IImageLoader {
public:
    void getExtensions(std::vector<std::string> &extensions) override;
    // Reads the whole file and decodes it without a mask. True on failure.
    bool load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;
    // Colour -> format 1 (format 2 with a mask), grayscale without a mask -> format 0. The mask
    // must be a one-component JPEG of the image's width and height. True on failure.
    virtual bool loadFromMemory(std::shared_ptr<ISurface> surface, const uint8_t *data, uint32_t size,
                                const uint8_t *mask, uint32_t maskSize);
    // Encodes the surface into buffer (a 4,096-byte scratch buffer when buffer is null or
    // bufferSize 0); returns the bytes produced, 0 on error or when they do not fit.
    virtual uint32_t save(std::shared_ptr<ISurface> surface, uint8_t *buffer, uint32_t bufferSize, int quality);

private:
    // Kept between calls and only grown: one CJpg decodes one masked image at a time.
    std::unique_ptr<uint8_t[]> maskBuffer;
    uint32_t maskCapacity = 0;
};

} // namespace veltane
