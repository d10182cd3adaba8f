// The interpreter's states and its per-frame update: the fixed order of one frame, the mode
// keys, the state loop and the run state, which executes blocks until a tag waits.
#include "display/TweenRegistry.h"
#include "input/VeltaneTouch.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "media/SoundManager.h"
#include "net/ProcessCommunication.h"
#include "net/ServerSocket.h"
#include "platform/CursorVisibility.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "script/VeltaneKeyConfig.h"
#include "stage/Stage.h"
#include "window/GameWindow.h"

namespace veltane {

void CVeltane::callLuaHook(std::string &hook, const char *label) {
    if (hook.empty())
        return;
    CLua::CMarkedRun marked(*lua, isHookMarked(hook));
    if (lua->callFunctionNoArgs(hook)) {
        log(1, "[Lua] %s %s: %s", label, hook.c_str(), lua->errorText.c_str());
        // A broken hook fails once, not every frame.
        hook.clear();
    }
}

std::vector<std::pair<std::string *, const char *>> CVeltane::luaHooks() {
    return {{&onEnterFrame, "onEnterFrame"},
            {&onClickWaitIn, "onClickWaitIn"},
            {&onClickWaitOut, "onClickWaitOut"},
            {&onSave, "onSave"},
            {&onLoad, "onLoad"},
            {&onInputEvent, "onInputEvent"},
            {&onDebugSkipOut, "onDebugSkipOut"}};
}

bool CVeltane::isHookMarked(const std::string &hook) {
    const auto hooks = luaHooks();
    for (size_t bit = 0; bit < hooks.size(); ++bit)
        if (hooks[bit].first == &hook)
            return (markedHooks >> bit & 1u) != 0;
    return false;
}

void CVeltane::setHookMarked(const std::string &hook, bool marked) {
    const auto hooks = luaHooks();
    for (size_t bit = 0; bit < hooks.size(); ++bit)
        if (hooks[bit].first == &hook)
            markedHooks = marked ? markedHooks | 1u << bit : markedHooks & ~(1u << bit);
}

void CVeltane::autosave() {
    if (!isSkipping())
        saveData->save(false, false, autosaveMode == 2 ? "autosave.dat" : std::string());
}

void CVeltane::saveAtExit(bool fullScreen) {
    variables->setEngineInt("s.status.fullscreenatexit", fullScreen ? 1 : 0);
    saveData->save(true, true, autosaveMode != 0 ? "autosave.dat" : "");
}

void CVeltane::setStatus(int32_t s) {
    if (caret.status == STATUS_LOADING)
        return;
    const int32_t left = caret.status;
    caret.setStatus(s);
    setLongPressEnabled(s == STATUS_CLICK_WAIT && autoModeAllowed);
    if (s < STATUS_RUN || s > STATUS_EXIT)
        return;
    switch (s) {
    case STATUS_RUN:
        if (left == STATUS_CLICK_WAIT)
            callLuaHook(onClickWaitOut, "onClickWaitOut");
        caret.waitUntil = 0;
        caret.waitTime = caret.waitTextTween = caret.waitTextClearTween = false;
        caret.waitSound = caret.waitVideo = false;
        caret.waitTweenId = 0;
        hideGlyph();
        break;
    case STATUS_CLICK_WAIT:
        callLuaHook(onClickWaitIn, "onClickWaitIn");
        autosave();
        break;
    case STATUS_STOP:
        autosave();
        break;
    case STATUS_HIDE: {
        const CScriptBlock handler = onHideIn;
        runEventHandler(handler);
        break;
    }
    case STATUS_BACKLOG: {
        const CScriptBlock handler = onBackLogIn;
        runEventHandler(handler);
        break;
    }
    case STATUS_EXIT:
        variables->setEngineInt("s.status.fullscreenatexit", window && window->isFullScreen() ? 1 : 0);
        saveData->save(false, true, std::string());
        break;
    default:
        break;
    }
}

void CVeltane::restoreStatus() {
    const int32_t left = caret.status;
    caret.status = caret.previousStatus;
    setLongPressEnabled(caret.status == STATUS_CLICK_WAIT && autoModeAllowed);
    // Each handler that calls pushes the call stack, so running them from the last queued
    // to the first leaves the first one on top, to run first.
    std::deque<CScriptBlock> handlers;
    handlers.swap(pendingHandlers);
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        runEventHandler(*it);
    if (left == STATUS_HIDE) {
        const CScriptBlock handler = onHideOut;
        runEventHandler(handler);
    } else if (left == STATUS_BACKLOG) {
        const CScriptBlock handler = onBackLogOut;
        runEventHandler(handler);
    }
}

bool CVeltane::handleModeKeys() {
    if (autoMode && keyConfig->isTriggered(autoModeStopByClick == 0 ? 11 : 10)) {
        setAutoMode(false, false);
        return false;
    }
    if (commandSkip && keyConfig->isTriggered(13)) {
        setCommandSkip(false, false);
        return false;
    }
    const bool skipHeld = keyConfig->isRole14Down();
    if (skipHeld != controlSkip)
        setControlSkip(skipHeld);
    if (avoidImage.empty())
        return true;
    if (!avoidMode) {
        if (keyConfig->isTriggered(15)) {
            setAvoid(true);
            return false;
        }
        return true;
    }
    // Nothing runs behind the avoid screen.
    if (keyConfig->isTriggered(16))
        setAvoid(false);
    return false;
}

void CVeltane::update(uint32_t now) {
    ++frameCounter;
    frameTime = now;
    blocksThisFrame = 0;
    markedBudget.startFrame();
    // What the loader thread refused marked work since the last frame.
    reportRefusedPictures();
    writeQueuedLogLines();
    updateTweens(now);
    if (caret.status != STATUS_DIALOG) {
        touch->update();
        input->update(now);
    }
    stage->update();
    clickHandledThisFrame = 0;
    rolloverHandledThisFrame = 0;
    // Each manager is held while it walks: an end callback may replace both (reset).
    std::shared_ptr<CSoundManager>(bgmManager)->updatePlayers();
    std::shared_ptr<CSoundManager>(seManager)->updatePlayers();
    if (debugMode == 2 && debugChannel) {
        if (!logBuffer.empty())
            debugChannel->send(logBuffer.c_str(), static_cast<uint32_t>(logBuffer.size() + 1));
        logBuffer.clear();
        debugChannel->update();
    }
    if (debugServer)
        debugServer->update();
    runDeferredCalls();
    callLuaHook(onEnterFrame, "onEnterFrame");
    applyVolumes();
    if (cursorAutoHideMs != 0 && lastMouseMove != 0 && now - lastMouseMove >= cursorAutoHideMs) {
        platform::setCursorVisible(false);
        lastMouseMove = 0;
    }
    if (!handleModeKeys())
        return;

    bool stop = false;
    for (;;) {
        if (stop && debugSkipTarget == 0)
            return;
        const int32_t before = caret.status;
        const PassResult result = runPass(now);
        if (result == PassResult::EndFrame)
            return;
        if (result == PassResult::Stop) {
            stop = true;
            // A debug skip does not stop at waits, but a state that only new input, a video
            // or a server can end would otherwise be passed again forever within this frame.
            if (caret.status == before)
                return;
        }
    }
}

CVeltane::PassResult CVeltane::runPass(uint32_t now) {
    switch (caret.status) {
    case STATUS_EXIT:
        return PassResult::EndFrame;
    case STATUS_RUN:
        return runBlockPass();
    case STATUS_CLICK_WAIT:
    case STATUS_STOP:
    case STATUS_WAIT:
        return runWaitPass(now);
    case STATUS_TRANSITION_WAIT:
        return runTransitionWaitPass();
    case STATUS_HIDE:
        return runHidePass();
    case STATUS_BACKLOG:
        return runBackLogPass();
    case STATUS_VIDEO:
        return runVideoPass();
    case STATUS_HTTP:
        return runHttpPass();
    default:
        // The dialog, the suspended states, a restore in progress, and any number Lua may
        // have stored: nothing happens in the frame.
        return PassResult::Stop;
    }
}

CVeltane::PassResult CVeltane::runBlockPass() {
    if (blocksThisFrame >= kMaxBlocksPerFrame) {
        if (!blockBudgetReported) {
            blockBudgetReported = true;
            log(1,
                "%s1フレームに実行できるブロック数の上限 %u "
                "に達しました。待ちのないループの可能性があります。"
                "続きは次のフレームで実行します。",
                scriptPositionText(caret.index).c_str(), kMaxBlocksPerFrame);
        }
        return PassResult::EndFrame;
    }
    ++blocksThisFrame;
    // A marked block that finds the frame's marked work spent stays where it is and runs
    // first in the next frame, so that frames go on being drawn and input taken between.
    const auto markedBlockWaits = [this](bool marked) {
        return (marked || caret.marked) && !markedBudget.mayRunMarkedBlock();
    };
    CScriptBlock block;
    if (!caret.queue.empty()) {
        if (markedBlockWaits(caret.queue.front().marked))
            return PassResult::EndFrame;
        block = std::move(caret.queue.front());
        caret.queue.pop_front();
        // Kept while it waited; running, it is the frame's work.
        block.kept.release();
    } else {
        const CLoadedScript *script = caret.fileName.empty() ? nullptr : findScript(caret.fileName);
        // An index from a compiled script, a save or Lua may lie outside the script: that is
        // the end of the file.
        if (!script || caret.index < 0 || static_cast<size_t>(caret.index) >= script->blocks.size()) {
            if (returnFromCall()) {
                setStatus(STATUS_EXIT);
                return PassResult::EndFrame;
            }
            return PassResult::Continue;
        }
        if (markedBlockWaits(false))
            return PassResult::EndFrame;
        const std::string fileName = caret.fileName;
        const int32_t index = caret.index;
        if (readTrackingEnabled && script->blocks[static_cast<size_t>(index)]->name != "alreadyread") {
            if (!readMarks[fileName].count(index)) {
                if (!skipUnread) {
                    setCommandSkip(false, false);
                    // The out handler may have moved the caret; start from where it is now.
                    if (caret.fileName != fileName || caret.index != index)
                        return PassResult::Continue;
                }
                readMarks[fileName].insert(index);
                if (alreadyReadShown) {
                    variables->setEngineInt("s.status.alreadyread", 0);
                    alreadyReadShown = false;
                }
            } else if (!alreadyReadShown) {
                variables->setEngineInt("s.status.alreadyread", 1);
                alreadyReadShown = true;
            }
        }
        script = findScript(fileName);
        if (!script || static_cast<size_t>(index) >= script->blocks.size())
            return PassResult::Continue;
        block = *script->blocks[static_cast<size_t>(index)];
        ++caret.index;
    }
    // Whatever a marked frame runs, its script's own lines included, runs marked.
    if (caret.marked)
        block.marked = true;
    loadEndsFrame = false;
    {
        trust::CMarkedBudget::CTimedBlock timed(markedBudget, block.marked);
        dispatchTag(false, std::move(block));
    }
    // A load counts as much as a frame's blocks: the next block runs in the next frame.
    if (caret.status == STATUS_EXIT || loadEndsFrame)
        return PassResult::EndFrame;
    return caret.status == STATUS_RUN ? PassResult::Continue : PassResult::Stop;
}

} // namespace veltane
