// Where a loose file really lies, with every link on its way followed: what a server that
// hands out files below a folder checks, so that a link inside the folder cannot lead out.
#pragma once
#include <string>

namespace veltane {
namespace platform {

enum class PathPlace {
    Below,   // the file lies below the folder
    Outside, // it lies elsewhere, or where it lies cannot be told
    Missing, // there is no such file
};

// Where the file lies compared with the folder (both OS paths in UTF-8, found as
// openFileForReading finds them: case-insensitively where the exact name is missing).
PathPlace locateBelowFolder(const std::string &folderOsPath, const std::string &fileOsPath);

// Where the file open on a descriptor really lies (links followed as the open followed them),
// or "" when it cannot be told: what was opened, not what its name names now.
std::string realPathOfDescriptor(int descriptor);

} // namespace platform
} // namespace veltane
