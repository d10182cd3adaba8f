// Operating-system services outside windows and files: the executable's path, special
// folders, the OS version, installed font families, opening documents and programs, and
// native extension libraries. Strings are UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace veltane {

// Full path of the running executable.
std::string getModulePath();

// The folder a Windows CSIDL number names, mapped to the XDG folders of this system
// ("" when the number has no counterpart).
std::string getSpecialFolderPath(int32_t csidl);

// The OS version the engine reports to games: 10.0, what they expect of a current system.
// Returns true on failure (never).
bool getOsVersion(int32_t &major, int32_t &minor);

// Inserts the family names of installed fonts that pass the filter.
void listFontFamilies(std::set<std::string> &families, bool trueTypeOnly, bool fixedPitchOnly,
                      bool japaneseOnly);

// The exit code a process reports while it still runs.
constexpr int32_t kStillActive = 259;

// Opens a document or URL (through xdg-open) or starts a program (a path to an executable,
// or a command found on PATH) with the blank-separated parameters, as an argv vector — never
// through a shell. With wait, blocks until the process ends and stores its exit code; without,
// stores kStillActive (or the exit code of a process that has already ended). Processes not
// waited for are reaped in the background. Returns true on failure (exitCode not written).
bool openWithShell(const std::string &file, const std::string &parameters, bool hidden, bool wait,
                   int32_t *exitCode);

// Calls a string function of a native extension library found inside the game data folder
// (relative names only; no absolute start, no ".."; a name ending in ".dll" is also tried
// with ".so"). The library stays loaded until freeNativeLibraries. The result is copied and
// handed back to the library's "Delete"; without "Delete" the result is "". "" on any failure.
std::string callDllFunction(const std::string &library, const std::string &function,
                            const std::string &argument);

// Unloads every cached extension library.
void freeNativeLibraries();

// Opens a library of the system by absolute path, binding all its symbols now and keeping it
// for the rest of the process, and returns the address of one of its symbols; nullptr on
// failure, with the loader's message in error.
void *findSystemLibrarySymbol(const std::string &path, const std::string &symbol, std::string &error);

// True when a relative name stays inside its base folder: not absolute, no drive letter,
// no ".." component (with '/' or '\' as separators).
bool isConfinedRelativePath(const std::string &name);

// Stand-ins for the operations through which a script acts on the machine outside the game:
// opening documents and starting programs (openWithShell), calling native libraries
// (callDllFunction), and the file tag's copies and deletions, which may name any file (the
// engine paths as the tag gives them; copy answers true on failure, remove 0 on success or -1).
// The debug tag's server and channel have two more: listening on the loopback addresses
// (platform::listenOnLoopback asks listenOnLoopback instead, which answers the error the
// listening fails with: nothing listens, and 0 is taken as "access denied"), and the named
// objects shared with other processes (platform::SharedMemory and platform::NamedSemaphore
// tell openSharedObject of each one they would create or open, which then fails as a missing
// one does; their remove deletes nothing).
// Tests and fuzz targets set them before the engine runs, so that no script reaches the
// machine; a member left empty keeps the real operation.
struct OutsideActions {
    std::function<bool(const std::string &file, const std::string &parameters, bool hidden, bool wait,
                       int32_t *exitCode)>
        openWithShell;
    std::function<std::string(const std::string &library, const std::string &function,
                              const std::string &argument)>
        callDllFunction;
    std::function<bool(const std::string &source, const std::string &destination)> copyFile;
    std::function<int(const std::string &target)> removeFile;
    std::function<int32_t(uint16_t port)> listenOnLoopback;
    std::function<void(const std::string &name, bool create)> openSharedObject;
};
void setOutsideActions(OutsideActions actions);
const OutsideActions &getOutsideActions();

// Fuzz targets: from this call on, a real operation that acts on the machine outside the
// game aborts the process with a message naming it: the real operation behind each stand-in
// above, a connection over the system's sockets, and a write to the system's clipboard. A
// stand-in that is missing then shows at once instead of reaching the machine. The real
// program never calls it, and it cannot be undone.
void forbidRealOutsideActs();
// Called by each of those real operations, with its name, before it touches the machine.
void checkRealOutsideAct(const char *operation);

// Fills the buffer with bytes from the system's cryptographic random source (for secrets
// such as access tokens). True on failure.
bool fillRandomBytes(void *buffer, size_t size);

} // namespace veltane
