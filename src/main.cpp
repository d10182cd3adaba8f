// The engine executable: the command line rebuilt from argv, then the engine's start-up.
#include "app/Startup.h"
#include "app/WinMain.h"
#include "platform/Message.h"

#include <clocale>

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "C");
    return veltane::WinMain(veltane::buildCommandLine(argc, argv), veltane::platform::SW_SHOWNORMAL);
}
