// The interpreter's save data: slot saves of the whole game state, the global save
// "saveg.dat" (read marks and "g." variables) and the system save "system.dat" ("s."
// variables), all in the container of SaveContainer.h below the save folder, and the replay
// records from which a restored game rebuilds its scene: the tags that built each layer, the
// message tags of the current page, the looping music and effects.
//
// The operations that reach into the interpreter (save, load, serializeState, restoreState)
// are defined in save/tags/GameState.cpp.
#pragma once
#include <any>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "language/ScriptBlock.h"
#include "resource/SaveFolder.h"
#include "resource/Serializer.h"
#include "save/SaveContainer.h"
#include "text/FontProperty.h"
#include "trust/SaveFailureNotice.h"
#include "trust/SaveTrust.h"

namespace veltane {

class CVeltane;

// The entry of every (from, to) pair moves to `to`, which afterwards holds what `from` held
// (or nothing): a renamed layer takes its state along and replaces what was at its new name.
// Every entry is taken out before any is put back, so that one move never lands on an entry
// still waiting to move.
template <class Map>
void moveMapEntries(Map &map, const std::vector<std::pair<std::string, std::string>> &moves) {
    std::vector<std::pair<std::string, typename Map::mapped_type>> taken;
    for (const auto &[from, to] : moves) {
        auto it = map.find(from);
        if (it == map.end())
            continue;
        taken.emplace_back(to, std::move(it->second));
        map.erase(it);
    }
    for (const auto &move : moves)
        map.erase(move.second);
    for (auto &[to, value] : taken)
        map[to] = std::move(value);
}

// Per full layer name (byte-wise order), the layer tags that built the layer's present state,
// oldest first.
using LayerTagRecords = std::map<std::string, std::vector<CScriptBlock>>;

class CSaveData {
public:
    // Writes and reads a text tween's description (a CTextLayer::CTweenInfo pointer in the
    // value) into the object the caller opened: a format mark (1), then the fields under keys
    // 9 to 1. Without the mark the difference is read in the older integer form.
    class CTweenInfoSerializer : public ISerializerExtension {
    public:
        bool write(CSerializer &serializer, const std::any &value) override;
        bool read(CSerializer &serializer, std::any &value) override;
    };

    // Reads "ini.NoSave" once: while it is set nothing is ever written. The first save data of
    // the process registers the tween-description serializer, for the life of the process.
    // markedSpending is the foreign session's account, in which the records of marked blocks
    // are kept while they live (null: none are counted).
    explicit CSaveData(CVeltane *owner, std::shared_ptr<trust::CMarkedSpending> markedSpending = nullptr);
    virtual ~CSaveData();
    CSaveData(const CSaveData &) = delete;
    CSaveData &operator=(const CSaveData &) = delete;

    // With a file name, writes a slot save of the game state under that name (the onSave hook
    // first); then, when forced or when a "g." variable changed since the last write,
    // "saveg.dat" and "system.dat". withBackLog puts the back log into the slot save. A marked
    // block's slot refused its bytes ends the save: nothing is written.
    virtual void save(bool withBackLog, bool force, const std::string &slotFile);
    // Reads a container file below the save folder (then from the archives) and hands it to
    // loadContainer (marked: asked by marked code). saveGlobalFirst writes the global and
    // system saves before reading. False on success; true when the file is missing, has a bad
    // name or is refused, and then nothing has changed.
    virtual bool load(const std::string &file, bool saveGlobalFirst, bool marked = false);
    // Reads the bytes of a container file of that name. Who wrote it is judged on the stored
    // bytes before anything is inflated (trust::CSaveTrust::originOf): the player's own, or
    // the game's (from its archive), loads as it was saved; a foreign one loads only when the
    // player agrees (trust::askToLoadForeign), then marked as such (logged once), and never
    // when marked code asks for it (trust::mayMarkedLoad: refused without a question, logged).
    // A container of another kind than the name's role takes is refused. Then the reader of
    // its kind, then the onLoad hook. False on success, true when the container is refused
    // (nothing has changed). fromGameArchive: the bytes are an entry of the game's archive.
    bool loadContainer(const std::string &file, const std::vector<uint8_t> &bytes,
                       bool fromGameArchive = false, bool marked = false);
    // The start-up read of "saveg.dat" and "system.dat": one question for the foreign ones
    // among them; those the player declines are not read, and are kept beside
    // (trust::CSaveTrust::keepDeclinedFileBeside) before anything is first written over them.
    void loadGlobalFiles();

