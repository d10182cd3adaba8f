// Resident memory of the engine over full-screen round trips on the GPU renderer: the sample
// game started in this process (as the engine starts it, without a display), Alt+Enter pressed
// there and back again twenty times with a few frames drawn after each press, and the process's
// resident memory read after the second round trip and after the twentieth. A round trip must
// keep nothing: the aim is at most 10 MB between the two. Run by scripts/bench after
// scripts/pack-sample (a sanitizer's allocator would hide the figure, so no test measures it).
//   bench_fullscreen [ARCHIVE]   (default: examples/sample.pfs beside this program)
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/MainWindow.h"
#include "app/VeltaneWindowLink.h"
#include "app/WinMain.h"
#include "platform/Message.h"
#include "platform/WindowSystem.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

using namespace veltane;

namespace {

constexpr int kRoundTrips = 20;
constexpr int kFramesAfterPress = 5;
constexpr double kAimMegabytes = 10.0;

// VmRSS of this process in megabytes.
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

} // namespace

int main(int argc, char **argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The GPU renderer is what is measured, on software OpenGL too.
    setenv("VELTANE_ALLOW_SOFTWARE_GL", "1", 0);
    const std::string archive = argc > 1 ? argv[1] : bench::programFolder() + "/examples/sample.pfs";
    if (access(archive.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "bench_fullscreen: %s is missing (run scripts/pack-sample first)\n",
                     archive.c_str());
        return 1;
    }
    bool measured = false;
    double afterTwo = 0.0, afterAll = 0.0;
    EngineHooks hooks;
    hooks.runLoop = [&](CMainWindow &window) {
        auto *link = dynamic_cast<CVeltaneWindowLink *>(window.getInterpreter());
        if (!link || link->getVeltane().stage->usesGdiRenderer()) {
            std::printf("no GPU: the full-screen figures are left out\n");
            return;
        }
        auto frames = [&](int count) {
            for (int i = 0; i < count; ++i) {
                platform::Message message;
                while (platform::peekMessage(message, true)) {
                    platform::translateMessage(message);
                    platform::dispatchMessage(message);
                }
                window.update();
                window.draw();
            }
        };
        auto press = [&] {
            platform::sendMessage(window.getHandle(), platform::WM_SYSKEYDOWN, platform::VK_RETURN, 1 << 29);
            frames(kFramesAfterPress);
        };
        frames(60);
        for (int trip = 1; trip <= kRoundTrips; ++trip) {
            press();
            press();
            if (trip == 2)
                afterTwo = residentMegabytes();
        }
        afterAll = residentMegabytes();
        measured = true;
    };
    const int status = WinMain(archive, platform::SW_SHOWNORMAL, hooks);
    if (measured) {
        const double growth = afterAll - afterTwo;
        std::printf("full-screen round trips, GPU renderer: resident %.1f MB after 2, %.1f MB after %d: "
                    "%+.1f MB  (aim <= %.0f MB) %s\n",
                    afterTwo, afterAll, kRoundTrips, growth, kAimMegabytes,
                    growth <= kAimMegabytes ? "ok" : "OVER");
    }
    return status;
}
