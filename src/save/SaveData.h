// Save data of the interpreter. This is a stand-in until the save-data subsystem is built:
// it writes and reads no files; callers see a game that has never been saved.
#pragma once
#include <string>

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
        (void)force;
        (void)slotFile;
        ++saveRequests;
    }
    // Reads nothing yet: a missing file leaves the interpreter's defaults in place.
    virtual void load(const std::string &file, bool saveFirst) {
        (void)file;
        (void)saveFirst;
    }

    int saveRequests = 0;

protected:
    CVeltane *owner;
};

} // namespace veltane
