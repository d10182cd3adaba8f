// A scripted stand-in for the interpreter as the main window sees it: records what the window
// asks of it and answers as the test sets it up.
#pragma once
#include "app/MainWindow.h"
#include "platform/WindowSystem.h"

#include <atomic>
#include <vector>

namespace veltane {
namespace test {

// Each override either records its argument or bumps a counter in a public member, or answers from
// a public field the test sets beforehand.
class FakeInterpreter : public IMainWindowInterpreter {
public:
    explicit FakeInterpreter(CMainWindow &window) : window(window) {}

    // Returns failInitialize as is, so a test sets it to true to make initialization report true.
    bool initialize() override { return failInitialize; }
    void update(uint32_t now) override { updates.push_back(now); }
    void draw() override { ++draws; }
    bool isExiting() const override { return exiting; }
    bool isSkipping() const override { return skipping; }
    // Records the button, then answers with scriptHandlesButtons, so the test decides whether the
    // window treats the button as taken by the script.
    bool onWindowButton(int32_t button) override {
        buttons.push_back(button);
        return scriptHandlesButtons;
    }
    void refreshDisplay() override { ++refreshes; }
    // Records the window's maximize-in-progress flag as seen during this call. It then sends a 640
    // x 480 WM_SIZE to the window from inside the call, letting tests check how the window treats
    // a resize that arrives while the switch is under way.
    void applyMaximizeSetting(bool maximized) override {
        maximizeCalls.push_back(maximized);
        flagDuringMaximize.push_back(window.isMaximizeChangeInProgress());
        // The switch resizes the window at once, as the real one does.
        platform::sendMessage(window.getHandle(), platform::WM_SIZE, platform::SIZE_RESTORED,
                              platform::makeLParam(640, 480));
    }
    void saveAtExit(bool fullScreen) override { saves.push_back(fullScreen); }
    void setWheelEvent(bool up) override { wheel.push_back(up); }
    int32_t getPowerSaving() const override { return powerSaving; }
    void setPowerSaving(int32_t mode) override { powerSaving = mode; }
    uint32_t getCursorAutoHideMs() const override { return autoHideMs; }
    bool isCursorHiddenByScript() const override { return cursorHiddenByScript; }
    uint32_t getLastMouseMove() const override { return lastMouseMove; }
    void setLastMouseMove(uint32_t time) override { lastMouseMove = time; }
    uint32_t getFrameTime() const override { return frameTime; }
    void modalLoopPass(uint32_t) override { ++passes; }
    bool usesGdiRenderer() const override { return gdi; }
    CWindow *getInputDialogWindow() override { return dialog; }

    // Held by reference, so the window must outlive the fake.
    CMainWindow &window;
    bool failInitialize = false;
    bool exiting = false;
    bool skipping = false;
    bool scriptHandlesButtons = false;
    bool gdi = false;
    bool cursorHiddenByScript = false;
    int32_t powerSaving = 0;
    uint32_t autoHideMs = 0;
    uint32_t lastMouseMove = 0;
    uint32_t frameTime = 0;
    // Null by default, so getInputDialogWindow reports no dialog unless a test sets one.
    CWindow *dialog = nullptr;
    std::vector<uint32_t> updates;
    std::vector<int32_t> buttons;
    std::vector<bool> maximizeCalls;
    std::vector<bool> flagDuringMaximize;
    std::vector<bool> saves;
    std::vector<bool> wheel;
    int refreshes = 0;
    // Touched by the modal-loop thread.
    std::atomic<int> passes{0};
    // draw() increments this counter and may be called off the test's thread, so it is atomic like
    // passes and the test can read it safely.
    std::atomic<int> draws{0};
};

} // namespace test
} // namespace veltane
