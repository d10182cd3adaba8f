// Save data of the interpreter. INCOMPLETE: a stand-in until the save-data subsystem is built.
// It writes and reads no files (callers see a game that has never been saved); only the replay
// records (layer tags, music, sound effects and page blocks), which the tags keep up to date
// for restored games, are real.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "language/ScriptBlock.h"
#include "resource/Serializer.h"

namespace veltane {

class CVeltane;

// Per full layer name (byte-wise order), the layer tags that built the layer's present state,
// oldest first.
using LayerTagRecords = std::map<std::string, std::vector<CScriptBlock>>;

class CSaveData {
public:
    explicit CSaveData(CVeltane *owner) : owner(owner) {}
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
    // Empties the per-game replay records.
    virtual void clearRecords() {
        layerTags.clear();
        messageRecords.clear();
        soundEffectRecords.clear();
        musicRecorded = false;
        musicRecord = CScriptBlock();
    }

    int saveRequests = 0;
    int stateWrites = 0;
    int stateRestores = 0;
    bool lastForce = false;
    std::string lastSlotFile;
    LayerTagRecords layerTags;
    // Per message-layer name, the blocks recorded since its page began.
    std::map<std::string, std::vector<CScriptBlock>> messageRecords;
    // Per effect channel, its last looping seplay block (or an empty block), with the gain and
    // pan of later sefade and sepan tags.
    std::map<std::string, CScriptBlock> soundEffectRecords;
    // Whether looping music is recorded, and its block with the gain and pan of later tags.
    bool musicRecorded = false;
    CScriptBlock musicRecord;

protected:
    CVeltane *owner;
};

} // namespace veltane
