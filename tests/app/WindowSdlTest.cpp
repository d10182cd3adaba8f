// A CWindow on the SDL back end without a display (SDL_VIDEODRIVER=offscreen): a real window
// whose handler chain receives a posted message and a message translated from an SDL event.
#include "platform/SdlWindowBackend.h"
#include "platform/WindowSystem.h"
#include "window/GameWindow.h"

#include <gtest/gtest.h>

#include <vector>

using namespace veltane;
using namespace veltane::platform;

TEST(WindowSdl, RealWindowPumpsPostedAndTranslatedMessagesThroughTheChain) {
    setWindowBackend(nullptr);
    {
        CGameWindow window;
        ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, 320, 240, "VeltaneSdlTest", "窓",
                                   WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, NullWindow));
        ASSERT_NE(window.getHandle(), NullWindow);
        ASSERT_NE(sdlWindowFromHandle(window.getHandle()), nullptr);
        EXPECT_EQ(getClientRect(window.getHandle()), (WindowRect{0, 0, 320, 240}));

        std::vector<uint32_t> ids;
        WindowRect sized;
        window.addMessageHandler(&ids, [&](WindowHandle, uint32_t message, WParam, LParam lParam, LResult &) {
            ids.push_back(message);
            if (message == WM_SIZE)
                sized = WindowRect{0, 0, getXLParam(lParam), getYLParam(lParam)};
            return true;
        });
        Message m;
        while (peekMessage(m, true))
            dispatchMessage(m);
        ids.clear();

        // A posted message, and a resize that SDL reports as an event of its own.
        postMessage(window.getHandle(), WM_USER + 1, 0, 0);
        window.setPlacement(CWindow::CENTERED, CWindow::CENTERED, 400, 300, window.getStyle());
        while (peekMessage(m, true))
            dispatchMessage(m);
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids.front(), WM_USER + 1);
        EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<uint32_t>(WM_SIZE)), ids.end());
        EXPECT_EQ(sized, (WindowRect{0, 0, 400, 300}));
    }
    resetWindowSystem();
}
