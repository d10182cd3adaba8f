// Native extensions, process start, special folders and font families, and the real outside
// acts that fuzz targets forbid.
#include "platform/Clipboard.h"
#include "platform/ListenSockets.h"
#include "platform/NamedSemaphore.h"
#include "platform/NetConnection.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "platform/SharedMemory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace veltane;
namespace fs = std::filesystem;

namespace {

// Builds a game folder per process holding ext/with.so and without.so, then points the game data
// folder at it. TearDown frees the loaded libraries before deleting their files and clears the
// folder setting.
struct NativeFixture : ::testing::Test {
    fs::path game;
    void SetUp() override {
        game = fs::temp_directory_path() / ("veltane-native-" + std::to_string(getpid()));
        fs::create_directories(game / "ext");
        fs::path native = fs::path(VELTANE_BINARY_DIR) / "native";
        fs::copy_file(native / "libnativewithdelete.so", game / "ext" / "with.so",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(native / "libnativenodelete.so", game / "without.so", fs::copy_options::overwrite_existing);
        platform::setGameDataFolder(game.string());
    }
    void TearDown() override {
        freeNativeLibraries();
        platform::setGameDataFolder("");
        fs::remove_all(game);
    }
};

} // namespace

// Backslashes and forward slashes both resolve below the game folder, and a successful call
// returns the library's "<<"-prefixed echo. An unknown function or a missing library gives ""
// rather than failing.
TEST_F(NativeFixture, CallsExtensionsAndHonoursDelete) {
    EXPECT_EQ(callDllFunction("ext\\with.so", "Echo", "hi"), "<<hi");
    EXPECT_EQ(callDllFunction("ext/with.dll", "Echo", "x"), "<<x"); // ".dll" also tried as ".so"
    EXPECT_EQ(callDllFunction("without.so", "Echo", "hi"), "");      // no "Delete": result unused
    EXPECT_EQ(callDllFunction("ext/with.so", "Missing", "hi"), "");
    EXPECT_EQ(callDllFunction("absent.so", "Echo", "hi"), "");
}

// Each of these names reaches the very same library: an absolute path, a ".." that leads back into
// the game folder, and a backslash ".." inside ext. All three are refused, so the refusal depends
// on the form of the name, not on where it resolves.
TEST_F(NativeFixture, RefusesNamesOutsideTheGameFolder) {
    std::string outside = (fs::path(VELTANE_BINARY_DIR) / "native" / "libnativewithdelete.so").string();
    EXPECT_EQ(callDllFunction(outside, "Echo", "x"), "");
    EXPECT_EQ(callDllFunction("../" + game.filename().string() + "/ext/with.so", "Echo", "x"), "");
    EXPECT_EQ(callDllFunction("ext\\..\\ext\\with.so", "Echo", "x"), "");
}

// System libraries (the socket core of Lua) are found by absolute path; a missing library or
// symbol gives the loader's message instead of an address.
TEST(PlatformServices, SystemLibrarySymbols) {
    // The absolute path lies outside the game folder, which shows this lookup is not confined the
    // way callDllFunction is.
    const std::string library = (fs::path(VELTANE_BINARY_DIR) / "native" / "libnativewithdelete.so").string();
    std::string error;
    EXPECT_NE(findSystemLibrarySymbol(library, "Echo", error), nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(findSystemLibrarySymbol(library, "Missing", error), nullptr);
    EXPECT_NE(error.find("Missing"), std::string::npos) << error;
    // The error is cleared so the next check sees only the new message.
    error.clear();
    EXPECT_EQ(findSystemLibrarySymbol(library + ".absent", "Echo", error), nullptr);
    EXPECT_NE(error.find(".absent"), std::string::npos) << error;
}

// Empty names, absolute names (leading slash, leading backslash or drive letter) and any ".."
// component are refused. Dots that are only part of a component, as in "..a" or "b..", are
// allowed, and either slash separates components.
TEST(PlatformServices, ConfinedRelativePaths) {
    struct Case {
        const char *name;
        bool ok;
    } cases[] = {{"a.so", true},      {"sub/dir\\a.so", true}, {"", false},       {"/etc/x", false},
                 {"\\x", false},      {"C:\\x", false},        {"../x", false},  {"a\\..\\b", false},
                 {"a/..", false},     {"..a/b", true},         {"a/b..", true}};
    for (const Case &c : cases) EXPECT_EQ(isConfinedRelativePath(c.name), c.ok) << c.name;
}

// A false return means the program ran. With these flags the call waits and stores the child's
// exit status, here 7. An empty program name reports failure.
TEST(PlatformServices, WaitsForAProgramAndReturnsItsExitCode) {
    int32_t code = -5;
    ASSERT_FALSE(openWithShell("sh", "-c 'exit 7'", false, true, &code));
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(openWithShell("", "", false, true, &code));
}

TEST(PlatformServices, VersionFoldersAndFonts) {
    // Minor starts at 1 so the check proves the call writes 0.
    int32_t major = 0, minor = 1;
    EXPECT_FALSE(getOsVersion(major, minor));
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 0);
    EXPECT_FALSE(getModulePath().empty());
    EXPECT_FALSE(getSpecialFolderPath(0x05).empty());
    // A folder id the lookup does not know gives an empty string.
    EXPECT_EQ(getSpecialFolderPath(0x7777), "");
    std::set<std::string> japanese;
    // With the last flag set, the set is expected to hold an IPA Gothic family, and the unfiltered
    // list is at least as large.
    listFontFamilies(japanese, false, false, true);
    EXPECT_TRUE(japanese.count("IPAGothic") || japanese.count("IPAPGothic"));
    std::set<std::string> all;
    listFontFamilies(all, false, false, false);
    EXPECT_GE(all.size(), japanese.size());
}

// Once forbidden, each real operation that acts outside the game aborts naming itself, before
// it touches anything; one with a stand-in answers from the stand-in and goes on. Forbidding
// cannot be undone, so each case runs in a child process.
TEST(PlatformServicesDeathTest, RealOutsideActsAbortOnceForbidden) {
    // The threadsafe style re-runs the test binary for each death check, so every child starts
    // with nothing forbidden yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process id keeps the shared memory and semaphore name apart from other runs.
    const std::string name = "VeltaneTest_forbidden_" + std::to_string(getpid());
    struct Case {
        const char *operation;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"listenOnLoopback",
         [] {
             std::vector<platform::SocketHandle> sockets;
             platform::ListenStep step;
             platform::listenOnLoopback(0, 1, sockets, step);
         }},
        {"SharedMemory::open", [&name] { platform::SharedMemory().open(name); }},
        {"SharedMemory::remove", [&name] { platform::SharedMemory::remove(name); }},
        {"NamedSemaphore::open", [&name] { platform::NamedSemaphore().open(name); }},
        {"NamedSemaphore::remove", [&name] { platform::NamedSemaphore::remove(name); }},
        {"openWithShell", [] { openWithShell("", "", false, false, nullptr); }},
        {"callDllFunction", [] { callDllFunction("absent.so", "Echo", ""); }},
        {"a connection over the system's sockets", [] { platform::makeNetConnection(); }},
        {"the system clipboard", [] { platform::getClipboard().setText("x"); }},
    };
    // In each child, forbidding comes first and then the act runs. The abort message must quote
    // the operation's name followed by "was reached".
    for (const Case &c : cases)
        EXPECT_DEATH(
            {
                forbidRealOutsideActs();
                c.act();
            },
            std::string("\"") + c.operation + "\" was reached")
            << c.operation;
    EXPECT_EXIT(
        {
            OutsideActions actions;
            actions.listenOnLoopback = [](uint16_t) { return 10048; };
            actions.openSharedObject = [](const std::string &, bool) {};
            setOutsideActions(std::move(actions));
            forbidRealOutsideActs();
            std::vector<platform::SocketHandle> sockets;
            platform::ListenStep step;
            const bool answered = platform::listenOnLoopback(0, 1, sockets, step) == 10048 &&
                                  platform::SharedMemory().open(name) && platform::NamedSemaphore().create(name);
            platform::SharedMemory::remove(name);
            std::exit(answered ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
