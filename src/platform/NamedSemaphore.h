// Named counting semaphores between processes of one user, standing in for the auto-reset
// events of the debugging channel: post signals, tryWait takes one signal without waiting.
// Like shared memory, they are created for their owner only, and one that another user owns
// or that grants anyone else access is never opened. With the stand-in
// OutsideActions::openSharedObject set, none is created, opened or removed (see there).
#pragma once
#include <string>

namespace veltane {
namespace platform {

class NamedSemaphore {
public:
    NamedSemaphore() = default;
    // Closes; the semaphore itself stays until remove.
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore &) = delete;
    NamedSemaphore &operator=(const NamedSemaphore &) = delete;

    // Creates the semaphore name (see isSharedObjectName) with the count 0, or opens the one
    // that exists. True on failure, also when an existing one is not private to this user.
    bool create(const std::string &name);
    // Opens an existing semaphore. True on failure, also when it belongs to another user or
    // grants group or other access.
    bool open(const std::string &name);
    bool isOpen() const { return handle != nullptr; }

    // Adds one signal. True on failure.
    bool post();
    // Takes one signal when there is one: true when one was taken.
    bool tryWait();

    // Deletes the semaphore's name.
    static void remove(const std::string &name);
    // The file the system keeps the semaphore in ("/dev/shm/sem." and the name).
    static std::string filePath(const std::string &name);

private:
    bool openChecked(const std::string &name, bool create);

    void *handle = nullptr;
};

} // namespace platform
} // namespace veltane
