// The lock beside a private record: flock on a file of its own, which each engine opens anew,
// so that two engines, or two threads of one, exclude each other.
#include "platform/PrivateFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Clock.h"

namespace veltane {
namespace platform {

namespace {

// How often a held lock is tried again while waiting.
constexpr uint32_t kRetryMs = 10;

} // namespace

CPrivateFileLock::Result CPrivateFileLock::take(const std::string &folder, const std::string &name,
                                                uint32_t waitMs) {
    if (descriptor >= 0)
        return Result::Taken;
    const std::string path = folder + "/" + name;
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno == ELOOP ? Result::Link : errno == EISDIR ? Result::NotAFile : Result::NotMade;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Result::NotAFile;
    }
    // Tried at once, then again until the wait is over: the engine that holds it writes a small
    // file, so a lock held for longer is held by one that does not let go.
    const uint32_t start = getRealTimeMs();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            descriptor = fd;
            return Result::Taken;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || getRealTimeMs() - start >= waitMs) {
            ::close(fd);
            return error == EWOULDBLOCK ? Result::Held : Result::NotMade;
        }
        sleepMs(kRetryMs);
    }
}

CPrivateFileLock::~CPrivateFileLock() {
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close(descriptor);
}

} // namespace platform
} // namespace veltane