    // A game state from elsewhere that comes in whole (what loadFromMemory hands back unsigned,
    // or marked code hands over), named what in the log: refused, logged, when it is longer
    // than a foreign save may inflate to (trust::CMarkedSpending::kForeignSaveBytes). True when
    // it is refused.
    bool refuseLongForeignState(const std::string &what, uint64_t bytes);

    // The trust of this game in its saves: key, identity, who wrote a file, what a marked
    // block may write, the declined files.
    trust::CSaveTrust &trust() { return saveTrust; }

    // The whole game state into an object stream (tagged or untagged), and back. Restoring
    // resets the interpreter, reads the state, repairs script positions that moved since the
    // state was written and replays the records. fileVersion is the container version the
    // stream came from (in-memory snapshots are of the current version). A foreign state's
    // blocks all come in marked foreign, its autosave mode, debug mode and level are not taken
    // and its Lua hooks must name functions the game's scripts wrote in Lua.
    virtual void serializeState(CSerializer &serializer, bool withBackLog);
    virtual void restoreState(CSerializer &serializer, uint32_t fileVersion = SAVE_VERSION,
                              bool foreign = false);

    // Finishes the serializer and writes it as a container of kind under name, below the save
    // folder (temporary file, then rename). Afterwards the size hint is at least the stream's
    // length. Nothing is written under "ini.NoSave". A file that is not written (a name that
    // would leave the save folder, a symbolic link on its way, a full or failing disk, a
    // marked block's write past what the foreign session may leave on disk:
    // trust::CSaveTrust::mayWriteBytes) is logged at level 1 with the reason, told to the
    // player (tellWriteFailed), and true is returned.
    bool writeFile(CSerializer &serializer, uint8_t kind, uint32_t &sizeHint, const std::string &name);
    // Tells the player that the write of name below the save folder failed, and why (the
    // engine's notice, trust/SaveFailureNotice.h), when the trust allows it: once for each name
    // in the running game, and never for what a marked block writes
    // (trust::CSaveTrust::mayTellFailedWrite). Every writer of the game's own files calls it.
    // While a CToldTogether lives the notice waits for it.
    void tellWriteFailed(const std::string &name, SaveFolderRefusal reason);
    // The bytes of a save file: name joined to the save folder, else an archive entry
    // (fromGameArchive then set). True when it is missing, too large or its name could leave
    // the save folder.
    bool readFile(const std::string &name, std::vector<uint8_t> &bytes, bool *fromGameArchive = nullptr) const;

    // ---- Records ----
    // A record of a marked block (or one a marked block added to) is an object of marked work:
    // kept in the foreign session's account at its cost (trust::keepBlock) while it lives, and
    // given back when it goes. Past the bound it is not kept: a new record is not made and a
    // grown one stays as it was (the refusal is remembered for the log by the scope open on
    // this thread, trust::CMarkedObjects); the methods below that make or grow records say so
    // by returning false.
    // Keeps record (one of this object's) at its present size; false when the account refuses.
    bool keepRecord(CScriptBlock &record);

