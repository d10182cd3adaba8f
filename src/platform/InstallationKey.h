// The installation key: 32 random bytes made once for the player's account, which sign the
// saves this installation writes. It lives in the engine's folder of the player's own data
// ($XDG_DATA_HOME/veltane, by default ~/.local/share/veltane), never in a save folder, which
// may be shared or synced, and only the player may read it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltane {
namespace platform {

constexpr size_t INSTALLATION_KEY_BYTES = 32;
using InstallationKey = std::array<uint8_t, INSTALLATION_KEY_BYTES>;

// The key's file name in the engine's data folder.
extern const char *const INSTALLATION_KEY_FILE;

// The engine's folder of the player's own data: the one setEngineDataFolder gave, else
// $XDG_DATA_HOME/veltane, else $HOME/.local/share/veltane.
std::string getEngineDataFolder();
// Puts the engine's data folder elsewhere from now on ("" goes back to the player's own) and
// returns what was set before: tests give every engine a folder of its own.
std::string setEngineDataFolder(const std::string &folder);

enum class InstallationKeyResult {
    Read,       // the key file was there and was read
    Made,       // there was none and a key was made (or another engine made it first: read)
    Missing,    // there is none, and none was to be made
    WrongSize,  // the file is not a regular file of INSTALLATION_KEY_BYTES bytes
    Unreadable, // the file is there but cannot be opened or read
    NotMade,    // there was none, and none could be made
};

// Reads the key file in folder. When there is none and create is set, makes the folder
// (mode 0700, missing parents too) and a key from the system's random source: written whole
// under a temporary name (mode 0600, O_EXCL) and then linked to its name, which fails when
// another engine made the key first; that key is then read, so engines starting at once end
// with one key. An existing key file is never written to. key is filled for Read and Made.
InstallationKeyResult loadInstallationKey(const std::string &folder, bool create, InstallationKey &key);

} // namespace platform
} // namespace veltane
