// Save data of the interpreter. INCOMPLETE: a stand-in until the save-data subsystem is built.
// It writes and reads no files (callers see a game that has never been saved); only the replay
// records (layer tags, music, sound effects and page blocks), which the tags keep up to date
// for restored games, are real.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "language/ScriptBlock.h"
#include "resource/Serializer.h"
#include "text/FontProperty.h"

namespace veltane {

class CVeltane;

// Per full layer name (byte-wise order), the layer tags that built the layer's present state,
// oldest first.
using LayerTagRecords = std::map<std::string, std::vector<CScriptBlock>>;

class CSaveData {
public:
    // Writes and reads text-tween descriptions (a CTextLayer::CTweenInfo pointer in the value)
    // as one nested object: a format mark (1), then the record's fields under keys 10 to 1.
    class CTweenInfoSerializer : public ISerializerExtension {
    public:
        bool write(CSerializer &serializer, const std::any &value) override;
        bool read(CSerializer &serializer, std::any &value) override;
    };

    // The first save data of the process registers the tween-description serializer with the
    // object stream; it stays registered for the life of the process.
    explicit CSaveData(CVeltane *owner);
    virtual ~CSaveData() = default;
    CSaveData(const CSaveData &) = delete;
    CSaveData &operator=(const CSaveData &) = delete;

    // Writes nothing yet; counts the requests so callers' decisions can be checked.
    virtual void save(bool first, bool force, const std::string &slotFile) {
        (void)first;
        lastForce = force;
        lastSlotFile = slotFile;
        ++saveRequests;
    }
    // Reads nothing yet: a missing file leaves the interpreter's defaults in place.
    virtual void load(const std::string &file, bool saveFirst) {
        (void)file;
        (void)saveFirst;
    }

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
    // The records of name become [block].
    virtual void resetLayerTags(const std::string &name, const CScriptBlock &block);
    // Drops the records of name.
    virtual void dropLayerTags(const std::string &name) { layerTags.erase(name); }
    // Moves the per-layer entries of every (from, to) pair (replacing those of to), with `id`
    // rewritten in every moved block. All entries are taken out before any is inserted, so the
    // moves may overlap. Names without records move nothing.
    virtual void moveLayerTags(const std::vector<std::pair<std::string, std::string>> &moves);

    // The whole engine state into and out of an object stream; nothing is kept yet.
    virtual void serializeState(CSerializer &serializer, bool withBackLog) {
        (void)serializer;
        (void)withBackLog;
        ++stateWrites;
    }
    virtual void restoreState(CSerializer &serializer) {
        (void)serializer;
        ++stateRestores;
    }
    // Brings a save file in step with its copy on a save server (save/RemoteSync.cpp): asks
    // the server for the time of its copy, then downloads it when it is newer than the local
    // file or uploads the local file when that is newer. file is a name below the save folder;
    // id and password go to the server and nowhere else. Returns "" on success or when nothing
    // was to do, else the message to report: the engine's own (in the process's character
    // set) or the server's.
    std::string syncWithServer(const std::string &file, const std::string &serverUrl, const std::string &appName,
                               const std::string &id, const std::string &password);

    // Empties the per-game replay records.
    virtual void clearRecords() {
        layerTags.clear();
        messageRecords.clear();
        soundEffectRecords.clear();
        musicRecorded = false;
        musicRecord = CScriptBlock();
        pageFontStacks.clear();
        pageProhibit.clear();
        pendingProhibit.clear();
        pageIndent.clear();
        pendingIndent.clear();
    }

    int saveRequests = 0;
    int stateWrites = 0;
    int stateRestores = 0;
    bool lastForce = false;
    std::string lastSlotFile;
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

protected:
    CVeltane *owner;
};

} // namespace veltane
