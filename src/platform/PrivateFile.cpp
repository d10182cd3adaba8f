// Private files of the engine's data folder: checked as the key is, written through a
// replacing file.
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ReplacingFile.h"

namespace veltane {
namespace platform {

PrivateFileResult openPrivateFile(const std::string &path, int &fd, struct stat &info) {
    // O_NOFOLLOW makes a link at the last part of the path fail with ELOOP instead of being
    // opened, and O_NONBLOCK lets the open of a pipe return at once rather than wait for a writer.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return PrivateFileResult::Missing;
        struct stat named {};
        // ELOOP could also come from too many links among the folders of the path, so lstat
        // confirms that the name itself is a link before Link is reported.
        const bool link = errno == ELOOP && ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
        return link ? PrivateFileResult::Link : PrivateFileResult::Unreadable;
    }
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        // Reset so that fd is -1 whenever nothing is open, as after the failed open above.
        fd = -1;
        return PrivateFileResult::Unreadable;
    }
    return PrivateFileResult::Read;
}

bool readExactly(int fd, void *buffer, size_t size) {
    char *into = static_cast<char *>(buffer);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // True means failure, from an end of file or a read error before size bytes came; a size of
    // zero never enters the loop and gives false.
    return got != size;
}

PrivateFileResult readPrivateFile(const std::string &folder, const std::string &name, size_t maxBytes,
                                  std::string &bytes) {
    int fd = -1;
    struct stat info {};
    PrivateFileResult result = openPrivateFile(folder + "/" + name, fd, info);
    if (result != PrivateFileResult::Read)
        return result;
    // The checks run in this order, so a folder is NotAFile whatever its bits; a mode of 0640
    // gives 0640 & 077 = 040, which is NotPrivate.
    if (!S_ISREG(info.st_mode)) {
        result = PrivateFileResult::NotAFile;
    } else if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
        result = PrivateFileResult::NotPrivate;
    } else if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes) {
        result = PrivateFileResult::TooLarge;
    } else {
        // A file that grew since fstat is read up to the size it had; one that shrank is cut.
        std::string read(static_cast<size_t>(info.st_size), '\0');
        if (readExactly(fd, read.data(), read.size()))
            result = PrivateFileResult::Unreadable;
        else
            bytes = std::move(read);
    }
    ::close(fd);
    return result;
}

PrivateFileResult readRecordFile(const std::string &folder, const std::string &name, size_t maxBytes,
                                 std::string &bytes, PrivateFileResult &exposure) {
    exposure = PrivateFileResult::Read;
    const std::string path = folder + "/" + name;
    int fd = -1;
    struct stat info {};
    PrivateFileResult result = openPrivateFile(path, fd, info);
    if (result == PrivateFileResult::Link) {
        // Read through the link for what it holds; never waiting on a pipe it names.
        exposure = PrivateFileResult::Link;
        // Opened again without O_NOFOLLOW, so the link is followed to whatever it names.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // A dangling link, or one to something that cannot be opened, still reports Link with
        // nothing open.
        if (fd < 0)
            return PrivateFileResult::Link;
        result = ::fstat(fd, &info) == 0 ? PrivateFileResult::Read : PrivateFileResult::Unreadable;
    }
    if (result != PrivateFileResult::Read) {
        if (fd >= 0)
            ::close(fd);
        return result;
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return PrivateFileResult::NotAFile;
    }
    // Only a file at the name itself is checked for privacy; one reached through a link keeps
    // exposure Link whatever its bits.
    if (exposure == PrivateFileResult::Read && ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()))
        exposure = PrivateFileResult::NotPrivate;
    const bool tooLarge = static_cast<unsigned long long>(info.st_size) > maxBytes;
    // With maxBytes 4096 and a 10000-byte file, 4096 bytes are read and returned in bytes along
    // with TooLarge.
    std::string read(tooLarge ? maxBytes : static_cast<size_t>(info.st_size), '\0');
    const bool failed = readExactly(fd, read.data(), read.size());
    ::close(fd);
    if (failed)
        return PrivateFileResult::Unreadable;
    bytes = std::move(read);
    return tooLarge ? PrivateFileResult::TooLarge : PrivateFileResult::Read;
}

bool renameBesidePrivateFile(const std::string &folder, const std::string &name, const std::string &newName,
                             bool &taken) {
    taken = false;
    const std::string from = folder + "/" + name;
    const std::string to = folder + "/" + newName;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return false;
    if (errno == EINVAL) {
        // A file system that cannot refuse to replace: the name is looked at first.
        struct stat there {};
        // An lstat failure other than ENOENT also counts as taken, since the name cannot be shown
        // to be free.
        if (::lstat(to.c_str(), &there) == 0 || errno != ENOENT) {
            taken = true;
            return true;
        }
        return ::rename(from.c_str(), to.c_str()) != 0;
    }
    taken = errno == EEXIST;
    return true;
}

bool writePrivateFile(const std::string &folder, const std::string &name, const std::string &bytes) {
    // The data folder is made with the key, for the owner alone; a missing one is not made here
    // with other bits.
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return true;
    WriteRefusal refusal = WriteRefusal::None;
    std::unique_ptr<CReplacingFile> file = CReplacingFile::open(folder, name, 0, refusal);
    // setPermissions masks 0600 with the bits the umask allows. Returning early here lets the
    // CReplacingFile destructor remove the temporary file.
    if (!file || file->setPermissions(0600))
        return true;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file->getStream()) != bytes.size())
        return true;
    return file->commit();
}

} // namespace platform
} // namespace veltane