    // Records block under its `id` (nothing without one). The newest record of the same tag
    // name whose attributes named in keys equal the block's takes over the block's attributes;
    // without such a record a copy is appended when append is set.
    virtual void recordLayerTag(const CScriptBlock &block, const std::vector<std::string> &keys, bool append);
    // recordLayerTag without keys, appending: one record per tag name gathers every attribute.
    virtual void mergeLayerTag(const CScriptBlock &block) { recordLayerTag(block, {}, true); }
    // Removes the newest record of name with that tag name whose attributes include every pair
    // of match; with all set, every such record.
    virtual void removeLayerTag(const std::string &name, const std::string &tagName,
                                const AttributeMap &match, bool all);
    // Appends a copy of block to the records of its `id` (nothing without one).
    virtual void appendLayerTag(const CScriptBlock &block);
    // Appends a copy of block to the records of the page of message layer name.
    void addMessageRecord(const std::string &name, const CScriptBlock &block);
    // The page's pending line-breaking (prohibit) or indent rule of message layer name.
    void setPendingRule(std::map<std::string, CScriptBlock> &rules, const std::string &name,
                        const CScriptBlock &block);
    // The looping music's record, or an effect channel's (an empty block of the tag's mark
    // when it does not loop), and an attribute (gain, pan) that a later tag (marked or not)
    // sets in one (an effect channel without a record gets an empty one).
    void recordMusic(const CScriptBlock &block);
    void recordSoundEffect(const std::string &channel, const CScriptBlock &block, bool loops);
    bool setRecordAttribute(CScriptBlock &record, const std::string &name, const std::string &value,
                            bool marked);
    void setSoundEffectAttribute(const std::string &channel, const std::string &name,
                                 const std::string &value, bool marked);
    // The records of name become [block].
    virtual void resetLayerTags(const std::string &name, const CScriptBlock &block);
    // Drops the records of name.
    virtual void dropLayerTags(const std::string &name) { layerTags.erase(name); }
    // Moves the entries of every (from, to) pair to `to` in each per-layer map (message
    // records, the page's font stack, prohibit and indent blocks) and, when `from` has layer
    // tag records, those too, with `id` rewritten in every moved layer tag; `to` then holds
    // only what `from` held. All entries are taken out before any is inserted, so the moves
    // may overlap. The caller passes the names that have layer tag records and the message
    // windows that move.
    virtual void moveLayerTags(const std::vector<std::pair<std::string, std::string>> &moves);
    // For every (from, to) pair of message windows that move, the records of the tags that
    // named the window "~from" (lyprop, lytween) move to "~to" with `id` rewritten; "~to" then
    // holds only what "~from" held.
    virtual void moveMessageWindowTags(const std::vector<std::pair<std::string, std::string>> &moves);
    // Drops all that is kept for the message window name: its page records, the font stack,
    // prohibit and indent blocks of its page, and the records of tags that named it "~name".
    virtual void dropMessageWindow(const std::string &name);
    // Empties every replay record (start, reset and restore).
    virtual void clearRecords();

    // The tag names that recording produces, the only ones a restore dispatches.
    static bool isReplayableTag(const std::string &name);
    // Brings a save file in step with its copy on a save server (save/RemoteSync.cpp): asks
    // the server for the time of its copy, then downloads it when it is newer than the local
    // file or uploads the local file when that is newer. file is a name below the save folder;
    // id and password go to the server and nowhere else. Returns "" on success or when nothing
    // was to do, else the message to report: the engine's own (in the process's character
    // set) or the server's.
    std::string syncWithServer(const std::string &file, const std::string &serverUrl,
                               const std::string &appName, const std::string &id,
                               const std::string &password);

    LayerTagRecords layerTags;
    // Per effect channel, its last looping seplay block (or an empty block), with the gain and
    // pan of later sefade and sepan tags.
    std::map<std::string, CScriptBlock> soundEffectRecords;
    // Whether looping music is recorded, and its block with the gain and pan of later tags.
    bool musicRecorded = false;
    CScriptBlock musicRecord;
    // Per message-layer name: the message tags of its current page, in order; its font stack
    // as the page began; the prohibit block in force when the page began and the one given
    // during the page; the same for the last indent or wordparts block.
    std::map<std::string, std::vector<CScriptBlock>> messageRecords;
    std::map<std::string, std::deque<CFontProperty>> pageFontStacks;
    std::map<std::string, CScriptBlock> pageProhibit;
    std::map<std::string, CScriptBlock> pendingProhibit;
    std::map<std::string, CScriptBlock> pageIndent;
    std::map<std::string, CScriptBlock> pendingIndent;

