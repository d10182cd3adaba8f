// The installation key's file: found, read, or made once and published whole.
#include "platform/InstallationKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/PlatformServices.h"
#include "platform/PrivateFile.h"

namespace veltane {
namespace platform {

const char *const INSTALLATION_KEY_FILE = "installation.key";

namespace {

std::mutex &folderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Function-local, so that a test program may set it while its statics are made.
std::string &folderOverride() {
    static std::string folder;
    return folder;
}

std::mutex &hookMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<bool(InstallationKeyStep, const std::string &)> &stepHook() {
    static std::function<bool(InstallationKeyStep, const std::string &)> hook;
    return hook;
}

bool beforeStep(InstallationKeyStep step, const std::string &path) {
    std::function<bool(InstallationKeyStep, const std::string &)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = stepHook();
    }
    return hook && hook(step, path);
}

std::string environmentOr(const char *name, const std::string &fallback) {
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// Makes folder and its missing parents, each new one for the owner alone. True on failure.
bool makeFolders(const std::string &folder) {
    if (folder.empty())
        return true;
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return true;
        if (end == std::string::npos)
            break;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

bool writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return false;
}

InstallationKeyResult readKey(const std::string &path, InstallationKey &key) {
    // A FIFO in the key's place cannot hold the engine at open; a link is not followed: whoever
    // may put one there would choose the key, or (dangling) turn signing off unseen.
    int fd = -1;
    struct stat info {};
    switch (openPrivateFile(path, fd, info)) {
    case PrivateFileResult::Read:
        break;
    case PrivateFileResult::Missing:
        return InstallationKeyResult::Missing;
    case PrivateFileResult::Link:
        return InstallationKeyResult::Link;
    default:
        return InstallationKeyResult::Unreadable;
    }
    InstallationKeyResult result = InstallationKeyResult::Read;
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(INSTALLATION_KEY_BYTES)) {
        result = InstallationKeyResult::WrongSize;
    } else if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
        // A key that others could read proves nothing: whoever read it could sign as well.
        result = InstallationKeyResult::NotPrivate;
    } else {
        InstallationKey read{};
        if (readExactly(fd, read.data(), read.size()))
            result = InstallationKeyResult::Unreadable;
        else
            key = read;
    }
    ::close(fd);
    return result;
}

void syncFolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A new file of exactly the key's bytes, for the owner alone; -1 when it cannot be made
// (EEXIST in errno when the name is taken).
int createKeyFile(const std::string &path, const InstallationKey &key) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (writeAll(fd, key.data(), key.size()) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error == EEXIST ? EIO : error;
        return -1;
    }
    return fd;
}

InstallationKeyResult makeKey(const std::string &folder, const std::string &path, InstallationKey &key) {
    if (makeFolders(folder))
        return InstallationKeyResult::NotMade;
    InstallationKey made{};
    if (fillRandomBytes(made.data(), made.size()))
        return InstallationKeyResult::NotMade;
    // Written whole under a name of its own first: an engine that finds the key's name finds a
    // whole key, never one that another engine is still writing.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        uint32_t tag = 0;
        if (fillRandomBytes(&tag, sizeof tag))
            return InstallationKeyResult::NotMade;
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".tmp%ld-%08x", static_cast<long>(::getpid()), tag);
        temporary = path + suffix;
        beforeStep(InstallationKeyStep::CreateTemporary, temporary);
        fd = createKeyFile(temporary, made);
        if (fd < 0 && errno != EEXIST)
            return InstallationKeyResult::NotMade;
    }
    if (fd < 0)
        return InstallationKeyResult::NotMade;
    ::close(fd);
    int linked = -1;
    int linkError = EPERM;
    if (!beforeStep(InstallationKeyStep::Link, path)) {
        linked = ::link(temporary.c_str(), path.c_str());
        linkError = errno;
    }
    ::unlink(temporary.c_str());
    if (linked != 0 && linkError != EEXIST) {
        // A file system without hard links: the key's own name, made exclusively.
        beforeStep(InstallationKeyStep::CreateKey, path);
        fd = createKeyFile(path, made);
        if (fd < 0)
            return errno == EEXIST ? readKey(path, key) : InstallationKeyResult::NotMade;
        ::close(fd);
    } else if (linked != 0) {
        // Another engine was first: its key is the key.
        const InstallationKeyResult theirs = readKey(path, key);
        return theirs == InstallationKeyResult::Read ? InstallationKeyResult::Made : theirs;
    }
    syncFolder(folder);
    key = made;
    return InstallationKeyResult::Made;
}

} // namespace

std::string getEngineDataFolder() {
    {
        std::lock_guard<std::mutex> lock(folderMutex());
        if (!folderOverride().empty())
            return folderOverride();
    }
    const std::string home = environmentOr("HOME", "/");
    return environmentOr("XDG_DATA_HOME", home + "/.local/share") + "/veltane";
}

std::string setEngineDataFolder(const std::string &folder) {
    std::lock_guard<std::mutex> lock(folderMutex());
    std::string previous = folderOverride();
    folderOverride() = folder;
    return previous;
}

void setInstallationKeyStepHook(std::function<bool(InstallationKeyStep step, const std::string &path)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    stepHook() = std::move(hook);
}

InstallationKeyResult loadInstallationKey(const std::string &folder, bool create, InstallationKey &key) {
    const std::string path = folder + "/" + INSTALLATION_KEY_FILE;
    const InstallationKeyResult found = readKey(path, key);
    if (found != InstallationKeyResult::Missing || !create)
        return found;
    return makeKey(folder, path, key);
}

} // namespace platform
} // namespace veltane
