// The one place where an engine path (backslashes, engine encoding) becomes an OS path.
#pragma once
#include <string>

namespace veltane {
namespace platform {

// The folder relative engine paths resolve against (an OS path in UTF-8). The engine never
// changes the process's working directory; start-up sets this to the game data folder.
void setGameDataFolder(const std::string &osFolder);
std::string getGameDataFolder();

// Converts an engine path under the character-set code to an OS path: every single-byte
// '\' becomes '/' (a Shift_JIS trail byte 0x5C is left alone), the text becomes UTF-8, and
// a relative path is joined to the game data folder. An empty path stays empty.
std::string toOsPath(const std::string &enginePath, int code);

// Converts a relative engine path like toOsPath, without joining it to any folder.
std::string toOsRelativePath(const std::string &enginePath, int code);

// Backslashes of single-byte characters replaced by '/', leaving trail bytes alone.
std::string toForwardSlashes(const std::string &enginePath, int code);

} // namespace platform
} // namespace veltane
