// The main window's interpreter interface over CVeltane.
#include "app/VeltaneWindowLink.h"

#include "app/MainWindow.h"
#include "app/WinMain.h"
#include "display/TweenRegistry.h"
#include "language/VeltaneVariables.h"
#include "media/SoundManager.h"
#include "net/ServerSocket.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "stage/Stage.h"

namespace veltane {

// The interpreter exists from construction on, so the other methods dereference veltane without a
// check; starting it waits for initialize.
CVeltaneWindowLink::CVeltaneWindowLink(CMainWindow &window) : veltane(std::make_shared<CVeltane>(&window)) {}

CVeltaneWindowLink::~CVeltaneWindowLink() = default;

bool CVeltaneWindowLink::initialize() {
    return veltane->initialize(false);
}

void CVeltaneWindowLink::update(uint32_t now) {
    veltane->update(now);
}

void CVeltaneWindowLink::draw() {
    veltane->stage->render();
}

bool CVeltaneWindowLink::isExiting() const {
    // Exiting means only that the caret is in STATUS_EXIT; any other status counts as still
    // running.
    return veltane->caret.status == CVeltane::STATUS_EXIT;
}

bool CVeltaneWindowLink::isSkipping() const {
    return veltane->isSkipping();
}

bool CVeltaneWindowLink::onWindowButton(int32_t button) {
    return veltane->onWindowButton(button);
}

void CVeltaneWindowLink::refreshDisplay() {
    veltane->refreshDisplay();
}

void CVeltaneWindowLink::applyMaximizeSetting(bool maximized) {
    veltane->applyMaximizeSetting(maximized);
}

void CVeltaneWindowLink::saveAtExit(bool fullScreen) {
    veltane->saveAtExit(fullScreen);
}

void CVeltaneWindowLink::setWheelEvent(bool up) {
    veltane->input->setWheelEvent(up);
}

int32_t CVeltaneWindowLink::getPowerSaving() const {
    return veltane->stage->getPowerSaving();
}

void CVeltaneWindowLink::setPowerSaving(int32_t mode) {
    veltane->stage->setPowerSaving(mode);
}

uint32_t CVeltaneWindowLink::getCursorAutoHideMs() const {
    return veltane->cursorAutoHideMs;
}

bool CVeltaneWindowLink::isCursorHiddenByScript() const {
    return veltane->cursorHidden;
}

uint32_t CVeltaneWindowLink::getLastMouseMove() const {
    return veltane->lastMouseMove;
}

void CVeltaneWindowLink::setLastMouseMove(uint32_t time) {
    veltane->lastMouseMove = time;
}

uint32_t CVeltaneWindowLink::getFrameTime() const {
    return veltane->frameTime;
}

// Keeps time, tweens, the stage, sound and the debug server moving without running the script
// (update is not called). frameTime is set before the tweens and the stage update, so anything
// reading getFrameTime during them sees now.
void CVeltaneWindowLink::modalLoopPass(uint32_t now) {
    ++veltane->frameCounter;
    veltane->frameTime = now;
    updateTweens(now);
    veltane->stage->update();
    std::shared_ptr<CSoundManager>(veltane->bgmManager)->updatePlayers();
    std::shared_ptr<CSoundManager>(veltane->seManager)->updatePlayers();
    // The debug server is optional and is skipped when it is absent.
    if (veltane->debugServer)
        veltane->debugServer->update();
}

bool CVeltaneWindowLink::usesGdiRenderer() const {
    return veltane->stage->usesGdiRenderer();
}

// The default interpreter factory for the main window when EngineHooks supplies none.
std::shared_ptr<IMainWindowInterpreter> makeGameInterpreter(CMainWindow &window) {
    return std::make_shared<CVeltaneWindowLink>(window);
}

} // namespace veltane
