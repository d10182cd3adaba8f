// The interpreter as the main window uses it: a CVeltane created for the window, reached
// through the main window's interpreter interface.
#pragma once
#include "app/MainWindowInterpreter.h"

#include <memory>

namespace veltane {

class CMainWindow;
class CVeltane;

class CVeltaneWindowLink : public IMainWindowInterpreter {
public:
    // Creates the interpreter with the window as its owner (which also builds its stage).
    explicit CVeltaneWindowLink(CMainWindow &window);
    ~CVeltaneWindowLink() override;

    bool initialize() override;
    void update(uint32_t now) override;
    void draw() override;
    bool isExiting() const override;
    bool isSkipping() const override;
    bool onWindowButton(int32_t button) override;
    void refreshDisplay() override;
    void applyMaximizeSetting(bool maximized) override;
    void saveAtExit(bool fullScreen) override;
    void setWheelEvent(bool up) override;
    int32_t getPowerSaving() const override;
    void setPowerSaving(int32_t mode) override;
    uint32_t getCursorAutoHideMs() const override;
    bool isCursorHiddenByScript() const override;
    uint32_t getLastMouseMove() const override;
    void setLastMouseMove(uint32_t time) override;
    uint32_t getFrameTime() const override;
    void modalLoopPass(uint32_t now) override;
    bool usesGdiRenderer() const override;
    // Always none: the input dialog is drawn by the stage inside the main window, not a window
    // of its own, so there is no modal loop of its to keep the game drawing through (and SDL
    // starts no modal loops).
    CWindow *getInputDialogWindow() override { return nullptr; }

    CVeltane &getVeltane() const { return *veltane; }

private:
    std::shared_ptr<CVeltane> veltane;
};

} // namespace veltane
