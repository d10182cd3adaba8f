// Saving and restoring the interpreter: the slot save of the game state with its restore
// (reset, fields, script positions repaired, records replayed), the global and system saves,
// and reading a save file of any kind, whose signature tells the player's own from foreign.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "platform/Charset.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/DynamicVariables.h"
#include "resource/SaveFolder.h"
#include "resource/StringFunctions.h"
#include "save/ContainerFields.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "script/VeltaneKeyConfig.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "text/FontProperty.h"
#include "text/LinkableTextLayer.h"
#include "trust/GamePaths.h"
#include "trust/MarkedSpending.h"
#include "trust/Question.h"

namespace veltane {

namespace {

// The click-wait glyph settings of a message layer, in their saved form.
class CSavedGlyph : public ISerializable {
public:
    CSavedGlyph() = default;
    explicit CSavedGlyph(const CVeltane::CGlyphInfo &info) : info(info) {}
    void serialize(CSerializer &serializer) override {
        serializer.writeBool(info.homing, 1);
        serializer.writeBool(info.lineGlyph, 2);
        serializer.writeBool(info.pageGlyph, 3);
        serializer.writeString(info.lineLayer, 4);
        serializer.writeString(info.pageLayer, 5);
        serializer.writeInt32(info.linePosition.getX(), 6);
        serializer.writeInt32(info.linePosition.getY(), 7);
        serializer.writeInt32(info.pagePosition.getX(), 8);
        serializer.writeInt32(info.pagePosition.getY(), 9);
    }
    void deserialize(CSerializer &serializer) override {
        serializer.readBool(info.homing, 1);
        serializer.readBool(info.lineGlyph, 2);
        serializer.readBool(info.pageGlyph, 3);
        serializer.readString(info.lineLayer, 4);
        serializer.readString(info.pageLayer, 5);
        int32_t x = info.linePosition.getX(), y = info.linePosition.getY();
        serializer.readInt32(x, 6);
        serializer.readInt32(y, 7);
        info.linePosition = TPoint<int>(x, y);
        x = info.pagePosition.getX();
        y = info.pagePosition.getY();
        serializer.readInt32(x, 8);
        serializer.readInt32(y, 9);
        info.pagePosition = TPoint<int>(x, y);
    }
    CVeltane::CGlyphInfo info;
};

// One side of the field list: writes each field, or reads it back in the same order. Keeping
// both directions in one list keeps the untagged form (fields in order, no keys) in step.
class CStateFields {
public:
    CStateFields(CSerializer &serializer, bool reading) : serializer(serializer), reading(reading) {}

    bool untagged() const { return serializer.isUntagged(); }

    void flag(bool &value, uint32_t key) {
        if (reading)
            serializer.readBool(value, key);
        else
            serializer.writeBool(value, key);
    }
    void flag(uint8_t &value, uint32_t key) {
        bool on = value != 0;
        flag(on, key);
        value = on ? 1 : 0;
    }
    void number(int32_t &value, uint32_t key) {
        if (reading)
            serializer.readInt32(value, key);
        else
            serializer.writeInt32(value, key);
    }
    void number(uint32_t &value, uint32_t key) {
        int32_t signedValue = static_cast<int32_t>(value);
        number(signedValue, key);
        value = static_cast<uint32_t>(signedValue);
    }
    void text(std::string &value, uint32_t key) {
        if (reading)
            serializer.readString(value, key);
        else
            serializer.writeString(value, key);
    }
    template <class Strings> void strings(Strings &value, uint32_t key) {
        if (reading)
            savefields::readStrings(serializer, value, key);
        else
            savefields::writeStrings(serializer, value, key);
    }
    void object(ISerializable &value, uint32_t key) {
        if (reading)
            serializer.readObject(value, key);
        else
            serializer.writeObject(value, key);
    }
    template <class Objects> void objects(Objects &value, uint32_t key) {
        if (reading)
            savefields::readObjects(serializer, value, key);
        else
            savefields::writeObjects(serializer, value, key);
    }
    template <class Map> void objectMap(Map &value, uint32_t key) {
        if (reading)
            savefields::readObjectMap(serializer, value, key);
        else
            savefields::writeObjectMap(serializer, value, key);
    }
    template <class Map> void tweenListMap(Map &value, uint32_t key) {
        if (reading)
            savefields::readExtendedListMap(serializer, value, key);
        else
            savefields::writeExtendedListMap(serializer, value, key);
    }
    template <class Map> void objectListMap(Map &value, uint32_t key) {
        if (reading)
            savefields::readObjectListMap(serializer, value, key);
        else
            savefields::writeObjectListMap(serializer, value, key);
    }
    void glyphs(std::map<std::string, CVeltane::CGlyphInfo> &value, uint32_t key) {
        std::map<std::string, CSavedGlyph> saved;
        for (const auto &[name, info] : value)
            saved.emplace(name, CSavedGlyph(info));
        objectMap(saved, key);
        if (!reading)
            return;
        value.clear();
        for (const auto &[name, glyph] : saved)
            value[name] = glyph.info;
    }

