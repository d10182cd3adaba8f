// A lock beside a record of the player's (in the engine's data folder) that engines running at
// once take in turns while they read, change and write that record, so that none loses what
// another wrote meanwhile.
#pragma once
#include <cstdint>
#include <string>

namespace veltane {
namespace platform {

class CPrivateFileLock {
public:
    CPrivateFileLock() = default;
    ~CPrivateFileLock();
    CPrivateFileLock(const CPrivateFileLock &) = delete;
    CPrivateFileLock &operator=(const CPrivateFileLock &) = delete;

    enum class Result {
        Taken,    // held until the object goes
        Held,     // another held it for all of the wait
        NotAFile, // a folder, a pipe or a device stands at the name
        Link,     // a symbolic link stands at the name (never followed)
        NotMade,  // the file cannot be opened or made (a folder that cannot be written)
    };
    // Takes the lock of folder/name, waiting at most waitMs (real time) while another holds it:
    // the file is made for the owner alone when missing, and never opened through a link.
    // Anything but Taken holds nothing.
    Result take(const std::string &folder, const std::string &name, uint32_t waitMs);

private:
    int descriptor = -1;
};

} // namespace platform
} // namespace veltane
