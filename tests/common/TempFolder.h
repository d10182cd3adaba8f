// A fresh folder under the system's temporary folder, removed with everything in it at the end
// of the test. The game data folder points at it while it lives.
#pragma once
#include "platform/OsPath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace veltane {
namespace testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltane-test-XXXXXX").string();
        // Without it, every name below would lead to the root folder: the test stops here,
        // failed with the reason.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder " + pattern + ": " + std::strerror(errno));
        folder = pattern;
        previousGameFolder = platform::getGameDataFolder();
        platform::setGameDataFolder(folder);
    }
    ~TempFolder() {
        platform::setGameDataFolder(previousGameFolder);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return folder; }
    std::string osPath(const std::string &relative) const { return folder + "/" + relative; }

    // Writes a file (OS-relative name with '/'), creating its folders.
    void write(const std::string &relative, const std::string &bytes) const {
        std::filesystem::path target = std::filesystem::u8path(osPath(relative));
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    bool exists(const std::string &relative) const {
        return std::filesystem::exists(std::filesystem::u8path(osPath(relative)));
    }
    bool isFolder(const std::string &relative) const {
        return std::filesystem::is_directory(std::filesystem::u8path(osPath(relative)));
    }

private:
    std::string folder;
    std::string previousGameFolder;
};

} // namespace testing
} // namespace veltane
