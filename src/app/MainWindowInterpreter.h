// What the main window asks of the interpreter: its start-up, one frame, the window buttons,
// the display refreshes, the exit save, the wheel, the cursor auto-hide state, the parts of a
// frame that keep running while a modal loop holds the main thread, and the face of the
// engine's own boxes.
#pragma once
#include <cstdint>
#include <string>

namespace veltane {

class CWindow;

class IMainWindowInterpreter {
public:
    virtual ~IMainWindowInterpreter() = default;

    // The interpreter's start-up (boot script included). True on failure.
    virtual bool initialize() = 0;
    // One interpreter frame at the pacer's time (milliseconds).
    virtual void update(uint32_t now) = 0;
    // Draws the stage.
    virtual void draw() = 0;
    // Whether the interpreter is in its exit state.
    virtual bool isExiting() const = 0;
    // Whether the player skips: the loop then neither sleeps nor skips drawing.
    virtual bool isSkipping() const = 0;

    // Hands a window button (0 close, 1 maximize, 2 minimize) to the scenario; true when the
    // scenario handles it.
    virtual bool onWindowButton(int32_t button) = 0;
    // Redraws the display in the window's current size.
    virtual void refreshDisplay() = 0;
    // Applies the maximize setting: true after the window was maximised, false to toggle.
    virtual void applyMaximizeSetting(bool maximized) = 0;
    // The save at exit: records whether the window was full screen, then saves (the autosave
    // file when the scenario asked for one).
    virtual void saveAtExit(bool fullScreen) = 0;
    // One wheel notch: true up, false down.
    virtual void setWheelEvent(bool up) = 0;

    // The stage's power-saving mode (2 = redraw everything in the next frame).
    virtual int32_t getPowerSaving() const = 0;
    virtual void setPowerSaving(int32_t mode) = 0;

    // Cursor auto-hide: the delay (0 = off), whether a script hid the cursor, the time of the
    // last mouse activity (0 once the frame update hid the cursor) and the frame time.
    virtual uint32_t getCursorAutoHideMs() const = 0;
    virtual bool isCursorHiddenByScript() const = 0;
    virtual uint32_t getLastMouseMove() const = 0;
    virtual void setLastMouseMove(uint32_t time) = 0;
    virtual uint32_t getFrameTime() const = 0;

    // One pass of the modal-loop thread without drawing: counts the frame and stores its time,
    // then updates the tweens, the stage, the sound players and the debug server. No script,
    // input, Lua hook or deferred call runs.
    virtual void modalLoopPass(uint32_t now) = 0;

    // Whether the stage draws with the software renderer (which cannot be resized).
    virtual bool usesGdiRenderer() const = 0;
    // The input dialog's window, or null when there is none yet.
    virtual CWindow *getInputDialogWindow() = 0;
};

} // namespace veltane
