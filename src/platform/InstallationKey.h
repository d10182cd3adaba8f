// The installation key: 32 random bytes made once for the player's account, which sign the
// saves this installation writes. It lives in the engine's folder of the player's own data
// ($XDG_DATA_HOME/veltane, by default ~/.local/share/veltane), never in a save folder, which
// may be shared or synced, and only the player may read it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    NotPrivate, // the file gives its group or others access, or another account owns it
    Link,       // a symbolic link stands at the key's name (never followed, dangling or not)
};

// Reads the key file in folder: a regular file of the key's size, owned by this process's
// account and closed to group and others, opened without following a link. When there is
// none and create is set, makes the folder (mode 0700, missing parents too) and a key from the
// system's random source: written whole under a temporary name (mode 0600, O_EXCL) and then
// linked to its name, which fails when another engine made the key first; that key is then
// read, so engines starting at once end with one key. An existing key file is never written
// to. key is filled for Read and Made.
InstallationKeyResult loadInstallationKey(const std::string &folder, bool create, InstallationKey &key);

// The steps of making a key, for the test seam below.
enum class InstallationKeyStep {
    CreateTemporary, // the temporary file is about to be created
    Link,            // the temporary file is about to be linked to the key's name
    CreateKey,       // the key's own name is about to be created (no hard links)
};
// Test seam: called with each step and the path it acts on just before it, on the calling
// thread. For Link, true makes the link fail as on a file system without hard links; the
// answer is ignored for the other steps. Empty: nothing is called.
void setInstallationKeyStepHook(std::function<bool(InstallationKeyStep step, const std::string &path)> hook);

} // namespace platform
} // namespace veltane
