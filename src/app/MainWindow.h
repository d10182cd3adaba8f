// The game's one window: the application loop and the game window at once. It owns the pacer
// and the interpreter, turns window messages into engine actions and keeps frames coming while
// a modal loop holds the main thread.
#pragma once
#include "app/GameApplication.h"
#include "app/MainWindowInterpreter.h"
#include "window/GameWindow.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

namespace veltane {

class CMainWindow : public CGameApplication, public CGameWindow {
public:
    // Makes the interpreter for a window being created; null when it cannot be made.
    using InterpreterFactory = std::function<std::shared_ptr<IMainWindowInterpreter>(CMainWindow &window)>;

    explicit CMainWindow(InterpreterFactory makeInterpreter);
    // Joins a running modal-loop thread, releases the interpreter, then destroys the window
    // (and, in the base, releases the pacer).
    ~CMainWindow() override;

    // As CGameWindow::create, then makes and starts the interpreter. True on failure: the
    // window could not be made (no handle), or it exists but the interpreter failed.
    bool create(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight, const std::string &className,
                const std::string &title, uint32_t style, int32_t showCommand, WindowHandle parent) override;
    bool handleMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                       LResult &result) override;

    // One engine frame; drawing draws the stage.
    void update() override;
    void draw() override;

    // The handler added to the input dialog's window: starts and stops the modal-loop thread
    // for the dialog's own modal loops. Passes every message on.
    bool handleModalLoopMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                                LResult &result);
    // The modal-loop thread's body: passes until the tracked message is cleared.
    void modalLoopThreadMain();

    IMainWindowInterpreter *getInterpreter() const { return interpreter.get(); }
    // The message whose modal loop runs the thread (0 = none).
    uint32_t getTrackedModalMessage() const { return modalMessage.load(); }
    bool isModalLoopThreadJoinable() const { return modalLoopThread.joinable(); }
    bool isMaximizeChangeInProgress() const { return maximizeChangeInProgress; }
    bool isScreenSaverMode() const { return screenSaverMode; }

private:
    // Starts the thread for a message unless one is tracked.
    void startModalLoopThread(uint32_t message);
    // Stops and joins the thread when the tracked message is one of these.
    void stopModalLoopThread(std::initializer_list<uint32_t> messages);
    void joinModalLoopThread();
    void postDestroy();

    InterpreterFactory makeInterpreter;
    std::shared_ptr<IMainWindowInterpreter> interpreter;
    std::thread modalLoopThread;
    // Written by the main thread, read by the modal-loop thread at every pass: its stop signal.
    std::atomic<uint32_t> modalMessage{0};
    bool maximizeChangeInProgress = false;
    bool screenSaverMode = false;
    // The first cursor position seen in screen-saver mode; (0, 0) = none yet.
    int32_t firstMouseX = 0;
    int32_t firstMouseY = 0;
    // The exit save and the quit request have run: a second WM_DESTROY (a close posted twice,
    // or the exit state posting again) must not save again.
    bool destroyHandled = false;
};

} // namespace veltane
