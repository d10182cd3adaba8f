// The engine executable: --help and --version answer at once; anything else is the command
// line rebuilt from argv for the engine's start-up, whose exit status is the process's.
#include "app/Startup.h"
#include "app/WinMain.h"
#include "platform/Message.h"
#include "script/Veltane.h"

#include <cstdio>
#include <cstring>

namespace {

void printUsage() {
    std::printf("usage: veltane [GAME] [-KEY [VALUE]]...\n"
                "Runs a game: GAME is a folder holding it (loose files, veltane.pfs or root.pfs) or a\n"
                "game archive. Without GAME the engine looks beside itself for veltane.pfs, then\n"
                "root.pfs, then an archive appended to the executable.\n"
                "Arguments that begin with '-' or '/' are keys, except paths (a '/' after the first\n"
                "character, or something that exists). Keys the engine reads:\n"
                "  -fsr           draw with the software renderer\n"
                "  -h, --help     print this text and exit\n"
                "  --version      print the engine's version and exit\n"
                "Exit status: 0 when the game ran and ended, 1 when it could not start.\n"
                "See docs/making-a-game.md for how a game is made.\n");
}

} // namespace

int main(int argc, char **argv) {
    // Runs first, ahead of the usage and version output and of rebuilding the command line.
    veltane::adoptUserLocale();
    // Only argv[1] is checked: "veltane mygame --help" does not print the usage but passes
    // "--help" on to the engine as a key.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        // The version is cast so that it matches %d whatever type the constant is declared with.
        std::printf("veltane %d\n", static_cast<int>(veltane::CVeltane::kEngineVersion));
        return 0;
    }
    // Every other invocation, including one with no arguments at all, becomes a single command
    // line for the engine's start-up, and that call's result is the exit status.
    return veltane::WinMain(veltane::buildCommandLine(argc, argv), veltane::platform::SW_SHOWNORMAL);
}
