// What one pass of the state loop does in the waiting states: click, stop and timed waits
// with their keys, the right-click script, the hidden message window, the back log, the
// transition wait, the video wait, and the end of a debug skip (the HTTP wait is in
// net/tags/HttpTags.cpp).
#include <vector>

#include "display/Tween.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "media/SoundManager.h"
#include "media/Video.h"
#include "platform/MessageBox.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "script/VeltaneKeyConfig.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "text/LinkableTextLayer.h"
#include "window/GameWindow.h"

namespace veltane {

namespace {

// The debug key that reloads every script.
constexpr int32_t KEY_F5 = 0x74;

// Compares through the signed difference, so the test holds across the wrap of the counter: with
// deadline 0xFFFFFFF0 and now 5, now - deadline is 21, so the deadline has passed.
bool hasReached(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) >= 0;
}

} // namespace

// A zero debugSkipTarget means no skip is running, which runWaitPass checks first.
void CVeltane::endDebugSkip() {
    debugSkipTarget = 0;
    // Written and read back at once, so that everything skipped over is rebuilt by replay.
    restoreStateFromMemory(saveStateToMemory());
    callLuaHook(onDebugSkipOut, "luaOnDebugSkipOut");
}

// Every cached script is dropped, then the files of each caret on the call stack and of the
// current caret are loaded again. A caret with no file name is skipped, and the dialog shows only
// when showDialog is set.
void CVeltane::reloadScripts(bool showDialog) {
    scriptCache.clear();
    for (CCaret &saved : callStack) {
        std::string name = saved.fileName;
        if (!name.empty())
            loadScript(name);
    }
    std::string name = caret.fileName;
    if (!name.empty())
        loadScript(name);
    if (showDialog)
        platform::showMessageBox(window ? window->getHandle() : platform::NullWindow,
                                 "読み込み済みのスクリプトを全て破棄し、\n現在のスクリプトを再読み込みしました。\n"
                                 "スクリプトを編集した場合は、\n実行位置がずれることによって、\n"
                                 "異常な動作になることがあります。",
                                 "デバッグ", platform::MB_OK);
}

