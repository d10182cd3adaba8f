// Writing scenario-named files below the save folder.
#include "display/SaveFolderFile.h"

#include <cstdio>
#include <new>

#include "display/Png.h"
#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/DynamicVariables.h"
#include "resource/FileName.h"
#include "resource/FileSystem.h"

namespace veltane {

std::string withPngExtension(const std::string &file) {
    CFileName name(file);
    return name.getExtension().empty() ? file + ".png" : file;
}

bool resolveBelowSaveFolder(const std::string &name, std::string &path) {
    if (!isConfinedRelativePath(name))
        return true;
    const std::string folder = CDynamicVariables::instance().getString("SaveDataPath");
    path = name;
    if (!folder.empty()) {
        const char last = folder.back();
        path = folder + (last == '\\' || last == '/' ? "" : "\\") + name;
    }
    return false;
}

namespace {

std::string saveFolderOsPath(int charset) {
    const std::string folder = CDynamicVariables::instance().getString("SaveDataPath");
    return folder.empty() ? platform::getGameDataFolder() : platform::toOsPath(folder, charset);
}

} // namespace

bool leavesSaveFolder(const std::string &path, int charset) {
    return !platform::staysInsideFolder(platform::toOsPath(path, charset), saveFolderOsPath(charset));
}

void removeSaveFolderOrphans(int charset) {
    platform::removeOrphanedTemporaryFiles(saveFolderOsPath(charset));
}

bool writeFileBelowSaveFolder(const std::string &name, const uint8_t *data, size_t size, int charset) {
    return writeFileBelowSaveFolder(
        name, [&](FILE *file) { return size != 0 && std::fwrite(data, 1, size, file) != size; }, charset);
}

bool writeFileBelowSaveFolder(const std::string &name, const std::function<bool(FILE *file)> &write,
                              int charset) {
    std::string path;
    if (resolveBelowSaveFolder(name, path) || leavesSaveFolder(path, charset))
        return true;
    return writeFileReplacing(path, write, charset);
}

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
