// Real paths through realpath, with the case-insensitive lookup of loose files.
#include "platform/RealPath.h"
#include "platform/OsFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace veltane {
namespace platform {

namespace {

// The real path, or "" with missing set when nothing is there under any spelling.
std::string realPathOf(const std::string &osPath, bool &missing) {
    missing = false;
    if (osPath.empty()) {
        missing = true;
        return std::string();
    }
    // Called with a null buffer, realpath allocates its result, which is freed below; every link
    // on the way is followed.
    char *real = realpath(osPath.c_str(), nullptr);
    if (!real) {
        // Only a name that does not exist is looked for under another spelling. Other errors give
        // "" with missing false, which the caller counts as Outside.
        if (errno != ENOENT && errno != ENOTDIR)
            return std::string();
        const std::string actual = findPathCaseInsensitive(osPath);
        if (actual.empty()) {
            missing = true;
            return std::string();
        }
        real = realpath(actual.c_str(), nullptr);
        if (!real) {
            missing = errno == ENOENT || errno == ENOTDIR;
            return std::string();
        }
    }
    std::string resolved = real;
    std::free(real);
    return resolved;
}

} // namespace

PathPlace locateBelowFolder(const std::string &folderOsPath, const std::string &fileOsPath) {
    bool missing = false;
    const std::string file = realPathOf(fileOsPath, missing);
    if (file.empty())
        return missing ? PathPlace::Missing : PathPlace::Outside;
    const std::string folder = realPathOf(folderOsPath, missing);
    // A folder that cannot be resolved makes the file Outside, never Missing.
    if (folder.empty())
        return PathPlace::Outside;
    // The slash keeps a sibling from matching: with folder /games, /games2/x fails the prefix
    // /games/. The folder itself is not Below, being no longer than the prefix.
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0 ? PathPlace::Below
                                                                                      : PathPlace::Outside;
}

std::string realPathOfDescriptor(int descriptor) {
    if (descriptor < 0)
        return std::string();
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char buffer[4096];
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    // readlink does not end its text with a nul, and a result that fills the buffer may be cut
    // short.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/')
        return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

} // namespace platform
} // namespace veltane
