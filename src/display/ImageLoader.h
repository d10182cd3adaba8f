// The interface of one image format's reader.
#pragma once

#include <algorithm>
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

// What files carry beside the pixels (colour profiles, thumbnails, text) is allowed this much.
constexpr int64_t kImageFileExtraBytes = 16 << 20;

// The most bytes an image file may hold for a picture of width x height: its pixels twice over
// at four bytes each (no format stores them that poorly) and the extra bytes above. Loaders
// compare the file's size with it as soon as they know the picture's size and refuse a larger
// file before reading it, so an archive entry that claims gigabytes is never read.
inline int64_t maxImageFileBytes(int64_t width, int64_t height) {
    if (width < 0 || height < 0 ||
        !isSurfaceSizeAllowed(std::max<int64_t>(width, 1), std::max<int64_t>(height, 1), SURFACE_ARGB32))
        return kImageFileExtraBytes;
    return 2 * 4 * width * height + kImageFileExtraBytes;
}

// The bound for any image file, before its header is read: that of the largest surface.
constexpr int64_t kMaxImageFileBytes = 2 * static_cast<int64_t>(kMaxSurfaceBytes) + kImageFileExtraBytes;

// What every image loader asks with the size a picture's header declares, before it allocates
// anything: the surface caps (isSurfaceSizeAllowed) and, while marked work decodes on this
// thread, the bound of its pictures (CMarkedDecode, MarkedDecode.h), which also charges them.
bool isDecodeSizeAllowed(int64_t width, int64_t height, int format);

// Reads the whole of an open file from its start. False (and nothing read) when the file is
// larger than maxBytes or cannot be read whole.
bool readWholeFile(CFile &file, std::vector<uint8_t> &out, int64_t maxBytes, size_t extraBytes = 0);

} // namespace veltane
