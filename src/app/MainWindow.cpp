// CMainWindow: creation with the interpreter, the message reactions and the modal-loop thread.
#include "app/MainWindow.h"

#include "platform/CursorVisibility.h"
#include "platform/MessageBox.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"

#include <algorithm>

namespace veltane {

using namespace platform;

namespace {
// Shown by create when the software renderer's window did not get the requested client size.
const char *const desktopTooSmallText = "デスクトップ解像度が不足しているため起動できません。";
} // namespace

CMainWindow::CMainWindow(InterpreterFactory makeInterpreter) : makeInterpreter(std::move(makeInterpreter)) {}

CMainWindow::~CMainWindow() {
    // The thread uses the interpreter and the pacer: it ends before either goes.
    modalMessage.store(0);
    // Storing 0 first is what lets the join return, because the thread's loop tests modalMessage
    // at every pass.
    joinModalLoopThread();
    // Reset before destroy: any message reaching handleMessage after this meets its null check and
    // gets no engine reaction.
    interpreter.reset();
    destroy();
}

bool CMainWindow::create(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight,
                         const std::string &className, const std::string &title, uint32_t style,
                         int32_t showCommand, WindowHandle parent) {
    // The base returns true on failure. A null handle counts as failure too, since nothing below
    // can work without a window.
    if (CGameWindow::create(x, y, clientWidth, clientHeight, className, title, style, showCommand, parent) ||
        getHandle() == NullWindow)
        return true;
    CDynamicVariables &variables = CDynamicVariables::instance();
    setFixedAspectRatio(variables.getBool("ini.FixedAspectRatio"));
    screenSaverMode = variables.getBool("ini.ScreenSaver");

    // A missing factory fails the same way as a factory that returns null.
    interpreter = makeInterpreter ? makeInterpreter(*this) : nullptr;
    if (!interpreter)
        return true;

    if (interpreter->usesGdiRenderer()) {
        // When the window did not get the requested client size, the software renderer cannot be
        // used, so create reports failure after the message box.
        if (getWidth() != clientWidth || getHeight() != clientHeight) {
            showMessageBox(getHandle(), desktopTooSmallText, "", MB_OK);
            return true;
        }
        // The software renderer draws at one size only.
        setPlacement(x, y, clientWidth, clientHeight, getStyle() & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
    }

    // The input dialog runs its own modal loops. The handler added here lets those loops start and
    // stop the modal-loop thread, as the main window's own loops do.
    if (CWindow *dialog = interpreter->getInputDialogWindow()) {
        dialog->addMessageHandler(this, [this](WindowHandle window, uint32_t message, WParam wParam,
                                               LParam lParam, LResult &result) {
            return handleModalLoopMessage(window, message, wParam, lParam, result);
        });
    }
    // initialize uses the same true-on-failure convention, so its result is create's.
    return interpreter->initialize();
}

// Posting lets the current message finish first; WM_DESTROY then comes through the queue to
// handleMessage like any other message.
void CMainWindow::postDestroy() {
    postMessage(getHandle(), WM_DESTROY, 0, 0);
}

bool CMainWindow::handleMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                                LResult &result) {
    // When the base returns false, the message is finished and none of the engine reactions below
    // run.
    if (!CGameWindow::handleMessage(window, message, wParam, lParam, result))
        return false;
    // Before create has made an interpreter, or after it was released, only the base handling
    // applies.
    if (!interpreter)
        return true;

    switch (message) {
    case WM_DESTROY:
        // The thread must not outlive the window it draws into.
        modalMessage.store(0);
        joinModalLoopThread();
        if (destroyHandled)
            return true;
        destroyHandled = true;
        // An interpreter already in its exit state is not saved again here.
        if (!interpreter->isExiting())
            interpreter->saveAtExit(isFullScreen());
        postQuitMessage(0);
        return true;

    case WM_SIZE:
        // Size messages during a modal loop (such as a drag) or during the maximize toggle are
        // ignored. WM_EXITSIZEMOVE refreshes once when the drag ends.
        if (modalMessage.load() != 0 || maximizeChangeInProgress)
            return true;
        if (wParam == SIZE_RESTORED)
            interpreter->refreshDisplay();
        else if (wParam == SIZE_MAXIMIZED)
            interpreter->applyMaximizeSetting(true);
        return true;

    case WM_PAINT:
        // A paint while power saving is on asks for a full redraw next frame (mode 2). With power
        // saving off, nothing changes.
        if (interpreter->getPowerSaving() != 0)
            interpreter->setPowerSaving(2);
        return true;

    case WM_CLOSE:
        // Button 0 is close. When the scenario handles it, the message ends with result 0 and no
        // destroy is posted.
        if (interpreter->onWindowButton(0)) {
            result = 0;
            return false;
        }
        postDestroy();
        return true;

    case WM_NCLBUTTONDOWN:
        // A press on a caption button starts the frame thread. WM_CAPTURECHANGED, which closes
        // that press, stops it.
        if (wParam == HTMINBUTTON || wParam == HTMAXBUTTON || wParam == HTCLOSE)
            startModalLoopThread(message);
        return true;

    case WM_NCRBUTTONDOWN:
        if (wParam == HTCAPTION || wParam == HTSYSMENU || wParam == HTMINBUTTON || wParam == HTMAXBUTTON)
            startModalLoopThread(message);
        return true;

    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // In screen-saver mode, any key or mouse button press ends the run.
        if (screenSaverMode)
            postDestroy();
        return true;

    case WM_SYSKEYDOWN:
        if (screenSaverMode)
            postDestroy();
        switch (wParam) {
        // Under WM_SYSKEYDOWN this is Alt+Enter. Button 1 goes to the scenario first; otherwise
        // the maximize setting is toggled.
        case VK_RETURN:
            if (interpreter->onWindowButton(1)) {
                result = 0;
                return false;
            }
            // The size messages of the switch itself must not refresh the display again.
            maximizeChangeInProgress = true;
            interpreter->applyMaximizeSetting(false);
            maximizeChangeInProgress = false;
            return true;
        case VK_MENU:
        case VK_F10:
            // No menu to activate.
            result = 0;
            return false;
        // Alt+F4 takes the same path as WM_CLOSE.
        case VK_F4:
            if (interpreter->onWindowButton(0)) {
                result = 0;
                return false;
            }
            postDestroy();
            return true;
        default:
            return true;
        }

    case WM_SYSCOMMAND: {
        // The low four bits of a system command are masked off, so SC_MAXIMIZE with any of those
        // bits set still maps to button 1.
        uint32_t command = static_cast<uint32_t>(wParam) & 0xFFF0u;
        // Only minimize (2) and maximize (1) are offered to the scenario. Every other command,
        // close included, passes on untouched.
        int32_t button = command == SC_MINIMIZE ? 2 : command == SC_MAXIMIZE ? 1 : -1;
        if (button >= 0 && interpreter->onWindowButton(button)) {
            result = 0;
            return false;
        }
        return true;
    }

    case WM_MOUSEMOVE:
        if (screenSaverMode) {
            int32_t x = getXLParam(lParam);
            int32_t y = getYLParam(lParam);
            // (0, 0) means no position yet, so a first move exactly at (0, 0) is not kept. The
            // next move is recorded instead, and only a later move to another spot ends the run.
            if (firstMouseX == 0 && firstMouseY == 0) {
                firstMouseX = x;
                firstMouseY = y;
            } else if (x != firstMouseX || y != firstMouseY) {
                postDestroy();
            }
        }
        // Auto-hide is tracked only while it is on and no script hid the cursor. Each move records
        // the frame time as the last activity.
        if (interpreter->getCursorAutoHideMs() != 0 && !interpreter->isCursorHiddenByScript()) {
            // 0: the frame update hid the cursor.
            if (interpreter->getLastMouseMove() == 0)
                setCursorVisible(true);
            interpreter->setLastMouseMove(interpreter->getFrameTime());
        }
        return true;

    case WM_MOUSEWHEEL: {
        if (screenSaverMode)
            postDestroy();
        int32_t delta = getWheelDelta(wParam);
        // Only a delta of exactly one notch is passed on. For example, 240 or 60 gives no wheel
        // event.
        if (delta == WHEEL_DELTA)
            interpreter->setWheelEvent(true);
        else if (delta == -WHEEL_DELTA)
            interpreter->setWheelEvent(false);
        return true;
    }

    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
        // These loops hold the main thread until they end, so the thread keeps frames going. Each
        // loop is stopped only by its own closing message.
        startModalLoopThread(message);
        return true;

    case WM_EXITMENULOOP:
        stopModalLoopThread({WM_ENTERMENULOOP});
        return true;

    case WM_CAPTURECHANGED:
        // Capture loss closes either of the button-press loops started above.
        stopModalLoopThread({WM_NCLBUTTONDOWN, WM_NCRBUTTONDOWN});
        return true;

    case WM_EXITSIZEMOVE:
        stopModalLoopThread({WM_ENTERSIZEMOVE});
        // After a move or resize ends, the maximize setting is applied if the window ended zoomed;
        // otherwise the display is redrawn once.
        if (isZoomed(window))
            interpreter->applyMaximizeSetting(true);
        else
            interpreter->refreshDisplay();
        return true;

    default:
        return true;
    }
}

// Unlike handleMessage, this never ends a message: it only watches the dialog's messages.
bool CMainWindow::handleModalLoopMessage(WindowHandle, uint32_t message, WParam wParam, LParam, LResult &) {
    switch (message) {
    case WM_CONTEXTMENU:
        startModalLoopThread(message);
        break;
    case WM_NCRBUTTONDOWN:
        if (wParam == HTCAPTION || wParam == HTHSCROLL || wParam == HTVSCROLL)
            startModalLoopThread(message);
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // Scroll messages repeat while the bar is held. The first one starts the thread, later
        // ones find a message tracked and do nothing, and SB_ENDSCROLL stops it.
        if (loWord(wParam) != SB_ENDSCROLL)
            startModalLoopThread(message);
        else
            stopModalLoopThread({WM_HSCROLL, WM_VSCROLL});
        break;
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
        startModalLoopThread(message);
        break;
    case WM_EXITMENULOOP:
        stopModalLoopThread({WM_ENTERMENULOOP});
        break;
    case WM_CAPTURECHANGED:
        stopModalLoopThread({WM_CONTEXTMENU, WM_NCRBUTTONDOWN});
        break;
    case WM_EXITSIZEMOVE:
        stopModalLoopThread({WM_ENTERSIZEMOVE});
        if (interpreter)
            interpreter->refreshDisplay();
        break;
    default:
        break;
    }
    return true;
}

void CMainWindow::startModalLoopThread(uint32_t message) {
    // Only one thread runs at a time. While a message is tracked, later starts do nothing, so
    // nested loops keep the first loop's message.
    if (modalMessage.load() != 0 || !interpreter)
        return;
    // A thread whose loop ended without its closing message is still to be joined.
    joinModalLoopThread();
    // Stored before the thread starts, so the loop condition already holds at its first test.
    modalMessage.store(message);
    modalLoopThread = std::thread([this] { modalLoopThreadMain(); });
}

void CMainWindow::stopModalLoopThread(std::initializer_list<uint32_t> messages) {
    uint32_t tracked = modalMessage.load();
    // A closing message for another loop leaves the thread running. For example, WM_EXITMENULOOP
    // while WM_ENTERSIZEMOVE is tracked does nothing.
    if (tracked == 0 || std::find(messages.begin(), messages.end(), tracked) == messages.end())
        return;
    modalMessage.store(0);
    joinModalLoopThread();
}

void CMainWindow::joinModalLoopThread() {
    if (modalLoopThread.joinable())
        modalLoopThread.join();
}

void CMainWindow::modalLoopThreadMain() {
    // Uses the same pacing as run(), but calls modalLoopPass instead of update. The loop ends at
    // the first pass after modalMessage becomes 0.
    while (modalMessage.load() != 0) {
        fps->waitNextFrame();
        interpreter->modalLoopPass(fps->getNow());
        if (!fps->isSkipDraw())
            interpreter->draw();
    }
}

void CMainWindow::update() {
    // A modal loop that ended without its closing message.
    if (modalMessage.load() != 0) {
        modalMessage.store(0);
        joinModalLoopThread();
    }
    if (!interpreter)
        return;
    // Runs at the time the pacer stored in the waitNextFrame call that run() made just before.
    interpreter->update(fps->getNow());
    // The exit state becomes a posted WM_DESTROY, so the save and the quit go through
    // handleMessage.
    if (interpreter->isExiting())
        postDestroy();
    // While the player skips, the pacer free-runs. The next frame's wait reads this setting.
    fps->setFreeRun(interpreter->isSkipping());
}

void CMainWindow::draw() {
    if (interpreter)
        interpreter->draw();
}

} // namespace veltane
