// The interface of one image format's reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display/Surface.h"
#include "resource/File.h"

namespace veltane {

class IImageLoader {
public:
    virtual ~IImageLoader() = default;
    // Clears the list and fills it with the extensions this loader handles (case-sensitive).
    virtual void getExtensions(std::vector<std::string> &extensions) = 0;
    // Decodes the open file into the surface; true on failure (the surface may then be created
    // but not filled).
    virtual bool load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) = 0;
};

// Reads the whole of an open file from its start. False (and nothing read) when the file is
// larger than maxBytes or cannot be read whole.
bool readWholeFile(CFile &file, std::vector<uint8_t> &out, int64_t maxBytes, size_t extraBytes = 0);

} // namespace veltane
