// The pieces of process start-up that decide things: the command-line map, the choice of the
// game's archive and folder, the window style, the save folder, the single-instance lock and
// the text of the start-up failure message. WinMain strings them together.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace veltane {

using CommandLineMap = std::map<std::string, std::string>;

// True when the path (an OS path, relative to the process's working directory or absolute)
// names an existing file or folder.
using PathProbe = std::function<bool(const std::string &path)>;

// Splits a command line into the map: a token that begins with '/' or '-' is a key (up to the
// next blank) and the following token its value unless that is a key too; other tokens are
// stored under "0", "1", ... in order. Values may be quoted with '"' or '\''. Only the blank
// separates. A token that would be a key but holds a '/' after its first character is a path,
// an ordinary token ("/home/me/game" names a game, "-fsr" is a key); with exists given, so is
// one that names an existing file or folder.
void ParseCommandLine(const std::string &text, CommandLineMap &map, const PathProbe &exists = nullptr);

// Takes the user's locale from the environment for the C library, which the window system's
// text needs (SDL writes a window title for X11 in the locale's encoding), and keeps number
// formatting and parsing in the C conventions, so "1.5" reads and prints the same in every
// language (scripts, saves and the libraries the engine calls).
void adoptUserLocale();

// The command line a Windows program would have received: the arguments after the program
// name joined by blanks, each one with a blank (or empty) enclosed in quotation marks.
std::string buildCommandLine(int argc, const char *const *argv);

// Where the game's data is: the main archive and the folder that stands in for the
// executable's folder (the base of loose files, "GameDataPath", the default save folder).
struct PackChoice {
    std::string rootPackPath;
    std::string gameFolder; // without a trailing separator
    // The first positional argument when it names nothing that exists (the game the player
    // asked for cannot be found); "" otherwise.
    std::string missingGame;
};

// Chooses the main archive for an executable (paths in UTF-8). The first positional argument
// ("0") wins when it names an existing folder (that folder is the game folder; its archive is
// "<executable name>.pfs" or "root.pfs" inside it) or an archive file (the archive itself; its
// folder is the game folder); a relative name is taken from currentFolder. Otherwise the
// executable's path without its extension + ".pfs", then "root.pfs" beside it, then the
// executable itself (and missingGame names an argument that is neither). opens tells whether a
// path opens as a plain file, isFolder whether it is a folder.
PackChoice choosePack(const std::string &executablePath, const CommandLineMap &arguments,
                      const std::string &currentFolder, const PathProbe &opens, const PathProbe &isFolder);

// WS_POPUP when frameless, WS_OVERLAPPEDWINDOW when resizable, else caption, system menu and
// minimize box.
uint32_t chooseWindowStyle(bool frameless, bool resizable);

// The save folder from the start-up settings: the game folder when savePath is empty (nothing
// is created); the game folder + "\" + savePath for a negative CSIDL; else the XDG data home
// (dataHome) + "\" + savePath. createFolder says whether start-up makes the folder exist.
struct SaveFolderChoice {
    std::string path;
    bool createFolder = false;
};
SaveFolderChoice chooseSaveFolder(const std::string &gameFolder, const std::string &savePath, int32_t csidl,
                                  bool noSave, const std::string &dataHome);

// The message of a start-up refused because the save folder is the installation key's folder or
// holds it (trust::saveFolderHoldsKeyFolder), in UTF-8.
std::string makeSaveFolderHoldsKeyText(const std::string &saveFolder, const std::string &keyFolder);

// The single-instance lock of a name: an flock on "<folder>/veltane-<name>.lock", held until
// the process ends. Acquired: this is the only instance; AlreadyRunning: another process (or
// an earlier call) holds it; Unavailable: the lock file cannot be made (start-up goes on;
// errno tells why).
enum class InstanceLock { Acquired, AlreadyRunning, Unavailable };
InstanceLock acquireSingleInstanceLock(const std::string &folder, const std::string &name);
// Where lock files go: $XDG_RUNTIME_DIR when it is a folder, else the fallback.
std::string singleInstanceLockFolder(const std::string &fallback);

// The message of a window that exists but whose interpreter could not start (UTF-8). The
// engine-encoded paths are converted with charset and shown with '/' separators; "<OK>" or
// "<NG>" tells whether the archive opens and is a usable archive, and every patch archive
// "<archive>.NNN" (0 to 999) that opens is listed by number, followed by "<NG>" when it is not
// usable. opens tells whether a path opens as a plain file, usable whether the archive there
// can be read (its index is whole).
std::string makeBootFailureText(const std::string &rootPackPath, const std::string &gameDataPath,
                                const std::string &saveDataPath, const std::string &boot, int charset,
                                const PathProbe &opens, const PathProbe &usable);

// The message shown when the game named on the command line does not exist (UTF-8).
std::string makeMissingGameText(const std::string &path);

// The caption of every start-up failure box.
extern const char *const startupErrorCaption;
// The text of the box shown when the window itself could not be made.
extern const char *const windowFailureText;

} // namespace veltane
