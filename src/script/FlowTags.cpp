// Flow-control tags: conditions and loops, jumps and calls, the click wait and stop, exit
// and reset, tags built from text, calls into Lua and native libraries, and the settings of
// the right-click script and avoid mode.
#include <vector>

#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "platform/Numbers.h"
#include "platform/PlatformServices.h"
#include "resource/StringFunctions.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "trust/GamePaths.h"
#include "text/LinkableTextLayer.h"
#include "window/GameWindow.h"

namespace veltane {

void CVeltane::startShowingText() {
    CLinkableTextLayer *text = getCurrentMessageLayer();
    if (!text)
        return;
    // While skipping the text appears at once (no tweens); otherwise with the list the
    // scenario set for this message layer.
    std::vector<CTextLayer::CTweenInfo> tweens;
    if (!isSkipping()) {
        auto found = textTweensIn.find(currentMessageLayer);
        if (found != textTweensIn.end())
            tweens = found->second;
    }
    // Only the text printed since the last reveal appears.
    text->startTextTween(tweens, true);
}

void CVeltane::tagGoto(CScriptBlock &block, bool) {
    caret.index = atoi32(block.attributes["\vindex"]);
}

void CVeltane::tagIf(CScriptBlock &block, bool) {
    if (atoi32(block.attributes["estimate"]) == 0)
        caret.index = atoi32(block.attributes["\vindex"]);
}

void CVeltane::tagJump(CScriptBlock &block, bool) {
    if (jumpTo(block.attributes["label"], block.attributes["file"], block.marked))
        reportError(1, block, "指定された場所は見つかりません。");
}

void CVeltane::tagCall(CScriptBlock &block, bool) {
    // A call refused for the depth of the stack has been reported already.
    if (callLabel(block.attributes["file"], block.attributes["label"], false, block.marked) &&
        !isCallStackFull())
        reportError(1, block, "指定された場所は見つかりません。");
}

void CVeltane::tagReturn(CScriptBlock &block, bool replay) {
    if (returnFromCall())
        tagExit(block, replay);
}

void CVeltane::tagExit(CScriptBlock &, bool) {
    if (caret.status != STATUS_LOADING)
        caret.setStatus(STATUS_EXIT);
    setLongPressEnabled(false);
    variables->setEngineInt("s.status.fullscreenatexit", window && window->isFullScreen() ? 1 : 0);
    saveData->save(false, true, std::string());
}

void CVeltane::tagStop(CScriptBlock &, bool) {
    stopScript();
}

void CVeltane::stopScript() {
    startShowingText();
    if (caret.status != STATUS_LOADING) {
        caret.setStatus(STATUS_STOP);
        setLongPressEnabled(false);
        autosave();
    }
    if (autoModeStopByStop)
        setAutoMode(false, false);
}

void CVeltane::tagClickWait(CScriptBlock &, bool) {
    startShowingText();
    if (caret.status == STATUS_LOADING)
        return;
    caret.setStatus(STATUS_CLICK_WAIT);
    setLongPressEnabled(autoModeAllowed);
    callLuaHook(onClickWaitIn, "onClickWaitIn");
    autosave();
}

void CVeltane::tagReset(CScriptBlock &, bool) {
    saveData->save(false, true, std::string());
    initialize(true);
    variables->clearGameVariables();
}

void CVeltane::tagTag(CScriptBlock &block, bool replay) {
    std::vector<std::string> items;
    splitStringEx(block.attributes["data"], items, ",", "\\", scriptEncoding);
    if (items.empty() || items.size() % 2 == 0) {
        reportError(1, block, "パラメータが不正です。");
        return;
    }
    CScriptBlock built(items[0]);
    built.marked = block.marked;
    for (size_t i = 1; i + 1 < items.size(); i += 2)
        built.attributes[items[i]] = items[i + 1];
    dispatchTag(replay, std::move(built));
}

void CVeltane::tagCalllua(CScriptBlock &block, bool) {
    const std::string function = block.attributes["function"];
    // A marked block may call only what the game's scripts wrote in Lua: no library of Lua's,
    // no operation of the engine object, nothing found through a metamethod.
    if (block.marked && !lua->namesGameFunction(function)) {
        reportRefusedFromElsewhere(traceTagText(block));
        return;
    }
    CLua::CMarkedRun marked(*lua, block.marked);
    if (lua->callFunction(function, block.attributes))
        reportError(1, block, "%s", lua->errorText.c_str());
}

void CVeltane::tagCallnative(CScriptBlock &block, bool) {
    const std::string result =
        callDllFunction(block.attributes["module"], block.attributes["method"], block.attributes["param"]);
    variables->setString(block.attributes["result"], result);
}

void CVeltane::tagRclick(CScriptBlock &block, bool) {
    const std::string *file = findAttribute(block, "file");
    if (file && trust::mayRunAsScript(*file, scriptEncoding) == trust::ScriptVerdict::InSaveFolder) {
        reportScriptInSaveFolder(*file, traceTagText(block), block.marked);
        return;
    }
    if (file)
        rightClickFile = *file;
    rightClickAllowed = block.attributes["allow"] != "0" ? 1 : 0;
}

void CVeltane::tagAvoid(CScriptBlock &block, bool) {
    avoidImage = block.attributes["file"];
    avoidImageMarked = block.marked;
    avoidWindowButton = atoi32(block.attributes["windowbutton"]);
}

} // namespace veltane