    CSerializer &serializer;
    const bool reading;
};

// A name from a save or a scenario as these lines show it: whole, whatever bytes it holds.
std::string logged(const std::string &name) {
    return loggableText(name, getCharsetCode());
}

const char *const kNotReplayable = "ロードデータに再現できないタグ %s があるため、無視しました。";
const char *const kFromElsewhere =
    "%s: このセーブデータは別の環境で作られたか、作られた後に書き換えられています。";
const char *const kWrongKind = "%s: このファイル名で読み込めるのは%sだけのため、読み込みませんでした。";
const char *const kDamaged = "%s: セーブデータが壊れているか、対応していない形式のため、読み込みませんでした。";
const char *const kForeignTooLong =
    "%s: 別の環境のセーブデータは、展開すると上限の %llu バイトを超えるため、読み込みませんでした。";
const char *const kMarkedLoad =
    "%s: 別の環境のセーブデータから来たコードは、別の環境のセーブデータを読み込めないため、"
    "読み込みませんでした。";

// What the log calls the kind a role takes.
const char *kindNameOf(trust::SaveRole role) {
    switch (role) {
    case trust::SaveRole::Global:
        return "グローバルデータ";
    case trust::SaveRole::System:
        return "システムデータ";
    default:
        return "ゲームの状態";
    }
}

// Two blocks are the same position when line, name and attributes agree (not the file).
bool sameBlock(const CScriptBlock &a, const CScriptBlock &b) {
    return a.line == b.line && a.name == b.name && a.attributes == b.attributes;
}

// The interpreter's position and the frames of its calls.
std::vector<CVeltane::CCaret *> framesOf(CVeltane &v) {
    std::vector<CVeltane::CCaret *> frames;
    for (CVeltane::CCaret &frame : v.callStack)
        frames.push_back(&frame);
    frames.push_back(&v.caret);
    return frames;
}

// The script that a state's position or one of its calls stands in, when it lies in the save
// folder, where no script loads ("" when none does). Only those two fields are read, before the
// running game is touched: the frame would outlive the load, and the player's next save would
// write its name back, signed as the player's own.
std::string positionInSaveFolder(CVeltane &v, const SaveContainer &container) {
    // Frames read for where they stand, their queues read past.
    struct CPosition : CVeltane::CCaret {
        CPosition() { readsQueue = false; }
    };
    CSerializer reader;
    reader.attach(container.attachMode, container.stream);
    reader.skipObjectsBefore(3);
    CPosition caret;
    reader.readObject(caret, 3);
    std::deque<CPosition> frames;
    reader.skipObjectsBefore(4);
    savefields::readObjects(reader, frames, 4);
    frames.push_back(std::move(caret));
    for (const CVeltane::CCaret &frame : frames)
        if (!frame.fileName.empty() &&
            trust::mayRunAsScript(frame.fileName, v.scriptEncoding) == trust::ScriptVerdict::InSaveFolder)
            return frame.fileName;
    return std::string();
}

// What the log says when a save file could not be written.
std::string saveFailureMessage(const std::string &name, SaveFolderRefusal refusal) {
    const char *reason;
    switch (refusal) {
    case SaveFolderRefusal::LinkOutside:
        reason = "セーブフォルダの外を指すリンクがあるため、書き込みませんでした。";
        break;
    case SaveFolderRefusal::LinkInside:
        reason = "書き込み先にリンクがあるため、書き込みませんでした。";
        break;
    default:
        reason = "セーブデータを書き込めませんでした。";
        break;
    }
    return logged(name) + ": " + reason;
}

} // namespace

// ---- the game state ----

namespace {

// Rows 1 to 74 of the field list, then the shown message layers (64); the back log (31)
// follows in the caller. A foreign state's autosave mode, debug mode and level are read past,
// not taken.
void transferState(CVeltane &v, CSaveData &data, CStateFields &io, std::vector<std::string> &shownLayers,
                   bool foreign) {
    io.flag(v.autoModeAllowed, 1);
    io.flag(v.autoMode, 72);
    io.objectMap(v.autoModeIndicators, 19);
    io.flag(v.skipAllowed, 2);
    io.flag(v.commandSkip, 73);
    io.flag(v.controlSkip, 74);
    // Saved newest first; the interpreter keeps the newest last.
    std::vector<std::string> macros(v.macroFiles.rbegin(), v.macroFiles.rend());
    io.strings(macros, 36);
    if (io.reading) {
        v.macroFiles.clear();
        for (auto it = macros.rbegin(); it != macros.rend(); ++it) {
            // Names of the game's scripts only; none of the save folder, which would only fail at
            // every macro.
            switch (trust::mayRunAsScript(*it, v.scriptEncoding)) {
            case trust::ScriptVerdict::Runs:
                v.macroFiles.push_back(*it);
                break;
            case trust::ScriptVerdict::InSaveFolder:
                v.reportScriptInSaveFolder(*it, *it, foreign);
                break;
            case trust::ScriptVerdict::NotAGameName:
                break;
            }
        }
    }
    io.flag(v.readTrackingEnabled, 71);
    {
        // The blocks a foreign state queued are kept in the session's account as they are read.
        trust::CMarkedObjects queued(io.reading && foreign ? v.markedSpending : nullptr);
        io.object(v.caret, 3);
        io.objects(v.callStack, 4);
        if (queued.refused())
            v.reportObjectsOverBound(queued, nullptr);
    }
    io.flag(v.rightClickAllowed, 6);
    io.text(v.rightClickFile, 51);
    if (io.reading) {
        const trust::ScriptVerdict verdict = trust::mayRunAsScript(v.rightClickFile, v.scriptEncoding);
        if (verdict == trust::ScriptVerdict::InSaveFolder)
            v.reportScriptInSaveFolder(v.rightClickFile, v.rightClickFile, foreign);
        if (verdict != trust::ScriptVerdict::Runs)
            v.rightClickFile = "rclick.iet";
    }
    io.flag(v.inRightClick, 7);
    io.number(v.rightClickDepth, 8);
    // Settings of the engine itself: when it writes the player's "autosave.dat", what it logs.
    int32_t autosaveMode = v.autosaveMode;
    io.number(autosaveMode, 5);
    int32_t debugMode = v.debugMode, debugLevel = v.debugLevel;
    io.number(debugMode, 9);
    io.number(debugLevel, 39);
    if (!io.reading || !foreign) {
        v.autosaveMode = autosaveMode;
        v.debugMode = debugMode;
        v.debugLevel = debugLevel;
    }
    io.flag(v.autoModeStopByClick, 57);
    io.flag(v.autoModeStopByStop, 58);
    io.strings(v.autoModeSyncSounds, 35);
    io.flag(v.skipUnread, 68);
    io.text(v.avoidImage, 81);
    io.number(v.avoidWindowButton, 82);
    // Written only when marked work named the picture, so that other saves stay as they were.
    if (io.reading || v.avoidImageMarked || io.untagged())
        io.flag(v.avoidImageMarked, 86);
    if (io.reading && foreign)
        v.avoidImageMarked = true;
    io.text(v.currentMessageLayer, 11);
    io.strings(v.messageLayerStack, 12);
    if (v.defaultFont)
        io.object(*v.defaultFont, 63);
    io.tweenListMap(v.textTweensIn, 13);
    io.tweenListMap(v.textTweensOut, 14);
    io.tweenListMap(v.textTweensShow, 59);
    io.tweenListMap(v.textTweensHide, 60);
    io.flag(v.hideAllowed, 15);
    io.strings(v.hideLayers, 16);
    io.text(v.backLogMessageLayer, 62);
    io.flag(v.backLogWrite, 52);
    io.flag(v.backLogIncludeFont, 61);
    io.flag(v.backLogAllowed, 17);
    io.strings(v.backLogHideLayers, 37);
    io.objectMap(v.backLogLayers, 20);
    io.glyphs(v.glyphInfos, 18);
    io.number(v.cursorAutoHideMs, 79);
    io.objectMap(v.pushHandlers, 56);
    io.objectMap(v.pushRepeatHandlers, 78);
    uint32_t key = 40;
    for (CScriptBlock *handler :
         {&v.onAutoModeIn, &v.onAutoModeOut, &v.onCommandSkipIn, &v.onCommandSkipOut, &v.onControlSkipIn,
          &v.onControlSkipOut, &v.onHideIn, &v.onHideOut, &v.onBackLogIn, &v.onBackLogOut})
        io.object(*handler, key++);
    io.objectMap(v.windowButtonHandlers, 83);
    io.object(v.defaultWindowButtonHandler, 77);
    io.object(v.directionHandler, 33);
    io.text(v.onEnterFrame, 34);
    io.text(v.onClickWaitIn, 38);
    io.text(v.onClickWaitOut, 50);
    io.text(v.onSave, 69);
    io.text(v.onLoad, 70);
    io.text(v.onInputEvent, 84);
    io.text(v.onDebugSkipOut, 80);
    // Written only when a hook runs marked, so that other saves stay as they were.
    if (io.reading || v.markedHooks != 0 || io.untagged())
        io.number(v.markedHooks, 85);
    io.objectListMap(data.messageRecords, 24);
    io.objectListMap(data.pageFontStacks, 25);
    io.objectMap(data.pageProhibit, 66);
    io.objectMap(data.pendingProhibit, 67);
    io.objectMap(data.pageIndent, 75);
    io.objectMap(data.pendingIndent, 76);
    io.objectListMap(data.layerTags, 26);
    io.objectMap(data.soundEffectRecords, 53);
    io.flag(data.musicRecorded, 28);
    if (data.musicRecorded)
        io.object(data.musicRecord, 29);
    // A state without a key configuration comes back with the default bindings.
    if (io.reading)
        v.keyConfig = std::make_shared<CVeltane::CVeltaneKeyConfig>(v.input.get());
    io.object(*v.keyConfig, 65);
    io.object(*v.variables, 30);
    io.strings(shownLayers, 64);
}

} // namespace

void CSaveData::serializeState(CSerializer &serializer, bool withBackLog) {
    CVeltane &v = *owner;
    // Each caret carries a copy of the block at its position, which a restore compares with
    // the script to find positions that moved. The current caret is refreshed like the
    // others: after a return it still holds the block of the call it came back from.
    auto refresh = [&v](CVeltane::CCaret &caret) {
        const CLoadedScript *script = v.findScript(caret.fileName);
        if (script && caret.index >= 0 && static_cast<size_t>(caret.index) < script->blocks.size())
            caret.currentBlock = *script->blocks[static_cast<size_t>(caret.index)];
        else
            caret.currentBlock = CScriptBlock();
    };
    for (CVeltane::CCaret &caret : v.callStack)
        refresh(caret);
    refresh(v.caret);

    std::vector<std::string> shownLayers;
    for (const auto &[name, entry] : v.stage->getMessageLayers())
        if (entry.attached)
            shownLayers.push_back(name);
    CStateFields io(serializer, false);
    transferState(v, *this, io, shownLayers, false);
    if (withBackLog && v.backLog)
        io.object(*v.backLog, 31);
}

void CSaveData::restoreState(CSerializer &serializer, uint32_t fileVersion, bool foreign) {
    CVeltane &v = *owner;
    // What the restore makes itself (the stage made anew) is no one's marked work, whoever
    // asked for the load; the blocks it runs again are judged as they run.
    trust::CMarkedObjects restoring(nullptr);
    // A load is the last block its frame runs.
    v.loadEndsFrame = true;
    // 1. Back to the start state; the global variables and read marks stay.
    v.initialize(true);
    const CFontProperty startFont = *v.defaultFont;
    // 2-3. The fields. Every block of a foreign state (queued, handlers, records, the back
    // log's) comes in marked, and runs marked wherever it goes.
    serializer.setForeignData(foreign);
    std::vector<std::string> shownLayers;
    CStateFields io(serializer, true);
    transferState(v, *this, io, shownLayers, foreign);
    if (foreign)
        dropForeignHooks();
    // 4. The back log of the state, or an empty one.
    v.backLog = v.makeBackLog();
    io.object(*v.backLog, 31);
    if (foreign)
        confineForeignFileNames(startFont);
    keepRestoredObjects();

    // 5. Every script a caret stands in, so that the positions below refer to loaded scripts.
    // A save file whose position or call stands in a script of the save folder was refused
    // before it was read (positionInSaveFolder). Should damaged key tables have shown that
    // check other frames than these, such a frame loses its name here: the script would not
    // load, but the player's next save would write the name back as the player's own.
    for (CVeltane::CCaret *frame : framesOf(v)) {
        if (frame->fileName.empty() ||
            trust::mayRunAsScript(frame->fileName, v.scriptEncoding) != trust::ScriptVerdict::InSaveFolder)
            continue;
        v.reportScriptInSaveFolder(frame->fileName, frame->fileName, foreign);
        frame->fileName.clear();
        frame->index = 0;
        frame->queue.clear();
    }
    for (CVeltane::CCaret &caret : v.callStack)
        v.loadScript(caret.fileName, foreign);
    v.loadScript(v.caret.fileName, foreign);

    // 6. Positions whose block moved in an edited script.
    auto repair = [&v](CVeltane::CCaret &caret) {
        if (caret.currentBlock.line <= 0)
            return;
        const CLoadedScript *script = v.findScript(caret.fileName);
        const size_t count = script ? script->blocks.size() : 0;
        if (caret.index < 0 || static_cast<size_t>(caret.index) >= count) {
            v.log(1, "ロードデータの自己修復に失敗しました file:%s index:%d", caret.fileName.c_str(),
                  static_cast<int>(caret.index));
            return;
        }
        if (sameBlock(*script->blocks[static_cast<size_t>(caret.index)], caret.currentBlock))
            return;
        for (size_t j = 0; j < count; ++j) {
            if (!sameBlock(*script->blocks[j], caret.currentBlock))
                continue;
            v.log(1, "ロードデータを自己修復しました file:%s index:%d->%lu", caret.fileName.c_str(),
                  static_cast<int>(caret.index), static_cast<unsigned long>(j));
            caret.index = static_cast<int32_t>(j);
            return;
        }
        v.log(1, "ロードデータの自己修復に失敗しました file:%s index:%d", caret.fileName.c_str(),
              static_cast<int>(caret.index));
    };
    for (CVeltane::CCaret &caret : v.callStack)
        repair(caret);
    repair(v.caret);

    // 7. Replayed tags change no state while the restore runs.
    v.setStatus(CVeltane::STATUS_LOADING);
    // 8. The message layers that were shown as layers.
    for (const std::string &name : shownLayers)
        v.stage->activateMessageLayer(name, 1);
    // 9-11. The scene. Replayed layers are placed on the back page of the new root layer;
    // the restored picture is shown at once.
    replayRecords(fileVersion);
    v.stage->getRootLayer()->swapPages();
    // 12-13.
    v.restoreStatus();
    v.setAutoMode(false, false);
    v.setCommandSkip(false, false);
    v.setControlSkip(false);
}

namespace {

// Keeps each marked block of the list, leaving out those the account refuses.
template <typename Keep> void keepBlocks(std::vector<CScriptBlock> &blocks, Keep keep) {
    blocks.erase(
        std::remove_if(blocks.begin(), blocks.end(), [&](CScriptBlock &block) { return !keep(block); }),
        blocks.end());
}

// The same for the blocks of a map, one under each key; leaving one out empties its place (an
// empty block runs nothing) or, with erase, takes it out.
template <typename Map, typename Keep> void keepBlocksOf(Map &map, Keep keep) {
    for (auto entry = map.begin(); entry != map.end();)
        entry = keep(entry->second) ? std::next(entry) : map.erase(entry);
}

} // namespace

void CSaveData::keepRestoredObjects() {
    CVeltane &v = *owner;
    // Logged once for the load, naming the first block left out.
    trust::CMarkedObjects objects(nullptr);
    const auto record = [this](CScriptBlock &block) { return keepRecord(block); };
    const auto reaction = [&v](CScriptBlock &block) { return v.keepReaction(block); };
    for (auto *lists : {&layerTags, &messageRecords}) {
        for (auto entry = lists->begin(); entry != lists->end();) {
            keepBlocks(entry->second, record);
            entry = entry->second.empty() ? lists->erase(entry) : std::next(entry);
        }
    }
    for (auto *rules : {&pageProhibit, &pendingProhibit, &pageIndent, &pendingIndent, &soundEffectRecords})
        keepBlocksOf(*rules, record);
    if (musicRecorded && !keepRecord(musicRecord)) {
        musicRecorded = false;
        musicRecord = CScriptBlock();
    }
    for (auto *handlers : {&v.pushHandlers, &v.pushRepeatHandlers, &v.windowButtonHandlers})
        keepBlocksOf(*handlers, reaction);
    for (CScriptBlock *handler :
         {&v.onAutoModeIn, &v.onAutoModeOut, &v.onCommandSkipIn, &v.onCommandSkipOut, &v.onControlSkipIn,
          &v.onControlSkipOut, &v.onHideIn, &v.onHideOut, &v.onBackLogIn, &v.onBackLogOut,
          &v.defaultWindowButtonHandler, &v.directionHandler})
        if (!v.keepReaction(*handler))
            *handler = CScriptBlock();
    v.backLog->keepEntries();
    if (objects.refused())
        v.reportObjectsOverBound(objects, nullptr);
}

void CSaveData::dropForeignHooks() {
    CVeltane &v = *owner;
    // Hooks are called by name with the engine object; from a foreign save only functions
    // that the game's scripts wrote in Lua, and those run marked.
    for (const auto &[hook, label] : v.luaHooks()) {
        if (hook->empty())
            continue;
        if (v.lua->namesGameFunction(*hook)) {
            v.setHookMarked(*hook, true);
            continue;
        }
        v.reportRefusedFromElsewhere(std::string(label) + "=" + *hook);
        hook->clear();
    }
}

void CSaveData::confineForeignFileNames(const CFontProperty &fallback) {
    CVeltane &v = *owner;
    // Each name once, however many fonts and pages carry it.
    std::set<std::string> reported;
    const auto leaveOut = [&](const std::string &what) {
        if (reported.insert(what).second)
            v.reportOutsideNameFromElsewhere(what);
    };
    if (!trust::mayMarkedRead(v.avoidImage)) {
        leaveOut("avoid file=" + v.avoidImage);
        v.avoidImage.clear();
    }
    const auto confineFont = [&](CFontProperty &font) {
        if (!trust::mayMarkedRead(font.face)) {
            leaveOut("face=" + font.face);
            font.face = fallback.face;
        }
        if (!trust::mayMarkedRead(font.rubyFace)) {
            leaveOut("rubyface=" + font.rubyFace);
            font.rubyFace = fallback.rubyFace;
        }
    };
    if (v.defaultFont)
        confineFont(*v.defaultFont);
    for (auto &[name, stack] : pageFontStacks)
        for (CFontProperty &font : stack)
            confineFont(font);
    if (!v.backLog)
        return;
    for (CBackLog::FontStack &stack : v.backLog->getFontStacks())
        for (CFontProperty &font : stack)
            confineFont(font);
    // A page's font and voice blocks set their fonts as the page is shown, with no tag run.
    for (CBackLog::BlockList &blocks : v.backLog->getBlockLists())
        for (CScriptBlock &block : blocks)
            for (const char *attribute : {"face", "rubyface"}) {
                auto found = block.attributes.find(attribute);
                if (found == block.attributes.end() || trust::mayMarkedRead(found->second))
                    continue;
                leaveOut(std::string(attribute) + "=" + found->second);
                block.attributes.erase(found);
            }
}

void CSaveData::replay(const CScriptBlock &block) {
    if (block.name.empty())
        return;
    if (!isReplayableTag(block.name)) {
        owner->log(1, kNotReplayable, logged(block.name).c_str());
        return;
    }
    owner->dispatchTag(true, block);
}

void CSaveData::replayRecords(uint32_t fileVersion) {
    CVeltane &v = *owner;
    const std::string current = v.currentMessageLayer;
    auto makeCurrent = [&v](const std::string &name) {
        v.stage->activateMessageLayer(name, 0);
        v.currentMessageLayer = name;
    };
    // Each message layer starts its page with the font stack it had when the page began (a
    // layer without a saved stack keeps the one the reset gave it), styled by its top.
    for (const auto &[name, stack] : pageFontStacks) {
        v.fontStacks[name] = stack;
        if (stack.empty())
            continue;
        makeCurrent(name);
        if (CLinkableTextLayer *text = v.getCurrentMessageLayer())
            text->setProperty(stack.back());
    }
    // Then the line-breaking and indent rules in force when the page began.
    for (const std::map<std::string, CScriptBlock> *rules : {&pageProhibit, &pageIndent}) {
        const std::map<std::string, CScriptBlock> blocks = *rules;
        for (const auto &[name, block] : blocks) {
            makeCurrent(name);
            replay(block);
        }
    }
    // Message layers: each page is written again from its recorded tags.
    const std::map<std::string, std::vector<CScriptBlock>> pages = messageRecords;
    for (const auto &[name, blocks] : pages) {
        makeCurrent(name);
        // scein and sceout are not run again: the last of them says whether the page's text
        // ends hidden, which its hide tweens then show at once without animating.
        bool hidden = false;
        for (const CScriptBlock &block : blocks) {
            if (block.name == "scein" || block.name == "sceout")
                hidden = block.name == "sceout";
            else
                replay(block);
        }
        auto entry = v.stage->getMessageLayers().find(name);
        if (entry == v.stage->getMessageLayers().end() || !entry->second.layer)
            continue;
        CTextLayer &text = *entry->second.layer;
        const auto &tweens = hidden ? v.textTweensHide : v.textTweensShow;
        auto found = tweens.find(name);
        text.startTextTween(found == tweens.end() ? std::vector<CTextLayer::CTweenInfo>() : found->second,
                            false);
        if (hidden)
            text.stopTextTweens();
    }
    makeCurrent(current);
    v.variables->setEngineString("s.current_message_layer", current);

    // Layers of files from before colour multiplication had a neutral value read 0 as white.
    if (fileVersion < 1003) {
        for (auto &[name, blocks] : layerTags)
            for (CScriptBlock &block : blocks) {
                if (block.name != "lyprop" && block.name != "anime")
                    continue;
                auto color = block.attributes.find("colormultiply");
                if (color != block.attributes.end() && std::strtoul(color->second.c_str(), nullptr, 16) == 0)
                    color->second = "FFFFFF";
            }
    }
    // Every layer is created before any gets its other tags; names sort parents first.
    const LayerTagRecords layers = layerTags;
    auto creates = [](const CScriptBlock &block) {
        return block.name == "lyc" || block.name == "anime" || block.name == "video";
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &[name, blocks] : layers)
            for (const CScriptBlock &block : blocks)
                if (creates(block) == (pass == 0))
                    replay(block);

    // Glyph layers wait hidden for their click wait.
    for (const auto &[name, glyph] : v.glyphInfos)
        for (const std::string *layerName : {&glyph.lineLayer, &glyph.pageLayer})
            if (!layerName->empty())
                if (std::shared_ptr<CLayerSet> layer = v.stage->getRootLayer()->findChild(*layerName))
                    layer->setVisible(false);

    // Music and effects that loop.
    if (musicRecorded)
        replay(musicRecord);
    const std::map<std::string, CScriptBlock> effects = soundEffectRecords;
    for (const auto &[id, block] : effects)
        replay(block);
}

// ---- files ----

bool CSaveData::writeFile(CSerializer &serializer, uint8_t kind, uint32_t &sizeHint,
                          const std::string &name) {
    if (noSave)
        return true;
    SaveFolderRefusal failure = SaveFolderRefusal::Failed;
    if (!writeContainer(serializer, kind, sizeHint, name, failure))
        return false;
    tellWriteFailed(name, failure);
    return true;
}

void CSaveData::tellWriteFailed(const std::string &name, SaveFolderRefusal reason) {
    if (!owner || !saveTrust.mayTellFailedWrite(name))
        return;
    untold.push_back(trust::FailedSave{name, reason});
    if (toldTogether == 0)
        tellUntold();
}

CSaveData::CToldTogether::~CToldTogether() {
    if (--data.toldTogether == 0)
        data.tellUntold();
}

void CSaveData::tellUntold() {
    if (untold.empty())
        return;
    std::vector<trust::FailedSave> files;
    files.swap(untold);
    trust::tellSaveFailed(owner->getWindowId(), files, getCharsetCode());
}

bool CSaveData::writeContainer(CSerializer &serializer, uint8_t kind, uint32_t &sizeHint,
                               const std::string &name, SaveFolderRefusal &failure) {
    const int code = getCharsetCode();
    std::shared_ptr<CMemory> stream = serializer.finish();
    const size_t rawLength = stream ? static_cast<size_t>(stream->getSize()) : 0;
    // A marked block's save compresses its stream: work that a block may do only so much of.
    if (owner && !saveTrust.mayMarkedBlockWorkThrough(name, rawLength, owner->markedBlockCost)) {
        owner->reportTooCostlyFromElsewhere("[save file=" + name + "]");
        return true;
    }
    std::vector<uint8_t> container;
    if (encodeSaveContainer(kind, stream ? stream->getData() : nullptr, rawLength, container)) {
        if (owner)
            owner->log(1, "%s", saveFailureMessage(name, SaveFolderRefusal::Failed).c_str());
        return true;
    }
    // Signed before it goes to the writer, so that it loads as the player's own. Without a key
    // (or should signing fail) it is written as it is, and reads as foreign.
    saveTrust.signForName(container, name);
    // A marked block's save counts what it leaves on disk.
    if (!saveTrust.mayWriteBytes(name, container.size()))
        return true;
    // What stands in the way of the save (a link, a folder, a pipe) is set aside, and a foreign
    // file the player declined is kept, before anything goes over it.
    if (saveTrust.makeWayFor(name))
        return true;
    if (saveTrust.keepDeclinedFileBeside(osPathBelowSaveFolder(name, code)))
        return true;
    SaveFolderRefusal refusal = SaveFolderRefusal::Failed;
    const bool failed = writeFileBelowSaveFolder(
        name,
        [&](FILE *file) {
            if (writeHook)
                return writeHook(file, container.data(), container.size());
            return std::fwrite(container.data(), 1, container.size(), file) != container.size();
        },
        code, &refusal);
    if (failed) {
        // The player has to know that the game was not saved.
        if (owner)
            owner->log(1, "%s", saveFailureMessage(name, refusal).c_str());
        failure = refusal;
        return true;
    }
    while (sizeHint < rawLength) {
        if (sizeHint == 0 || sizeHint > UINT32_MAX / 2) {
            sizeHint = static_cast<uint32_t>(rawLength);
            break;
        }
        sizeHint *= 2;
    }
    return false;
}

void CSaveData::callHook(std::string &hook, const char *label, const std::string &file) {
    if (hook.empty())
        return;
    CLua::CMarkedRun marked(*owner->lua, owner->isHookMarked(hook));
    if (owner->lua->callFunction(hook, {{"file", file}})) {
        owner->log(1, "[Lua] %s %s: %s", label, hook.c_str(), owner->lua->errorText.c_str());
        hook.clear();
    }
}

void CSaveData::save(bool withBackLog, bool force, const std::string &slotFile) {
    CVeltane &v = *owner;
    // The player hears of the slot and the global files that failed in one notice.
    CToldTogether together(*this);
    if (slotFile.empty() && !force && !v.variables->globalDirty)
        return;
    if (!slotFile.empty()) {
        callHook(v.onSave, "onSave", slotFile);
        CSerializer serializer(static_cast<int32_t>(std::min<uint32_t>(slotSizeHint, INT32_MAX)));
        serializeState(serializer, withBackLog);
        // A marked save refused its bytes writes nothing at all.
        if (writeFile(serializer, SAVE_KIND_STATE, slotSizeHint, slotFile) && saveTrust.markedWriteRefused())
            return;
    }
    if (!force && !v.variables->globalDirty)
        return;
    writeGlobalFiles();
}

void CSaveData::writeGlobalFiles() {
    CVeltane &v = *owner;
    CSerializer global(static_cast<int32_t>(std::min<uint32_t>(globalSizeHint, INT32_MAX)));
    savefields::writeIndexSetMap(global, v.readMarks, 1);
    v.variables->writePrefixed(global, 2, "g.");
    writeFile(global, SAVE_KIND_GLOBAL, globalSizeHint, "saveg.dat");
    // Cleared whether or not the file could be written: a failing disk is not retried at
    // every click wait.
    v.variables->globalDirty = false;
    CSerializer system(static_cast<int32_t>(std::min<uint32_t>(systemSizeHint, INT32_MAX)));
    v.variables->writePrefixed(system, 1, "s.");
    writeFile(system, SAVE_KIND_SYSTEM, systemSizeHint, "system.dat");
}

void CSaveData::readVariablesOfPrefix(CSerializer &serializer, uint32_t key, const char *prefix,
                                      const std::string &file) {
    std::vector<std::string> dropped;
    owner->variables->readPrefixed(serializer, key, prefix, &dropped);
    for (const std::string &name : dropped)
        owner->log(1, "%s: 変数 %s は %s で始まらないため、読み込みませんでした。", logged(file).c_str(),
                   logged(name).c_str(), prefix);
}

void CSaveData::readGlobalSave(CSerializer &serializer, const std::string &file) {
    savefields::readIndexSetMap(serializer, owner->readMarks, 1);
    readVariablesOfPrefix(serializer, 2, "g.", file);
}

void CSaveData::readSystemSave(CSerializer &serializer, const std::string &file) {
    readVariablesOfPrefix(serializer, 1, "s.", file);
}

bool CSaveData::load(const std::string &file, bool saveGlobalFirst, bool marked) {
    if (saveGlobalFirst)
        save(false, true, std::string());
    std::vector<uint8_t> bytes;
    bool fromGameArchive = false;
    if (readFile(file, bytes, &fromGameArchive))
        return true;
    return loadContainer(file, bytes, fromGameArchive, marked);
}

bool CSaveData::admitContainer(const std::string &file, const std::vector<uint8_t> &bytes, bool fromGameArchive,
                               trust::SaveOrigin &origin) {
    CVeltane &v = *owner;
    // Refused before anything was read: the running game goes on as it was.
    if (bytes.size() < 8 || !hasSaveContainerMark(bytes.data(), bytes.size())) {
        v.log(1, kDamaged, logged(file).c_str());
        return true;
    }
    // A name takes only its own kind: a slot copied in as "saveg.dat" is no global save.
    const trust::SaveRole role = trust::saveRoleOfName(file);
    if (bytes[3] != saveKindOfRole(role)) {
        v.log(1, kWrongKind, logged(file).c_str(), kindNameOf(role));
        return true;
    }
    // Decided here, once, for everything the file brings, on the bytes as they are stored: a
    // file the player declines is never inflated.
    origin = saveTrust.originOf(file, bytes.data(), bytes.size(), fromGameArchive);
    return false;
}

bool CSaveData::decodeContainer(const std::string &file, const std::vector<uint8_t> &bytes, bool foreign,
                                SaveContainer &container) {
    // A save from elsewhere holds the engine for no more than a moment: what it inflates to is
    // bounded far below the container's own limit, before anything is inflated.
    const uint64_t limit = foreign ? trust::CMarkedSpending::kForeignSaveBytes : SAVE_MAX_STREAM_BYTES;
    const SaveContainerError error = decodeSaveContainer(bytes.data(), bytes.size(), container, limit);
    if (error == SaveContainerError::None)
        return false;
    if (error != SaveContainerError::NotAContainer)
        loadedVersion = static_cast<int32_t>(container.version);
    if (error == SaveContainerError::OverLimit)
        reportForeignStateTooLong(file);
    else
        owner->log(1, kDamaged, logged(file).c_str());
    return true;
}

bool CSaveData::refuseLongForeignState(const std::string &what, uint64_t bytes) {
    if (bytes <= trust::CMarkedSpending::kForeignSaveBytes)
        return false;
    reportForeignStateTooLong(what);
    return true;
}

void CSaveData::reportForeignStateTooLong(const std::string &what) {
    owner->log(1, kForeignTooLong, logged(what).c_str(),
               static_cast<unsigned long long>(trust::CMarkedSpending::kForeignSaveBytes));
}

void CSaveData::readContainer(const std::string &file, const SaveContainer &container, bool foreign) {
    CVeltane &v = *owner;
    // What an admitted file brings back is read by the engine, whoever asked for the load: a
    // marked load opens only the player's own and the game's files.
    CVeltaneVariables::CWriter engineReads(*v.variables, false);
    loadedVersion = static_cast<int32_t>(container.version);
    if (foreign)
        v.log(1, kFromElsewhere, logged(file).c_str());
    {
        CSerializer reader;
        reader.attach(container.attachMode, container.stream);
        switch (container.kind) {
        case SAVE_KIND_STATE:
            restoreState(reader, container.version, foreign);
            break;
        case SAVE_KIND_GLOBAL:
            readGlobalSave(reader, file);
            break;
        case SAVE_KIND_SYSTEM:
            readSystemSave(reader, file);
            break;
        default:
            break;
        }
    }
    callHook(v.onLoad, "onLoad", file);
}

bool CSaveData::loadContainer(const std::string &file, const std::vector<uint8_t> &bytes,
                              bool fromGameArchive, bool marked) {
    trust::SaveOrigin origin = trust::SaveOrigin::Foreign;
    if (admitContainer(file, bytes, fromGameArchive, origin))
        return true;
    // The player agreed to one foreign save, not to the ones it opens.
    if (marked && !trust::mayMarkedLoad(origin)) {
        owner->log(1, kMarkedLoad, logged(file).c_str());
        return true;
    }
    const bool foreign = origin == trust::SaveOrigin::Foreign;
    // A save from elsewhere can make the game act on this computer: the player decides.
    if (foreign && !trust::askToLoadForeign(owner->getWindowId(), {file}, getCharsetCode(), false)) {
        saveTrust.decline(file);
        return true;
    }
    SaveContainer container;
    if (decodeContainer(file, bytes, foreign, container))
        return true;
    if (container.kind == SAVE_KIND_STATE) {
        const std::string script = positionInSaveFolder(*owner, container);
        if (!script.empty()) {
            // As a damaged file: the running game goes on as it was.
            owner->log(1,
                       "%s: 実行位置がセーブフォルダのファイル %s "
                       "にあるため、このセーブデータは読み込みませんでした。",
                       logged(file).c_str(), logged(script).c_str());
            return true;
        }
    }
    readContainer(file, container, foreign);
    return false;
}

void CSaveData::loadGlobalFiles() {
    struct Entry {
        const char *name;
        std::vector<uint8_t> bytes;
        bool admitted = false;
        bool foreign = false;
    };
    Entry entries[] = {{"saveg.dat", {}}, {"system.dat", {}}};
    std::vector<std::string> foreignNames;
    for (Entry &entry : entries) {
        bool fromGameArchive = false;
        if (readFile(entry.name, entry.bytes, &fromGameArchive))
            continue;
        trust::SaveOrigin origin = trust::SaveOrigin::Foreign;
        entry.admitted = !admitContainer(entry.name, entry.bytes, fromGameArchive, origin);
        entry.foreign = origin == trust::SaveOrigin::Foreign;
        if (entry.admitted && entry.foreign)
            foreignNames.push_back(entry.name);
    }
    // One question for both files.
    const bool agreed = foreignNames.empty() || trust::askToLoadForeign(owner->getWindowId(), foreignNames, getCharsetCode(), true);
    for (Entry &entry : entries) {
        if (!entry.admitted)
            continue;
        if (entry.foreign && !agreed) {
            saveTrust.decline(entry.name);
            continue;
        }
        SaveContainer container;
        if (!decodeContainer(entry.name, entry.bytes, entry.foreign, container))
            readContainer(entry.name, container, entry.foreign);
    }
}

void CSaveData::CTrustLog::logTrust(int level, const char *format, va_list args) {
    if (owner)
        owner->logv(level, format, args);
}

} // namespace veltane
