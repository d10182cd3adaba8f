// The whole life of the engine process: settings, game data, the save folder, the main window,
// the application loop and the shutdown in reverse order.
#pragma once
#include "app/MainWindow.h"

#include <cstdint>
#include <functional>
#include <string>

namespace veltane {

class CDynamicVariables;

// What a caller other than main may put in place of the usual parts (the headless driver and
// tests). Empty members keep the defaults.
struct EngineHooks {
    // Makes the interpreter of the main window (default: makeGameInterpreter).
    CMainWindow::InterpreterFactory makeInterpreter;
    // Runs the loop once the window stands (default: CGameApplication::run).
    std::function<void(CMainWindow &window)> runLoop;
    // The executable's path (default: getModulePath) and the folder relative arguments are
    // taken from (default: the working directory).
    std::string modulePath;
    std::string currentFolder;
    // Changes the start-up settings after system.ini was read (the headless driver turns the
    // error log on this way).
    std::function<void(CDynamicVariables &variables)> adjustSettings;
};

// Starts the engine with a Windows-style command line (see buildCommandLine) and the show
// command of the window; returns the process exit code: 1 when the game cannot start (the game
// named on the command line does not exist, the window cannot be made, the boot script cannot
// be loaded; each with its message box), else 0 (also for a second instance and the screen
// saver's preview and settings requests, which end at once by design).
int WinMain(const std::string &commandLine, int32_t showCommand, const EngineHooks &hooks = EngineHooks());

// The interpreter for the main window: a CVeltane (VeltaneWindowLink.cpp).
std::shared_ptr<IMainWindowInterpreter> makeGameInterpreter(CMainWindow &window);

} // namespace veltane
