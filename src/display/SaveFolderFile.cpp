// Writing scenario-named files below the save folder.
#include "display/SaveFolderFile.h"

#include <cstdio>

#include "app/DynamicVariables.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/FileName.h"
#include "resource/FileSystem.h"

namespace veltane {

std::string withPngExtension(const std::string &file) {
    CFileName name(file);
    return name.getExtension().empty() ? file + ".png" : file;
}

bool writeFileBelowSaveFolder(const std::string &name, const uint8_t *data, size_t size, int charset) {
    if (!isConfinedRelativePath(name))
        return true;
    const std::string folder = CDynamicVariables::instance().getString("SaveDataPath");
    std::string path = name;
    if (!folder.empty()) {
        const char last = folder.back();
        path = folder + (last == '\\' || last == '/' ? "" : "\\") + name;
    }
    const std::string temporary = path + ".tmp";
    FILE *file = nullptr;
    if (createFileWithDirectories(temporary, &file, charset))
        return true;
    bool failed = size != 0 && std::fwrite(data, 1, size, file) != size;
    failed = std::fclose(file) != 0 || failed;
    if (!failed)
        failed = std::rename(platform::toOsPath(temporary, charset).c_str(), platform::toOsPath(path, charset).c_str()) != 0;
    if (failed)
        removeFile(temporary, charset);
    return failed;
}

} // namespace veltane
