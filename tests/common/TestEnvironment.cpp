// Environment every test program runs in: headless SDL drivers, the GPU renderer even on
// software OpenGL drawn on the calling thread, an installation key of the test program's own,
// and the sanitizer options (LeakSanitizer suppressions for system libraries live in
// scripts/lsan.supp).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/InstallationKey.h"

// intercept_tls_get_addr=0: the sanitizer runtime of GCC 12 (Debian 12) records each thread's
// dynamic TLS blocks by guessing their bounds. For a block that glibc allocated with malloc (as
// it does for libLLVM's, which the software OpenGL driver loads) and that happens to start 16
// bytes into a page, it reads the allocator's chunk header as a block header and takes a bogus
// range; LeakSanitizer's helper task then scans from a low address and dies ("Tracer caught
// signal 11"). Where a block lands depends on every allocation before it, so a test that hits
// it hits it in every run. Leaks are found as before without the records: the blocks are
// ordinary heap chunks, reached through glibc's own pointers to them and allocated by the
// dynamic loader, whose allocations LeakSanitizer counts as reachable.
extern "C" const char *__asan_default_options() {
    return "detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0";
}
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
extern "C" const char *__lsan_default_options() {
    return "suppressions=" VELTANE_SOURCE_DIR "/scripts/lsan.supp:print_suppressions=0";
}

namespace {
struct HeadlessDrivers {
    HeadlessDrivers() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        // The GPU renderer's tests run where OpenGL is drawn by the CPU (llvmpipe) too.
        setenv("VELTANE_ALLOW_SOFTWARE_GL", "1", 0);
        // llvmpipe rasterises on as many threads as the machine has cores. With those threads
        // alive at exit, LeakSanitizer's tracer died ("Tracer caught signal 11") in most runs
        // of the GPU tests on two-core machines. Drawing on the calling thread leaves no such
        // threads and gives every machine the same ones.
        setenv("LP_NUM_THREADS", "0", 0);
    }
} headlessDrivers;

// Engines that tests make without a harness of their own save too: their key goes to a folder
// of the test program, never to the player's data folder of whoever runs the tests.
struct TestPlayerData {
    TestPlayerData() {
        char pattern[] = "/tmp/veltane-test-player-XXXXXX";
        if (const char *made = mkdtemp(pattern)) {
            folder = made;
            veltane::platform::setEngineDataFolder(folder);
        }
    }
    ~TestPlayerData() {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
} testPlayerData;
} // namespace
