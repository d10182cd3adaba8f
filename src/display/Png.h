// PNG images: decoding into surfaces, encoding surfaces, and the "tEXt" chunks.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "display/ImageLoader.h"

namespace veltane {

// A growable output buffer the caller owns: data was allocated with new[] (or is null: then
// bytes are only counted), capacity its size, size the bytes written.
struct MemoryBuffer {
    uint8_t *data = nullptr;
    uint32_t capacity = 0;
    uint32_t size = 0;
};

class CPng : public IImageLoader {
public:
    void getExtensions(std::vector<std::string> &extensions) override;
    // Gray -> format 0; RGB -> 1; palette -> 2 with a transparency chunk, else 1; gray with
    // alpha and RGBA -> 2. Sixteen-bit samples become 8 bits. True on failure.
    bool load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;
    // Reads every "tEXt" chunk up to "IEND" (a later keyword replaces an earlier one). True
    // on a damaged chunk list.
    virtual bool readTextChunks(std::shared_ptr<CFile> file, std::map<std::string, std::string> &texts);
    // Encodes the surface (format 1 RGB, 2 RGBA, otherwise gray) with the texts as "tEXt"
    // chunks; compressionLevel -1 is zlib's default. True on failure.
    virtual bool saveWithText(std::shared_ptr<ISurface> surface, MemoryBuffer &buffer, int compressionLevel,
                              const std::map<std::string, std::string> &texts);
    virtual bool save(std::shared_ptr<ISurface> surface, MemoryBuffer &buffer, int compressionLevel);

    // Decodes a PNG held in memory (the same rules as load).
    bool loadFromMemory(ISurface &surface, const uint8_t *data, size_t size);

    // Read the whole file into memory before decoding.
    bool readWholeFile = false;
};

// The libpng write callback's growth rule, exposed for tests: appends n bytes, doubling the
// capacity until they fit. False when the size would pass 4 GiB or memory runs out.
bool appendToMemoryBuffer(MemoryBuffer &buffer, const uint8_t *bytes, size_t n);

} // namespace veltane
