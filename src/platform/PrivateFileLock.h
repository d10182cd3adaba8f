// A lock beside a record of the player's (in the engine's data folder) that engines running at
// once take in turns while they read, change and write that record, so that none loses what
// another wrote meanwhile.
#pragma once
#include <string>

namespace veltane {
namespace platform {

class CPrivateFileLock {
public:
    CPrivateFileLock() = default;
    ~CPrivateFileLock();
    CPrivateFileLock(const CPrivateFileLock &) = delete;
    CPrivateFileLock &operator=(const CPrivateFileLock &) = delete;

    // Takes the lock of folder/name, waiting while another holds it: the file is made for the
    // owner alone when missing, and never opened through a link. Held until the object goes.
    // True on failure (a link or a folder at the name, a folder that cannot be written): nothing
    // is held then.
    bool take(const std::string &folder, const std::string &name);

private:
    int descriptor = -1;
};

} // namespace platform
} // namespace veltane