CVeltane::PassResult CVeltane::runWaitPass(uint32_t now) {
    const int32_t state = caret.status;
    // While a debug skip runs, reaching the target index or a stopped caret ends both the skip and
    // the frame; a plain wait is cut short so the script runs on.
    if (debugSkipTarget != 0) {
        if (caret.index >= debugSkipTarget || state == STATUS_STOP) {
            endDebugSkip();
            return PassResult::EndFrame;
        }
        if (state == STATUS_WAIT) {
            setStatus(STATUS_RUN);
            return PassResult::Continue;
        }
    }

    // During a plain wait, none of the key handlers, direction handler or roles below are looked
    // at.
    if (state != STATUS_WAIT) {
        // Key handlers: the keys are taken first, since a handler may change the maps.
        for (int pass = 0; pass < 2; ++pass) {
            // The first pass runs pushHandlers for triggered keys, the second runs
            // pushRepeatHandlers for repeating keys. A handler that reports failure ends the frame
            // before the rest run.
            const std::map<int, CScriptBlock> &handlers = pass == 0 ? pushHandlers : pushRepeatHandlers;
            std::vector<CScriptBlock> fired;
            for (const auto &entry : handlers) {
                if (pass == 0 ? input->isKeyTriggered(entry.first) : input->isKeyRepeat(entry.first))
                    fired.push_back(entry.second);
            }
            for (const CScriptBlock &handler : fired)
                if (!runEventHandler(handler))
                    return PassResult::EndFrame;
        }

        // The engine variables are set before the handler runs, so it can read both directions.
        // previousScreenDirection is updated first so the change fires once, and the handler runs
        // from a copy, so it may reassign directionHandler.
        if (screenDirection != previousScreenDirection) {
            variables->setEngineInt("s.status.screendirection", screenDirection);
            variables->setEngineInt("s.status.screendirectionprevious", previousScreenDirection);
            previousScreenDirection = screenDirection;
            const CScriptBlock handler = directionHandler;
            if (!runEventHandler(handler))
                return PassResult::Continue;
        }

        // Role 1 enters the right-click script only when allowed, but a request enters it even
        // when not allowed. When the caret is already in that file, the call is skipped but the
        // mode is still entered.
        if (!inRightClick && ((rightClickAllowed && keyConfig->isTriggered(1)) || rightClickRequested)) {
            rightClickRequested = 0;
            // A right-click script that cannot be called is not entered; the role stays
            // triggered for the rest of the frame, so the frame ends here.
            if (caret.fileName != rightClickFile && callLabel(rightClickFile, std::string(), false))
                return PassResult::Stop;
            inRightClick = true;
            rightClickDepth = 0;
            return PassResult::Continue;
        }
        // Role 2 or a request leaves the script. Calls are returned from until rightClickDepth is
        // 0 or a return fails, then the script jumps to the label "leave" in the right-click file;
        // a failed jump stops the pass.
        if (inRightClick && (keyConfig->isTriggered(2) || rightClickRequested)) {
            rightClickRequested = 0;
            while (rightClickDepth != 0)
                if (returnFromCall())
                    break;
            if (jumpTo("leave", rightClickFile))
                return PassResult::Stop;
            return PassResult::Continue;
        }

        // Hide and the back log cannot be entered from the right-click script; a request enters
        // them even when the key is not allowed.
        if (!inRightClick && ((hideAllowed && keyConfig->isTriggered(3)) || hideRequested))
            return enterHide();
        if (!inRightClick) {
            const bool backLogKey = keyConfig->isTriggered(5);
            if ((backLogAllowed && backLogKey) || backLogRequested)
                return enterBackLog();
        }

        // Roles 9 and 12 turn on auto mode and command skip and end the pass; the F5 reload below
        // does not end it.
        if (keyConfig->isTriggered(9)) {
            setAutoMode(true, false);
            return PassResult::Stop;
        }
        if (keyConfig->isTriggered(12)) {
            setCommandSkip(true, false);
            return PassResult::Stop;
        }
        if (debugMode != 0 && input->isKeyTriggered(KEY_F5))
            reloadScripts(true);
    }

    CLinkableTextLayer *text = getCurrentMessageLayer();
    const auto textShown = [&] { return !text || text->isTextTweenDone(); };
    // In a click wait, a click while text is still appearing only finishes its tweens and marks
    // s.clickskip. A click once all the text is shown resumes the script.
    if (state == STATUS_CLICK_WAIT) {
        if (keyConfig->isTriggered(0) || isSkipping()) {
            if (textShown()) {
                if (caret.isWaiting())
                    variables->setEngineInt("s.clickskip", 1);
                setStatus(STATUS_RUN);
                return PassResult::Continue;
            }
            text->stopTextTweens();
            variables->setEngineInt("s.clickskip", 1);
        }
        // Once the text is shown and no deadline is set, the glyph appears, and auto mode sets a
        // deadline: with now 1000 and s.automodewait 1500, waitUntil is 2500.
        if (!caret.isWaiting() && textShown()) {
            showGlyph();
            if (autoMode && caret.waitUntil == 0) {
                caret.waitUntil = now + static_cast<uint32_t>(variables->getInt("s.automodewait"));
                if (caret.waitUntil == 0)
                    caret.waitUntil = 1; // 0 means no deadline
            }
        }
    }

    // A passed deadline resumes the script. In auto mode it waits on while any listed sync channel
    // is in play state 1.
    if (caret.waitUntil != 0 && hasReached(now, caret.waitUntil)) {
        bool syncPlaying = false;
        if (autoMode) {
            for (const std::string &channel : autoModeSyncSounds) {
                auto it = seChannels.find(channel);
                if (it != seChannels.end() && seManager->getPlayState(it->second) == 1)
                    syncPlaying = true;
            }
        }
        if (!syncPlaying) {
            setStatus(STATUS_RUN);
            return PassResult::Continue;
        }
    }

    // Only the first wait flag that is set is checked. With none of them and no tween to wait on,
    // only a click or a deadline above can end the wait.
    bool done = false;
    if (caret.waitTextTween) {
        done = textShown();
    } else if (caret.waitTextClearTween) {
        done = !text || text->isClearTweenDone();
    } else if (caret.waitSound) {
        // A looping effect never ends by itself: the wait lasts until it is stopped.
        done = seManager->getPlayState(caret.waitSoundId) == 0;
    } else if (caret.waitVideo) {
        std::shared_ptr<CVeltaneLayer> layer = findStageLayer(caret.waitVideoLayer);
        done = !layer || !layer->isAnimationRunning();
    } else if (state == STATUS_WAIT && caret.waitTweenId != 0) {
        // The completion of the tween ends the wait; this catches a tween stopped with its
        // layer, which never completes.
        done = !findTween(caret.waitTweenId);
    } else {
        return PassResult::Stop;
    }
    if (!done)
        return PassResult::Stop;
    setStatus(STATUS_RUN);
    return PassResult::Continue;
}

