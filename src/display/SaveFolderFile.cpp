// Writing scenario-named pictures below the save folder.
#include "display/SaveFolderFile.h"

#include <new>

#include "display/Png.h"
#include "platform/Charset.h"
#include "resource/Memory.h"
#include "trust/SaveTrust.h"

namespace veltane {

bool savePngBelowSaveFolder(const std::string &file, const std::shared_ptr<ISurface> &surface,
                            trust::CSaveTrust &trust, SaveFolderRefusal *refusal) {
    if (refusal)
        *refusal = SaveFolderRefusal::Failed;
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
    const std::string name = withPngExtension(file);
    const int code = getCharsetCode();
    // What stands in the way (a link, a folder, a pipe) is set aside, and a foreign save the
    // player declined under that name is kept beside, before anything goes over it.
    if (!failed)
        failed = !trust.mayWriteBytes(name, buffer.size) || trust.makeWayFor(name) ||
                 trust.keepDeclinedFileBeside(osPathBelowSaveFolder(name, code)) ||
                 writeFileBelowSaveFolder(name, buffer.data, buffer.size, code, refusal);
    delete[] buffer.data;
    return failed;
}

} // namespace veltane
