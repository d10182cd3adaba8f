// The execution position: jumps, calls and returns with their local variable scopes.
#include <algorithm>

#include "language/VeltaneVariables.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "trust/KeptObject.h"

namespace veltane {

void CVeltane::CCaret::serialize(CSerializer &serializer) {
    serializer.writeUInt32(static_cast<uint32_t>(savedStatus()), 1);
    serializer.writeUInt32(static_cast<uint32_t>(savedPreviousStatus()), 2);
    serializer.writeString(fileName, 3);
    serializer.writeUInt32(static_cast<uint32_t>(index), 4);
    serializer.writeUInt32(static_cast<uint32_t>(queue.size()), 6);
    for (CScriptBlock &block : queue)
        serializer.writeObject(block, 0);
    serializer.writeObject(currentBlock, 8);
    if (marked || serializer.isUntagged())
        serializer.writeBool(marked, 9);
}

void CVeltane::CCaret::deserialize(CSerializer &serializer) {
    uint32_t value = static_cast<uint32_t>(status);
    serializer.readUInt32(value, 1);
    status = static_cast<int32_t>(value);
    value = static_cast<uint32_t>(previousStatus);
    serializer.readUInt32(value, 2);
    previousStatus = static_cast<int32_t>(value);
    serializer.readString(fileName, 3);
    value = static_cast<uint32_t>(index);
    serializer.readUInt32(value, 4);
    index = static_cast<int32_t>(value);
    if (serializer.isUntagged() || !serializer.seekField(6, false)) {
        queue.clear();
        uint32_t count = 0;
        serializer.readUInt32(count, 0);
        // Saves can come from outside: every block takes at least its line, name length and
        // attribute count, so the count cannot ask for more blocks than the data holds.
        const auto &stream = serializer.getStream();
        count = serializer.takeElements(
            std::min<uint32_t>(count, static_cast<uint32_t>(stream->getFlatSize() / 12)));
        // A foreign state's queued blocks are kept in the account of the scope open for the
        // read (the session's) as they are read: past its bound the rest of the queue is read
        // past and dropped, so that a long queue holds no more memory than the bound while the
        // load reads it. What is kept is the queue's head, in its order.
        bool full = false;
        for (uint32_t i = 0; i < count; ++i) {
            if (full || !readsQueue) {
                CScriptBlock dropped;
                serializer.readObject(dropped, 0);
                continue;
            }
            queue.emplace_back();
            serializer.readObject(queue.back(), 0);
            if (serializer.readsForeignData() &&
                !trust::CMarkedObjects::charge(trust::ObjectKind::Queued, queue.back().kept, &queue.back())) {
                queue.pop_back();
                full = true;
            }
        }
    }
    serializer.readObject(currentBlock, 8);
    serializer.readBool(marked, 9);
    // Carets are saved in one of the steady states; any other number (a damaged or foreign
    // save) would leave the interpreter in a state nothing ends.
    for (int32_t *state : {&status, &previousStatus})
        if (*state < STATUS_RUN || *state > STATUS_WAIT)
            *state = STATUS_RUN;
}

bool CVeltane::jumpTo(const std::string &label, const std::string &file, bool markedLoad) {
    std::string name = file.empty() ? caret.fileName : file;
    if (loadScript(name, markedLoad || caret.marked))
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
    // The whole caret is replaced: queue, wait fields and state start afresh. A jump only
    // moves within the frame, which keeps its mark.
    const bool marked = caret.marked;
    caret = CCaret(name, index);
    caret.marked = marked;
    hideGlyph();
    return false;
}

std::string CVeltane::scriptPositionText(int32_t index) const {
    const CLoadedScript *script = findScript(caret.fileName);
    if (!script || index < 0 || static_cast<size_t>(index) >= script->blocks.size())
        return std::string();
    const CScriptBlock &block = *script->blocks[static_cast<size_t>(index)];
    return caret.fileName + "(" + std::to_string(block.line) + "): ";
}

bool CVeltane::callLabel(const std::string &file, const std::string &label, bool keepOnFailure,
                         bool marked) {
    if (isCallStackFull()) {
        log(1, "%s呼び出しの深さが上限の %zu 段に達したため、スクリプトを停止しました。",
            scriptPositionText(caret.index - 1).c_str(), kMaxCallDepth);
        stopScript();
        return true;
    }
    callStack.push_back(caret);
    // The waiting frame keeps the queue's blocks themselves, with what the session's account
    // keeps for them (a copy of a block keeps nothing).
    callStack.back().queue.swap(caret.queue);
    if (file.empty() && label.empty() && keepOnFailure) {
        // A subroutine made only of the blocks the caller queues next.
        caret = CCaret();
        hideGlyph();
    } else if (jumpTo(label, file, marked) && !keepOnFailure) {
        caret.queue.swap(callStack.back().queue);
        callStack.pop_back();
        return true;
    }
    // The mark is the caller's choice, not the frame it came from; the return restores the
    // caller's own.
    caret.marked = marked;
    if (inRightClick)
        ++rightClickDepth;
    variables->pushLocalScope();
    return false;
}

bool CVeltane::returnFromCall() {
    if (callStack.empty())
        return true;
    caret = std::move(callStack.back());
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
