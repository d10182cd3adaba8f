// Save data of the interpreter. This is a stand-in until the save-data subsystem is built:
// it writes and reads no files; callers see a game that has never been saved.
#pragma once
#include <string>

#include "resource/Serializer.h"

namespace veltane {

class CVeltane;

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
    // Empties the per-game replay records; there are none yet.
    virtual void clearRecords() {}

    int saveRequests = 0;
    int stateWrites = 0;
    int stateRestores = 0;
    bool lastForce = false;
    std::string lastSlotFile;

protected:
    CVeltane *owner;
};

} // namespace veltane
