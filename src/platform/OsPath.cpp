// Engine path to OS path conversion.
#include "platform/OsPath.h"

#include "platform/Charset.h"

#include <mutex>

namespace veltane {
namespace platform {

namespace {
// Guards gameDataFolder, which start-up may set while other threads resolve paths; the getter
// hands back a copy taken under the lock.
std::mutex folderMutex;
std::string gameDataFolder;
} // namespace

void setGameDataFolder(const std::string &osFolder) {
    std::lock_guard<std::mutex> lock(folderMutex);
    gameDataFolder = osFolder;
}

std::string getGameDataFolder() {
    std::lock_guard<std::mutex> lock(folderMutex);
    return gameDataFolder;
}

std::string toForwardSlashes(const std::string &enginePath, int code) {
    std::string out = enginePath;
    size_t i = 0;
    while (i < out.size()) {
        // characterLengthAt steps by whole characters of the code's encoding, so a backslash byte
        // that is the trail of a two-byte character gives n == 2 and is never rewritten.
        size_t n = characterLengthAt(out.data(), out.size(), i, code);
        if (n == 1 && out[i] == '\\') out[i] = '/';
        i += n;
    }
    return out;
}

std::string toOsRelativePath(const std::string &enginePath, int code) {
    return engineToUtf8(toForwardSlashes(enginePath, code), code);
}

std::string toOsPath(const std::string &enginePath, int code) {
    if (enginePath.empty()) return std::string();
    std::string path = toOsRelativePath(enginePath, code);
    // An absolute path is kept as it is; otherwise folder "/games/x" and "data\a.txt" give
    // "/games/x/data/a.txt".
    if (path[0] == '/') return path;
    std::string base = getGameDataFolder();
    if (base.empty()) return path;
    // Adds the separator only when missing, so "/games/x/" and "/games/x" join alike.
    if (base.back() != '/') base.push_back('/');
    return base + path;
}

} // namespace platform
} // namespace veltane