// When out is true, the layers tween out, the current message layer's links are disabled, its hide
// tweens start and the glyph goes. Otherwise the layers tween in, links come back and the show
// tweens start; an empty tween list is used when none is set for that layer.
void CVeltane::fadeMessageWindow(const std::set<std::string> &layers, bool out) {
    suspendDragging(out);
    for (const std::string &name : layers) {
        if (out)
            tweenLayerOut(name);
        else
            tweenLayerIn(name);
    }
    if (CLinkableTextLayer *text = getCurrentMessageLayer()) {
        if (out)
            text->disableLinks();
        else
            text->enableLinks();
        text->resetTextTweens();
        auto &sets = out ? textTweensHide : textTweensShow;
        auto it = sets.find(currentMessageLayer);
        text->startTextTween(it == sets.end() ? std::vector<CTextLayer::CTweenInfo>() : it->second, false);
    }
    if (out)
        hideGlyph();
}

CVeltane::PassResult CVeltane::enterHide() {
    hideRequested = 0;
    // While loading, the status change and handler are skipped, but the window still fades out.
    if (caret.status != STATUS_LOADING) {
        caret.setStatus(STATUS_HIDE);
        setLongPressEnabled(false);
        const CScriptBlock handler = onHideIn;
        runEventHandler(handler);
    }
    fadeMessageWindow(hideLayers, true);
    return PassResult::Stop;
}

CVeltane::PassResult CVeltane::enterBackLog() {
    backLogRequested = 0;
    auto found = stage->getMessageLayers().find(backLogMessageLayer);
    // Nothing happens without the back log's message layer or without a page; the request is
    // cleared either way.
    if (found == stage->getMessageLayers().end() || !found->second.layer || backLog->getPageCount() == 0)
        return PassResult::Stop;
    // The newest page shows in the back log's message layer.
    backLog->bindMessageLayer(found->second.layer);
    if (caret.status != STATUS_LOADING) {
        caret.setStatus(STATUS_BACKLOG);
        setLongPressEnabled(false);
        const CScriptBlock handler = onBackLogIn;
        runEventHandler(handler);
    }
    fadeMessageWindow(backLogHideLayers, true);
    auto icon = backLogLayers.find(currentMessageLayer);
    if (icon != backLogLayers.end() && icon->second.enabled && !icon->second.name.empty())
        tweenLayerIn(icon->second.name);
    return PassResult::Stop;
}

CVeltane::PassResult CVeltane::runTransitionWaitPass() {
    // A confirm or skip completes the transition tween, flips the stage, restores the earlier
    // status and marks s.clickskip. Otherwise the transition keeps running.
    if (keyConfig->isTriggered(0) || isSkipping()) {
        // A caret restored in this state has no tween: the flip still ends the wait.
        if (ITween *tween = transitionTweenId != 0 ? findTween(transitionTweenId) : nullptr)
            tween->complete();
        stage->flip();
        restoreStatus();
        variables->setEngineInt("s.clickskip", 1);
    }
    return PassResult::Stop;
}

void CVeltane::leaveHide() {
    restoreStatus();
    fadeMessageWindow(hideLayers, false);
}

CVeltane::PassResult CVeltane::runHidePass() {
    if (keyConfig->isTriggered(4))
        leaveHide();
    return PassResult::Stop;
}

// The page layers are released only after the window has started fading back in.
void CVeltane::leaveBackLog() {
    restoreStatus();
    fadeMessageWindow(backLogHideLayers, false);
    auto icon = backLogLayers.find(currentMessageLayer);
    if (icon != backLogLayers.end() && icon->second.enabled && !icon->second.name.empty())
        tweenLayerOut(icon->second.name);
    backLog->releasePageLayers();
}

CVeltane::PassResult CVeltane::runBackLogPass() {
    // Paging is skipped on a frame where role 6 is triggered. When stepBoundPage returns true, the
    // back log is left as well.
    if (keyConfig->isTriggered(6) ||
        backLog->stepBoundPage(keyConfig->isTriggered(7), keyConfig->isTriggered(8)))
        leaveBackLog();
    return PassResult::Stop;
}

CVeltane::PassResult CVeltane::runVideoPass() {
    const std::shared_ptr<CVideo> &video = stage->getFullWindowVideo();
    if (!video || !video->isOpen()) {
        // A picture refused while the video played ended it.
        reportRefusedVideo();
        restoreStatus();
    }
    // Skip mode 1 ends the video on confirm or skip, and mode 2 on role 1. In other modes, only
    // the video closing ends the wait.
    if ((videoSkipMode == 1 && (keyConfig->isTriggered(0) || isSkipping())) ||
        (videoSkipMode == 2 && keyConfig->isTriggered(1))) {
        if (video)
            video->close();
        restoreStatus();
        variables->setEngineInt("s.clickskip", 1);
    }
    return PassResult::Stop;
}

} // namespace veltane
