// The lock beside a private record: flock on a file of its own, which each engine opens anew,
// so that two engines, or two threads of one, exclude each other.
#include "platform/PrivateFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltane {
namespace platform {

bool CPrivateFileLock::take(const std::string &folder, const std::string &name) {
    if (descriptor >= 0)
        return false;
    const std::string path = folder + "/" + name;
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return true;
    struct stat info {};
    int locked = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
    if (locked != 0) {
        ::close(fd);
        return true;
    }
    descriptor = fd;
    return false;
}

CPrivateFileLock::~CPrivateFileLock() {
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close(descriptor);
}

} // namespace platform
} // namespace veltane
