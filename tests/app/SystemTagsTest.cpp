// The openbrowser tag: what reaches the desktop opener, which is replaced by a recording
// xdg-open placed first on PATH.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "platform/FakeWindowBackend.h"
#include "platform/WindowSystem.h"
#include "window/GameWindow.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;
using test::CVeltaneHarness;

// Fixture that puts a recording xdg-open first on PATH for the test's duration, then restores PATH
// and removes the folder with its record.
class OpenBrowser : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes running side by side from sharing
        // one record.
        bin = fs::path(harness.gameFolder()).parent_path() /
              ("veltane-opener-" + std::to_string(static_cast<long>(getpid())));
        fs::create_directories(bin);
        record = bin / "record.txt";
        // The script writes "$#" followed by each argument, every field ended by '|', so "1|url|"
        // means the opener got exactly one argument equal to url.
        const fs::path opener = bin / "xdg-open";
        // Each call appends its whole record in one write, so openers running side by side
        // cannot interleave their lines.
        std::ofstream(opener)
            << "#!/bin/sh\nline=$(printf '%s|' \"$#\" \"$@\")\nprintf '%s\\n' \"$line\" >> '"
            << record.string() << "'\n";
        // owner_all makes the script executable, which the PATH lookup needs.
        fs::permissions(opener, fs::perms::owner_all);
        const char *path = std::getenv("PATH");
        // With no PATH set the new PATH becomes the folder followed by ':'.
        previousPath = path ? path : "";
        setenv("PATH", (bin.string() + ":" + previousPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", previousPath.c_str(), 1);
        fs::remove_all(bin);
    }
    // The opener's calls so far, waiting up to five seconds for count of them.
    std::vector<std::string> waitForCalls(size_t count) {
        std::vector<std::string> lines;
        // 500 reads 10 ms apart make up the five seconds; before the first write the file is
        // missing and the read yields no lines.
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            std::ifstream in(record);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            // On timeout the shorter list is returned, so the caller's assertion shows what did
            // arrive.
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }
    void open(const std::string &url) { harness.dispatch(CScriptBlock("openbrowser", "url", url, 1)); }

    CVeltaneHarness harness;
    fs::path bin;
    fs::path record;
    std::string previousPath;
};

TEST_F(OpenBrowser, OpensWebAndMailUrlsAsOneArgument) {
    // Spaces, '&' and "$(id)" must reach the opener unchanged as its single argument.
    open("https://example.com/a b?x=1&y=$(id)");
    ASSERT_EQ(waitForCalls(1), std::vector<std::string>{"1|https://example.com/a b?x=1&y=$(id)|"});
    open("mailto:someone@example.com");
    EXPECT_EQ(waitForCalls(2).back(), "1|mailto:someone@example.com|");
}

TEST_F(OpenBrowser, OpensDocumentsOfTheGameFolderAndRefusesEverythingElse) {
    harness.writeFile("manual/index.html", "<html></html>");
    harness.writeFile("manual/run me.sh", "#!/bin/sh\n");
    // None of these may reach the opener; the exact vector compared below would gain an extra line
    // if one did.
    for (const char *refused :
         {"file:///etc/passwd", "/etc/passwd", "../outside.html", "manual/../../x.html", "manual/absent.html",
          "javascript:alert(1)", "C:\\manual\\index.html", "manual", "-h", ""})
        open(refused);
    // A backslash path inside the game folder is accepted and becomes a file URL with '/'
    // separators.
    open("manual\\index.html");
    // The space in the name is sent as %20, and the file is handed to the opener even though it is
    // a script.
    open("manual/run me.sh");
    std::vector<std::string> calls = waitForCalls(2);
    std::sort(calls.begin(), calls.end()); // the two openers run side by side
    const std::string url = "file://" + harness.gameFolder() + "/manual/";
    EXPECT_EQ(calls, (std::vector<std::string>{"1|" + url + "index.html|", "1|" + url + "run%20me.sh|"}));
}

// The window is made through the fake back end, so the title can be read back from it.
TEST(Caption, SetsTheMainWindowTitleFromScriptText) {
    platform::FakeWindowBackend fake;
    platform::setWindowBackend(&fake);
    {
        CGameWindow window;
        ASSERT_FALSE(window.create(0, 0, 640, 480, "CaptionTest", "old", platform::WS_OVERLAPPEDWINDOW,
                                   platform::SW_SHOWNORMAL, platform::NullWindow));
        // With code 2 the script bytes already equal the expected UTF-8 title, so only code 0
        // needs converting.
        for (int code : {2, 0}) {
            CVeltaneHarness harness(code, &window);
            // "ゲーム" in the script encoding; the title is always UTF-8.
            harness.dispatch(CScriptBlock(
                "caption", "data",
                code == 2 ? "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0" : "\x83\x51\x81\x5b\x83\x80", 1));
            EXPECT_EQ(fake.find(window.getHandle())->title, "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0") << code;
            // A caption with no data empties the title.
            harness.dispatch(CScriptBlock("caption", 1));
            EXPECT_EQ(fake.find(window.getHandle())->title, "") << code;
        }
        window.destroy();
    }
    // The window system is reset while the fake back end is still installed, then the back end is
    // removed.
    platform::resetWindowSystem();
    platform::setWindowBackend(nullptr);
}

} // namespace
} // namespace veltane
