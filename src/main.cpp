// The engine executable: the command line rebuilt from argv, then the engine's start-up.
#include "app/Startup.h"
#include "app/WinMain.h"
#include "platform/Message.h"

int main(int argc, char **argv) {
    veltane::adoptUserLocale();
    return veltane::WinMain(veltane::buildCommandLine(argc, argv), veltane::platform::SW_SHOWNORMAL);
}
