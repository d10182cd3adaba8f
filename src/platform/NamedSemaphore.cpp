// Named semaphores over POSIX sem_open, with the owner check on the file the system keeps
// each one in.
#include "platform/NamedSemaphore.h"
#include "platform/PlatformServices.h"
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cerrno>

namespace veltane {
namespace platform {

NamedSemaphore::~NamedSemaphore() {
    if (handle)
        sem_close(static_cast<sem_t *>(handle));
}

std::string NamedSemaphore::filePath(const std::string &name) {
    return "/dev/shm/sem." + name;
}

// Returns true on failure, and that includes a handle that is already open and a name that
// isSharedObjectName rejects.
bool NamedSemaphore::openChecked(const std::string &name, bool create) {
    if (handle || !isSharedObjectName(name))
        return true;
    if (const auto &standIn = getOutsideActions().openSharedObject) {
        standIn(name, create);
        return true;
    }
    checkRealOutsideAct(create ? "NamedSemaphore::create" : "NamedSemaphore::open");
    const std::string systemName = "/" + name;
    // O_CREAT without O_EXCL opens an existing semaphore too, and the mode 0600 and count 0 apply
    // only to a new one. That is why the file check below is still needed.
    sem_t *semaphore =
        create ? sem_open(systemName.c_str(), O_CREAT, 0600, 0u) : sem_open(systemName.c_str(), 0);
    if (semaphore == SEM_FAILED)
        return true;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in place of the file fails the regular-file
    // test and the semaphore is closed again.
    if (lstat(filePath(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !isPrivateToUser(info.st_uid, info.st_mode)) {
        sem_close(semaphore);
        return true;
    }
    handle = semaphore;
    return false;
}

bool NamedSemaphore::create(const std::string &name) {
    return openChecked(name, true);
}

bool NamedSemaphore::open(const std::string &name) {
    return openChecked(name, false);
}

bool NamedSemaphore::post() {
    // Without a handle, post reports failure.
    return !handle || sem_post(static_cast<sem_t *>(handle)) != 0;
}

bool NamedSemaphore::tryWait() {
    if (!handle)
        return false;
    int result;
    // A wait cut short by a signal is retried; any other failure, such as no signal being there,
    // returns false.
    do
        result = sem_trywait(static_cast<sem_t *>(handle));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void NamedSemaphore::remove(const std::string &name) {
    if (!isSharedObjectName(name) || getOutsideActions().openSharedObject)
        return;
    checkRealOutsideAct("NamedSemaphore::remove");
    // Unlinking removes only the name: handles already open keep working until they are closed.
    sem_unlink(("/" + name).c_str());
}

} // namespace platform
} // namespace veltane
