// Shared memory over POSIX shm_open and mmap, with the owner check on the open descriptor.
#include "platform/SharedMemory.h"
#include "platform/PlatformServices.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace veltane {
namespace platform {

bool isSharedObjectName(const std::string &name) {
    // "." and ".." are refused even though both are made only of allowed characters.
    if (name.empty() || name.size() > 200 || name == "." || name == "..")
        return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

bool isPrivateToUser(uint32_t ownerUid, uint32_t mode) {
    // The mask 077 covers every group and other permission bit, so mode 0600 passes while 0640 or
    // 0604 fails.
    return ownerUid == static_cast<uint32_t>(geteuid()) && (mode & 077) == 0;
}

SharedMemory::~SharedMemory() {
    if (bytes)
        munmap(bytes, byteCount);
}

bool SharedMemory::map(int descriptor, uint32_t length) {
    void *address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    ::close(descriptor);
    if (address == MAP_FAILED)
        return true;
    bytes = static_cast<uint8_t *>(address);
    byteCount = length;
    return false;
}

bool SharedMemory::create(const std::string &name, uint32_t size) {
    // An object that is already mapped is never remapped; the call fails instead.
    if (bytes || size == 0 || !isSharedObjectName(name))
        return true;
    if (const auto &standIn = getOutsideActions().openSharedObject) {
        standIn(name, true);
        return true;
    }
    checkRealOutsideAct("SharedMemory::create");
    // POSIX shared-memory names take a leading '/', so "audio" is opened as "/audio".
    const int descriptor = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return true;
    struct stat info {};
    bool failed = fstat(descriptor, &info) != 0 || !isPrivateToUser(info.st_uid, info.st_mode);
    // A block of size 0 is new or still empty and is grown to size; an existing block must hold at
    // least size bytes, and only the first size bytes are mapped (8192 existing, size 4096, maps
    // 4096).
    if (!failed && info.st_size == 0)
        failed = ftruncate(descriptor, static_cast<off_t>(size)) != 0;
    else if (!failed)
        failed = info.st_size < static_cast<off_t>(size);
    if (failed) {
        ::close(descriptor);
        return true;
    }
    return map(descriptor, size);
}

bool SharedMemory::open(const std::string &name) {
    if (bytes || !isSharedObjectName(name))
        return true;
    if (const auto &standIn = getOutsideActions().openSharedObject) {
        standIn(name, false);
        return true;
    }
    checkRealOutsideAct("SharedMemory::open");
    const int descriptor = shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (descriptor < 0)
        return true;
    // The check is made on the descriptor that is mapped, so the block cannot be swapped
    // between the check and the use.
    struct stat info {};
    // The length is kept as uint32_t, so a block larger than UINT32_MAX could not be mapped whole
    // and is refused.
    if (fstat(descriptor, &info) != 0 || !isPrivateToUser(info.st_uid, info.st_mode) || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > UINT32_MAX) {
        ::close(descriptor);
        return true;
    }
    return map(descriptor, static_cast<uint32_t>(info.st_size));
}

void SharedMemory::remove(const std::string &name) {
    if (!isSharedObjectName(name) || getOutsideActions().openSharedObject)
        return;
    checkRealOutsideAct("SharedMemory::remove");
    // The result of shm_unlink is ignored, so removing a name that does not exist does nothing.
    shm_unlink(("/" + name).c_str());
}

} // namespace platform
} // namespace veltane