    // "ini.NoSave" at construction.
    bool noSave = false;
    // First-chunk sizes of the serializers of each kind: doubled until the last stream of the
    // kind fits, so that the next one is written into one chunk.
    uint32_t slotSizeHint = 20480;
    uint32_t globalSizeHint = 2048;
    uint32_t systemSizeHint = 10240;
    // The version of the last file accepted as a container (0 before any).
    int32_t loadedVersion = 0;
    // Writes the container bytes into the open temporary file; true on failure. Empty: a plain
    // write. Tests put a failing writer here.
    std::function<bool(FILE *file, const uint8_t *data, size_t size)> writeHook;

protected:
    // "saveg.dat" keeps read marks and "g." variables, "system.dat" "s." variables, whoever
    // wrote them: other names are dropped, each with a warning naming file.
    void readGlobalSave(CSerializer &serializer, const std::string &file);
    void readSystemSave(CSerializer &serializer, const std::string &file);
    void readVariablesOfPrefix(CSerializer &serializer, uint32_t key, const char *prefix,
                               const std::string &file);
    // "saveg.dat" (clearing the change flag of the "g." variables) and "system.dat".
    void writeGlobalFiles();
    // writeFile's work, without the notice: true when nothing was written, with the reason in
    // failure when the disk or the way refused the write.
    bool writeContainer(CSerializer &serializer, uint8_t kind, uint32_t &sizeHint, const std::string &name,
                        SaveFolderRefusal &failure);
    // Replays the records, message layers first, then the layers, music and effects.
    void replayRecords(uint32_t fileVersion);
    // Dispatches a copy of block with the replay flag, when its tag is one recording makes.
    virtual void replay(const CScriptBlock &block);
    // Checks a container's head and its kind against the name's role (each refusal logged),
    // and says who wrote it; nothing is inflated. True when it is refused.
    bool admitContainer(const std::string &file, const std::vector<uint8_t> &bytes, bool fromGameArchive,
                        trust::SaveOrigin &origin);
    // Inflates an admitted container (a damaged one logged); a foreign one that would inflate
    // past trust::CMarkedSpending::kForeignSaveBytes is refused from its header, logged. True
    // when it is refused.
    bool decodeContainer(const std::string &file, const std::vector<uint8_t> &bytes, bool foreign,
                         SaveContainer &container);
    void reportForeignStateTooLong(const std::string &what);
    // After a restore: keeps the marked blocks it read (the records, the reactions and the back
    // log's entries; those of a foreign state, and those an earlier foreign session left in
    // the player's own) in the foreign session's account, leaving out those it refuses.
    void keepRestoredObjects();
    // Reads a decoded container into the game (foreign: marked), then the onLoad hook.
    void readContainer(const std::string &file, const SaveContainer &container, bool foreign);
    // Calls the Lua hook onSave or onLoad with "file"; a failing hook is logged and dropped.
    void callHook(std::string &hook, const char *label, const std::string &file);
    // Clears, with the warning, each Lua hook of a foreign state that names no function the
    // game's scripts wrote in Lua.
    void dropForeignHooks();
    // Leaves out, with a warning, each file name of a foreign state that a marked block may not
    // read (trust::mayMarkedRead) and that no tag will judge when it is used: the avoid
    // picture, and the font faces of the default font, of the pages' font stacks and of the
    // back log's fonts and blocks. A font's face falls back to the one of fallback.
    void confineForeignFileNames(const CFontProperty &fallback);

    CVeltane *owner;
    std::shared_ptr<trust::CMarkedSpending> markedSpending;
    // Logs the trust module's lines into the owner's log.
    class CTrustLog : public trust::ITrustLog {
    public:
        explicit CTrustLog(CVeltane *owner) : owner(owner) {}
        void logTrust(int level, const char *format, va_list args) override;

    private:
        CVeltane *owner;
    };
    CTrustLog trustLog;
    trust::CSaveTrust saveTrust;
    // While one lives, the failed writes tellWriteFailed is told of wait; the outermost tells
    // them in one notice as it goes (a save's slot and its global files in one box).
    class CToldTogether {
    public:
        explicit CToldTogether(CSaveData &data) : data(data) { ++data.toldTogether; }
        ~CToldTogether();
        CToldTogether(const CToldTogether &) = delete;
        CToldTogether &operator=(const CToldTogether &) = delete;

    private:
        CSaveData &data;
    };
    // Tells the failed writes waiting (untold) in one notice.
    void tellUntold();
    // The failed writes waiting for the outermost CToldTogether, and how many are open.
    std::vector<trust::FailedSave> untold;
    int toldTogether = 0;
};

} // namespace veltane
