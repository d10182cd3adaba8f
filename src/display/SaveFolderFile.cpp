// Writing scenario-named pictures below the save folder.
#include "display/SaveFolderFile.h"

#include <new>

#include "display/Png.h"
#include "platform/Charset.h"
#include "resource/Memory.h"

namespace veltane {

bool savePngBelowSaveFolder(const std::string &file, const std::shared_ptr<ISurface> &surface) {
    // Most pictures fit the first 100 KiB; the encoder doubles the buffer when they do not.
    constexpr uint32_t kInitialBytes = 102400;
    MemoryBuffer buffer;
    buffer.data = new (std::nothrow) uint8_t[kInitialBytes];
    buffer.capacity = buffer.data ? kInitialBytes : 0;
    bool failed = !buffer.data;
    if (!failed) {
        CPng png;
        failed = png.save(surface, buffer, -1);
    }
    if (!failed)
        failed = writeFileBelowSaveFolder(withPngExtension(file), buffer.data, buffer.size, getCharsetCode());
    delete[] buffer.data;
    return failed;
}

} // namespace veltane
