// The execution position: jumps, calls and returns with their local variable scopes.
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "script/VeltaneVariables.h"

namespace veltane {

bool CVeltane::jumpTo(const std::string &label, const std::string &file) {
    std::string name = file.empty() ? caret.fileName : file;
    if (loadScript(name))
        return true;
    const CLoadedScript *script = findScript(name);
    if (!script)
        return true;
    int32_t index = 0;
    if (!label.empty()) {
        auto it = script->labels.find(label);
        if (it == script->labels.end())
            return true;
        index = it->second;
    }
    // The whole caret is replaced: queue, wait fields and state start afresh.
    caret = CCaret(name, index);
    hideGlyph();
    return false;
}

bool CVeltane::callLabel(const std::string &file, const std::string &label, bool keepOnFailure) {
    callStack.push_back(caret);
    if (file.empty() && label.empty() && keepOnFailure) {
        // A subroutine made only of the blocks the caller queues next.
        caret = CCaret();
        hideGlyph();
    } else if (jumpTo(label, file) && !keepOnFailure) {
        callStack.pop_back();
        return true;
    }
    if (inRightClick)
        ++rightClickDepth;
    variables->pushLocalScope();
    return false;
}

bool CVeltane::returnFromCall() {
    if (callStack.empty())
        return true;
    caret = callStack.back();
    callStack.pop_back();
    setLongPressEnabled(autoModeAllowed && caret.status == STATUS_CLICK_WAIT);
    if (inRightClick) {
        if (rightClickDepth != 0) {
            --rightClickDepth;
        } else {
            inRightClick = false;
            saveData->save(false, false, std::string());
        }
    }
    variables->popLocalScope();
    return false;
}

} // namespace veltane
