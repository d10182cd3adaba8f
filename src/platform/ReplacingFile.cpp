// Whole-or-nothing file writes through folder descriptors, with locked temporary files.
#include "platform/ReplacingFile.h"

#include "platform/OsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <utility>
#include <vector>

namespace veltane {
namespace platform {

namespace {

std::mutex hookMutex;
std::function<void(const std::string &)> stepHook;
std::function<void(const std::string &)> madeHook;

void callHook(const std::function<void(const std::string &)> &slot, const std::string &name) {
    std::function<void(const std::string &)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = slot;
    }
    if (hook)
        hook(name);
}

void beforeStep(const std::string &name) {
    callHook(stepHook, name);
}

// The process's umask. The umask call reads it only by setting it, and a file another thread
// made in between would get the wrong bits, so it is read from what the kernel reports (Linux
// 4.7 and later). Where that cannot be read, 077 is taken: a new file is then the player's
// alone, which errs on the safe side.
mode_t currentUmask() {
    constexpr mode_t kPrivate = 077;
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kPrivate;
    std::string text;
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    close(fd);
    const char kField[] = "\nUmask:";
    const size_t field = text.find(kField);
    if (field == std::string::npos)
        return kPrivate;
    const char *first = text.c_str() + field + sizeof kField - 1;
    const char *last = text.c_str() + text.size();
    while (first < last && (*first == ' ' || *first == '\t'))
        ++first;
    unsigned mask = 0;
    const std::from_chars_result parsed = std::from_chars(first, last, mask, 8);
    if (parsed.ec != std::errc() || parsed.ptr == first || mask > 0777)
        return kPrivate;
    return static_cast<mode_t>(mask);
}

// Temporary files are named "<target>.tmp<process id>-<number>".
const char kTemporaryMark[] = ".tmp";

bool isDigits(const std::string &text, size_t from, size_t to) {
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// True when entry is named as a temporary file of target.
bool isTemporaryOf(const std::string &entry, const std::string &target) {
    const size_t markEnd = target.size() + sizeof kTemporaryMark - 1;
    if (entry.size() <= markEnd || entry.compare(0, target.size(), target) != 0 ||
        entry.compare(target.size(), sizeof kTemporaryMark - 1, kTemporaryMark) != 0)
        return false;
    const size_t dash = entry.find('-', markEnd);
    return dash != std::string::npos && isDigits(entry, markEnd, dash) && isDigits(entry, dash + 1, entry.size());
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes name from folder when it still names the file that descriptor holds open.
void unlinkIfStill(int folder, const std::string &name, int descriptor) {
    struct stat held {}, named {};
    if (fstat(descriptor, &held) == 0 && fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(held, named))
        unlinkat(folder, name.c_str(), 0);
}

// Removes the temporary files of target in folder that no writer holds locked: what a writer
// stopped in the middle (a crash, a power cut, a kill) left. A writer anywhere (another process,
// another PID namespace, another machine on a shared folder whose file system carries locks)
// holds its lock until its rename is done, so its file is left alone whatever its name says.
void removeUnlockedTemporaries(int folder, const std::string &folderPath, const std::string &target) {
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return;
    }
    std::vector<std::string> candidates;
    while (dirent *entry = readdir(dir))
        if (isTemporaryOf(entry->d_name, target))
            candidates.emplace_back(entry->d_name);
    closedir(dir);
    bool removed = false;
    for (const std::string &name : candidates) {
        // Opened for writing, as a lock over a network file system may need; never through a
        // link, never blocking on a pipe.
        const int fd = openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A lock that cannot be taken, for whatever reason, leaves the file.
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlinkIfStill(folder, name, fd);
            removed = true;
        }
        close(fd);
    }
    if (removed)
        forgetFolderListing(folderPath);
}

std::string joinPath(const std::string &folder, const std::string &name) {
    if (folder.empty())
        return name;
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

// The components of a relative path; false for an absolute path, a ".." or no name at all.
bool splitRelative(const std::string &relative, std::vector<std::string> &components) {
    if (relative.empty() || relative[0] == '/')
        return false;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        std::string component = relative.substr(start, slash - start);
        start = slash + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            return false;
        components.push_back(std::move(component));
    }
    return !components.empty();
}

// Makes osFolder and the folders above it that are missing; links on the way are followed
// (the folder given is the player's or the game's choice, not a name from a scenario).
void makeFoldersFollowingLinks(const std::string &osFolder) {
    for (size_t slash = osFolder.find('/', 1);; slash = osFolder.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? osFolder : osFolder.substr(0, slash);
        if (mkdir(prefix.c_str(), 0777) == 0)
            forgetFolderListing(parentFolder(prefix));
        if (slash == std::string::npos)
            break;
    }
}

int openBaseFolder(const std::string &osFolder, bool make) {
    const char *path = osFolder.empty() ? "." : osFolder.c_str();
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && make && !osFolder.empty()) {
        makeFoldersFollowingLinks(osFolder);
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

// What stands at name in folder, seen without following a link: Link, NotAFolder, or Failed
// when it is missing, a folder, or cannot be seen.
WriteRefusal classifyFolderStep(int folder, const std::string &name) {
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return WriteRefusal::Failed;
    if (S_ISLNK(info.st_mode))
        return WriteRefusal::Link;
    return S_ISDIR(info.st_mode) ? WriteRefusal::Failed : WriteRefusal::NotAFolder;
}

// How a walk treats the folders on its way.
enum class Walk {
    Check, // nothing is made, the step hook is not called
    Read,  // nothing is made, the step hook is called
    Write, // missing folders are made, the step hook is called
};

// Walks the folders of components (all but the last) from base, which it takes over. In a
// write missing folders are made; otherwise a missing one ends the walk with None and folder
// -1. On success folder is the descriptor of the last folder and folderPath its path as walked.
WriteRefusal walkFolders(int base, std::string basePath, const std::vector<std::string> &components, Walk walk,
                         int &folder, std::string &folderPath) {
    const bool make = walk == Walk::Write;
    auto step = [walk](const std::string &name) {
        if (walk != Walk::Check)
            beforeStep(name);
    };
    int current = base;
    folderPath = std::move(basePath);
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string &name = components[i];
        step(name);
        int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int madeError = 0;
        if (next < 0 && errno == ENOENT) {
            if (!make) {
                close(current);
                folder = -1;
                return WriteRefusal::None;
            }
            if (mkdirat(current, name.c_str(), 0777) == 0)
                forgetFolderListing(folderPath);
            else
                madeError = errno;
            step(name);
            next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // errno tells the caller why: a folder that could not be made (a full or read-only
            // disk) by the error of making it.
            const int error = madeError != 0 && errno == ENOENT ? madeError : errno;
            const WriteRefusal refusal = classifyFolderStep(current, name);
            close(current);
            folder = -1;
            errno = error;
            return refusal;
        }
        close(current);
        current = next;
        folderPath = joinPath(folderPath, name);
    }
    folder = current;
    return WriteRefusal::None;
}

std::string trimmedFolder(const std::string &osFolder) {
    std::string path = osFolder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

void CReplacingFile::setStepHook(std::function<void(const std::string &name)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    stepHook = std::move(hook);
}

void CReplacingFile::setMadeHook(std::function<void(const std::string &name)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    madeHook = std::move(hook);
}

CReplacingFile::CReplacingFile(int folder, std::string folderPath, std::string name)
    : folderDescriptor(folder), folderPath(std::move(folderPath)), targetName(std::move(name)) {}

WriteRefusal CReplacingFile::check(const std::string &osFolder, const std::string &relative, uint32_t flags) {
    std::vector<std::string> components;
    if (!splitRelative(relative, components))
        return WriteRefusal::Failed;
    const int base = openBaseFolder(osFolder, false);
    if (base < 0)
        return WriteRefusal::None;
    int folder = -1;
    std::string folderPath;
    const WriteRefusal refusal =
        walkFolders(base, trimmedFolder(osFolder), components, Walk::Check, folder, folderPath);
    if (folder < 0)
        return refusal;
    struct stat info {};
    const bool linked = fstatat(folder, components.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(info.st_mode);
    close(folder);
    return linked && (flags & kRefuseLinkedTarget) ? WriteRefusal::Link : WriteRefusal::None;
}

std::unique_ptr<CReplacingFile> CReplacingFile::open(const std::string &osFolder, const std::string &relative,
                                                     uint32_t flags, WriteRefusal &refusal) {
    refusal = WriteRefusal::Failed;
    std::vector<std::string> components;
    if (!splitRelative(relative, components))
        return nullptr;
    const int base = openBaseFolder(osFolder, true);
    if (base < 0)
        return nullptr;
    int folder = -1;
    std::string folderPath;
    refusal = walkFolders(base, trimmedFolder(osFolder), components, Walk::Write, folder, folderPath);
    if (folder < 0)
        return nullptr;
    std::unique_ptr<CReplacingFile> file(new CReplacingFile(folder, std::move(folderPath), components.back()));
    const char *target = file->targetName.c_str();

    beforeStep(file->targetName);
    struct stat info {};
    // A plain file keeps its permission bits when it is replaced (a save only the player may
    // read stays so).
    int replacedMode = -1;
    if (fstatat(folder, target, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(info.st_mode))
            replacedMode = static_cast<int>(info.st_mode & 0777);
        if (S_ISLNK(info.st_mode) && (flags & kRefuseLinkedTarget)) {
            refusal = WriteRefusal::Link;
            return nullptr;
        }
        if (S_ISDIR(info.st_mode)) {
            // A rename cannot replace a folder.
            if (!(flags & kReplaceEmptyFolder) || unlinkat(folder, target, AT_REMOVEDIR) != 0) {
                refusal = WriteRefusal::Failed;
                return nullptr;
            }
            forgetFolderListing(file->folderPath);
        }
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode) && (flags & kWriteSpecialInPlace)) {
            // Without O_NONBLOCK a pipe that nobody reads would hold the game here for good;
            // with it such a pipe fails at once, and one that is read is then written as usual.
            const int fd = openat(folder, target, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            struct stat opened {};
            const bool special = fd >= 0 && fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode) &&
                                 fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
            if (special)
                file->stream = fdopen(fd, "wb");
            if (file->stream) {
                refusal = WriteRefusal::None;
                return file;
            }
            if (fd >= 0)
                close(fd);
            if (special || fd < 0 || !S_ISREG(opened.st_mode)) {
                refusal = WriteRefusal::Failed;
                return nullptr;
            }
            // A plain file took its place meanwhile: that one is replaced as usual.
        }
    }

    removeUnlockedTemporaries(folder, file->folderPath, file->targetName);
    static std::atomic<uint32_t> counter{0};
    const std::string prefix = file->targetName + kTemporaryMark + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix + std::to_string(counter++);
        beforeStep(candidate);
        // Made for the player alone: whoever opens the name before its bits are set below
        // keeps what the open gave them, and must not have got a private save's bytes by it.
        const int fd = openat(folder, candidate.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            refusal = WriteRefusal::Failed;
            return nullptr;
        }
        callHook(madeHook, candidate);
        // Between the create and the lock another writer's sweep may have taken the new file
        // for a leftover: then it holds the lock (and removes the name) or has removed the name
        // already, and a new name is tried. A file system that keeps no locks gets the file
        // unlocked; a sweep there cannot lock it either, and so leaves it alone.
        struct stat held {}, named {};
        if ((flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || fstat(fd, &held) != 0 ||
            fstatat(folder, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(held, named)) {
            close(fd);
            continue;
        }
        // Widened to what the file ends with: the replaced file's bits, or read and write as
        // the umask lets a new file have them. A file system that keeps no modes refuses the
        // change; its files have none to keep.
        file->allowedMode = 0777 & ~currentUmask();
        fchmod(fd, replacedMode >= 0 ? static_cast<mode_t>(replacedMode) : file->allowedMode & 0666);
        const int streamDescriptor = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        FILE *stream = streamDescriptor >= 0 ? fdopen(streamDescriptor, "wb") : nullptr;
        if (!stream) {
            if (streamDescriptor >= 0)
                close(streamDescriptor);
            unlinkIfStill(folder, candidate, fd);
            close(fd);
            refusal = WriteRefusal::Failed;
            return nullptr;
        }
        file->stream = stream;
        file->lockDescriptor = fd;
        file->temporaryName = std::move(candidate);
        forgetFolderListing(file->folderPath);
        refusal = WriteRefusal::None;
        return file;
    }
    refusal = WriteRefusal::Failed;
    return nullptr;
}

FILE *CReplacingFile::openForReading(const std::string &osFolder, const std::string &relative,
                                     WriteRefusal &refusal) {
    refusal = WriteRefusal::Failed;
    std::vector<std::string> components;
    if (!splitRelative(relative, components))
        return nullptr;
    const int base = openBaseFolder(osFolder, false);
    if (base < 0) {
        if (errno == ENOENT)
            refusal = WriteRefusal::None;
        return nullptr;
    }
    int folder = -1;
    std::string folderPath;
    refusal = walkFolders(base, trimmedFolder(osFolder), components, Walk::Read, folder, folderPath);
    if (folder < 0)
        return nullptr;
    const std::string &name = components.back();
    beforeStep(name);
    // Never blocking on a pipe put in the file's place; a plain file reads the same without.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    close(folder);
    if (fd < 0) {
        refusal = error == ENOENT ? WriteRefusal::None : error == ELOOP ? WriteRefusal::Link : WriteRefusal::Failed;
        return nullptr;
    }
    struct stat info {};
    FILE *stream = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!stream) {
        close(fd);
        refusal = WriteRefusal::Failed;
        return nullptr;
    }
    refusal = WriteRefusal::None;
    return stream;
}

namespace {

// Walks to the folder of relative's last part as a read does: its descriptor, or -1 (refusal
// None when a folder on the way is missing).
int walkToLastFolder(const std::string &osFolder, const std::string &relative, std::string &last,
                     std::string &folderPath, WriteRefusal &refusal) {
    refusal = WriteRefusal::Failed;
    std::vector<std::string> components;
    if (!splitRelative(relative, components))
        return -1;
    const int base = openBaseFolder(osFolder, false);
    if (base < 0) {
        if (errno == ENOENT)
            refusal = WriteRefusal::None;
        return -1;
    }
    int folder = -1;
    refusal = walkFolders(base, trimmedFolder(osFolder), components, Walk::Read, folder, folderPath);
    last = components.back();
    return folder;
}

} // namespace

WriteRefusal CReplacingFile::lookAt(const std::string &osFolder, const std::string &relative, Entry &entry) {
    entry = Entry();
    std::string last, folderPath;
    WriteRefusal refusal = WriteRefusal::None;
    const int folder = walkToLastFolder(osFolder, relative, last, folderPath, refusal);
    if (folder < 0)
        return refusal;
    struct stat info {};
    if (fstatat(folder, last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.kind = S_ISREG(info.st_mode)   ? EntryKind::PlainFile
                     : S_ISLNK(info.st_mode) ? EntryKind::Link
                                             : EntryKind::Other;
        entry.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    } else if (errno != ENOENT) {
        refusal = WriteRefusal::Failed;
    }
    close(folder);
    return refusal;
}

bool CReplacingFile::renameBeside(const std::string &osFolder, const std::string &relative,
                                  const std::string &newName, bool &taken) {
    taken = false;
    if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string::npos)
        return true;
    std::string last, folderPath;
    WriteRefusal refusal = WriteRefusal::None;
    const int folder = walkToLastFolder(osFolder, relative, last, folderPath, refusal);
    if (folder < 0)
        return true;
    bool failed = renameat2(folder, last.c_str(), folder, newName.c_str(), RENAME_NOREPLACE) != 0;
    if (failed && errno == EINVAL) {
        // A file system that cannot refuse to replace: the name is looked at first.
        struct stat there {};
        taken = fstatat(folder, newName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
        failed = taken || renameat(folder, last.c_str(), folder, newName.c_str()) != 0;
    } else if (failed) {
        taken = errno == EEXIST;
    }
    if (!failed) {
        forgetFolderListing(folderPath);
        fsync(folder);
    }
    close(folder);
    return failed;
}

bool CReplacingFile::setPermissions(uint32_t mode) {
    if (lockDescriptor < 0)
        return true;
    return fchmod(lockDescriptor, static_cast<mode_t>(mode & allowedMode)) != 0;
}

bool CReplacingFile::commit() {
    if (committed || !stream)
        return true;
    if (lockDescriptor < 0) {
        // A device or a pipe, written in place.
        const bool failed = std::fclose(stream) != 0;
        stream = nullptr;
        committed = !failed;
        return failed;
    }
    // errno tells the caller why it failed: the error of the first call that failed.
    int error = 0;
    auto failedCall = [&error](bool failedNow) {
        if (failedNow && error == 0)
            error = errno;
        return failedNow;
    };
    bool failed = failedCall(std::fflush(stream) != 0);
    failed = failedCall(fsync(fileno(stream)) != 0) || failed;
    failed = failedCall(std::fclose(stream) != 0) || failed;
    stream = nullptr;
    // The lock is still held through lockDescriptor: no sweep takes the file before the rename.
    if (failed || failedCall(renameat(folderDescriptor, temporaryName.c_str(), folderDescriptor,
                                      targetName.c_str()) != 0)) {
        errno = error;
        return true;
    }
    committed = true;
    forgetFolderListing(folderPath);
    // The rename is done; a folder that cannot be flushed leaves it to the system's own time.
    fsync(folderDescriptor);
    return false;
}

CReplacingFile::~CReplacingFile() {
    if (stream)
        std::fclose(stream);
    if (lockDescriptor >= 0) {
        if (!committed) {
            unlinkIfStill(folderDescriptor, temporaryName, lockDescriptor);
            forgetFolderListing(folderPath);
        }
        close(lockDescriptor);
    }
    if (folderDescriptor >= 0)
        close(folderDescriptor);
}

} // namespace platform
} // namespace veltane
