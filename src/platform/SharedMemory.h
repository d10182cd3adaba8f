// Named shared memory between processes of one user: a block in the system's shared-memory
// folder, mapped whole into this process. Blocks are created readable and writable by their
// owner only, and a block that another user owns or that grants anyone else access is never
// opened, so no other account can read or write what passes through it. With the stand-in
// OutsideActions::openSharedObject set, none is created, opened or removed (see there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltane {
namespace platform {

class SharedMemory {
public:
    SharedMemory() = default;
    // Unmaps and closes; the block itself stays until remove.
    ~SharedMemory();
    SharedMemory(const SharedMemory &) = delete;
    SharedMemory &operator=(const SharedMemory &) = delete;

    // Creates the block name (letters, digits, '_', '-' and '.'; no '/') of size bytes, or
    // opens the one that exists, and maps it. True on failure, also when an existing block is
    // not private to this user or is smaller than size.
    bool create(const std::string &name, uint32_t size);
    // Opens an existing block and maps it whole. True on failure, also when the block belongs
    // to another user, grants group or other access, or is empty or larger than 4 GiB.
    bool open(const std::string &name);

    uint8_t *data() const { return bytes; }
    uint32_t size() const { return byteCount; }
    bool isOpen() const { return bytes != nullptr; }

    // Deletes the block's name (mappings that exist stay usable).
    static void remove(const std::string &name);

private:
    bool map(int descriptor, uint32_t length);

    uint8_t *bytes = nullptr;
    uint32_t byteCount = 0;
};

// Whether a name can name a shared object (shared memory or a semaphore): 1 to 200 bytes of
// letters, digits, '_', '-' and '.', not "." or "..".
bool isSharedObjectName(const std::string &name);

// Whether a file's owner and mode make it private to this process's user: owned by the
// effective user, with no group or other permission bits.
bool isPrivateToUser(uint32_t ownerUid, uint32_t mode);

} // namespace platform
} // namespace veltane
