// The engine's X error handler on a real X server (Xvfb): a request about a window that does
// not exist is written to the log, in the engine's words, and the process goes on.
// GoogleTest first: Xlib's macros (None, Bool) would change its headers.
#include <gtest/gtest.h>

#include "common/TempFolder.h"
#include "common/XServer.h"
#include "platform/PlatformLog.h"
#include "platform/X11Window.h"

#include <string>
#include <vector>

namespace veltane {
namespace {

std::vector<std::pair<int, std::string>> logged;

void keepLine(int level, const std::string &text) {
    logged.emplace_back(level, text);
}

TEST(X11Errors, AnErrorOfTheServerIsLoggedAndTheRequestFails) {
    const std::string xvfb = test::findProgram("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed";
    veltane::testing::TempFolder temp;
    test::Child server;
    const std::string name = test::startXvfb(server, xvfb, temp.osPath("xvfb.log"));
    ASSERT_FALSE(name.empty()) << "Xvfb did not start";
    Display *display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);

    const XErrorHandler previous = XSetErrorHandler(nullptr);
    platform::installX11ErrorHandler();
    platform::installX11ErrorHandler(); // a second call changes nothing
    platform::setLogSink(keepLine);
    logged.clear();
    // The question that ended the engine: where a window that is gone lies on the root.
    const Window gone = 0x3FFFFF;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, gone, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XSync(display, False);
    platform::setLogSink(nullptr);
    XSetErrorHandler(previous);
    XCloseDisplay(display);

    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, 1);
    EXPECT_NE(logged[0].second.find("X サーバーがエラーを返しました: BadWindow"), std::string::npos)
        << logged[0].second;
    EXPECT_NE(logged[0].second.find("要求 40 (X_TranslateCoords)、リソース 0x3fffff"), std::string::npos)
        << logged[0].second;
}

} // namespace
} // namespace veltane
