// The main window over the real interpreter: a boot script from the game folder runs, and
// closing the window saves through the interpreter's save data with the autosave file name.
#include "app/VeltaneWindowLink.h"
#include "app/MainWindow.h"
#include "common/TempFolder.h"
#include "common/VeltaneHarness.h"
#include "language/VeltaneVariables.h"
#include "platform/Charset.h"
#include "platform/FakeWindowBackend.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"
#include "save/SaveData.h"
#include "script/Veltane.h"

#include <gtest/gtest.h>

using namespace veltane;
using namespace veltane::platform;

// A fake back end stands in for the window system, and the store is destroyed at the end so later
// tests start empty.
TEST(VeltaneWindowLink, CloseSavesTheAutosaveThroughTheInterpreter) {
    FakeWindowBackend fake;
    setWindowBackend(&fake);
    {
        veltane::testing::TempFolder game;
        game.write("main.iet", "[stop]\n");
        setCharsetCode(2);
        // The boot script name the link reads when the window is created.
        CDynamicVariables::instance().setString("ini.Boot", "main.iet");
        CVeltaneWindowLink *link = nullptr;
        // The factory keeps a raw pointer to the link it makes; the window holds the shared
        // pointer.
        CMainWindow window([&link](CMainWindow &w) {
            auto made = std::make_shared<CVeltaneWindowLink>(w);
            link = made.get();
            return made;
        });
        ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, 320, 240, "Veltane", "",
                                   WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, NullWindow));
        ASSERT_NE(link, nullptr);
        CVeltane &veltane = link->getVeltane();
        // One frame runs the boot script, whose [stop] leaves the interpreter in STATUS_STOP.
        window.getFps().waitNextFrame();
        window.update();
        EXPECT_EQ(veltane.caret.status, CVeltane::STATUS_STOP);

        // Autosave on, with a save data that counts requests and still writes the file, as the
        // check on autosave.dat shows.
        veltane.autosaveMode = 1;
        auto saves = std::make_shared<test::CRecordingSaveData>(&veltane);
        veltane.saveData = saves;
        // WM_CLOSE is sent, not posted; the loop then drains what it queued, peeking first so
        // getMessage never waits on an empty queue.
        sendMessage(window.getHandle(), WM_CLOSE, 0, 0);
        Message message;
        while (peekMessage(message, false) && getMessage(message))
            dispatchMessage(message);
        EXPECT_EQ(saves->saveRequests, 1);
        EXPECT_EQ(saves->lastSlotFile, "autosave.dat");
        // The autosave carries the back log and is named autosave.dat in the game folder.
        EXPECT_TRUE(saves->lastWithBackLog);
        EXPECT_TRUE(std::filesystem::exists(game.osPath("autosave.dat")));
        // The window was never full screen, so the stored flag is 0.
        EXPECT_EQ(veltane.variables->getInt("s.status.fullscreenatexit"), 0);
    }
    resetWindowSystem();
    setWindowBackend(nullptr);
    CDynamicVariables::destroyInstance();
}
