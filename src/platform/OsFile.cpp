// POSIX file-system calls and the cached case-insensitive lookup of loose files.
#include "platform/OsFile.h"

#include "platform/OsPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace veltane {
namespace platform {

namespace {

// The names of one folder, exact and folded to lower case (the first name in byte order
// stands for a folded spelling shared by several names).
struct FolderListing {
    // Every entry name as read, for the exact-spelling test.
    std::unordered_set<std::string> names;
    // Folded spelling to real name; when 'Data' and 'DATA' both exist, 'DATA' is kept because it
    // sorts first in byte order.
    std::unordered_map<std::string, std::string> folded;
};

// Guards listingCache and listingReads; a listing is never changed once shared, so callers use it
// after the lock is released.
std::mutex listingMutex;
// Keyed by the folder string as passed; "" stands for the current folder.
std::unordered_map<std::string, std::shared_ptr<const FolderListing>> listingCache;
uint64_t listingReads = 0;

// Folds only ASCII A to Z; bytes of UTF-8 sequences are left alone, so non-ASCII letters must
// match exactly.
std::string foldCase(const std::string &name) {
    std::string out = name;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::shared_ptr<const FolderListing> readListing(const std::string &folder) {
    auto listing = std::make_shared<FolderListing>();
    // A folder that cannot be opened yields an empty listing. It is cached like any other, so
    // lookups in it fail until it is forgotten.
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            listing->names.insert(name);
            auto inserted = listing->folded.emplace(foldCase(name), name);
            // Keeps the byte-wise smallest of the names sharing a fold, whatever order readdir
            // returns them in.
            if (!inserted.second && name < inserted.first->second) inserted.first->second = name;
        }
        closedir(dir);
    }
    return listing;
}

std::shared_ptr<const FolderListing> getListing(const std::string &folder) {
    // The disk read happens under the lock, so concurrent misses for one folder read it only once.
    std::lock_guard<std::mutex> lock(listingMutex);
    auto found = listingCache.find(folder);
    if (found != listingCache.end()) return found->second;
    ++listingReads;
    auto listing = readListing(folder);
    listingCache.emplace(folder, listing);
    return listing;
}

// A folder's contents changed: its cached listing (if any) is stale.
void forgetListing(const std::string &folder) {
    std::lock_guard<std::mutex> lock(listingMutex);
    // Drops only the cache's reference; listings already handed out live on through their
    // shared_ptr.
    listingCache.erase(folder);
}

// A descriptor for reading a regular file, or -1 (errno set). A pipe would hold the engine at
// the open until some writer came, and a device would stream for ever, so what is no regular
// file is refused before it is opened, and the open itself does not wait: a name swapped for a
// pipe in between is still refused.
int openRegularDescriptor(const std::string &path) {
    struct stat info;
    // stat follows links, so a link to a regular file is accepted.
    if (stat(path.c_str(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting if the name became a FIFO after the stat; it is
    // cleared below once the descriptor proves regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    // Checking the opened descriptor rather than the name catches a swap between stat and open.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        // Every rejection reports EISDIR rather than ENOENT or ENOTDIR, so callers skip the
        // case-insensitive retry for it.
        errno = EISDIR;
        return -1;
    }
    return fd;
}

FILE *openRegular(const std::string &path) {
    const int fd = openRegularDescriptor(path);
    if (fd < 0) return nullptr;
    // If fdopen fails the descriptor is closed here; on success the FILE owns it.
    FILE *file = fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

} // namespace

std::string parentFolder(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    // A name directly under the root keeps "/" as its folder: "/x" gives "/", "a/b/c" gives "a/b".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string findPathCaseInsensitive(const std::string &osPath) {
    if (osPath.empty()) return std::string();
    // current is built from the real spellings found. An absolute path starts at the root, a
    // relative one at the current folder (the "" listing).
    std::string current = osPath[0] == '/' ? "/" : "";
    size_t pos = 0;
    // The <= lets the part after the final slash be processed; a trailing slash yields an empty
    // last part, which is skipped.
    while (pos <= osPath.size()) {
        size_t slash = osPath.find('/', pos);
        if (slash == std::string::npos) slash = osPath.size();
        std::string component = osPath.substr(pos, slash - pos);
        pos = slash + 1;
        // Empty parts from doubled slashes are dropped; "." and ".." are kept as written and never
        // looked up.
        if (component.empty() || component == "." || component == "..") {
            if (!component.empty()) current += (current.empty() || current.back() == '/' ? "" : "/") + component;
            continue;
        }
        std::shared_ptr<const FolderListing> listing = getListing(current);
        std::string actual;
        std::string exact = current + (current.empty() || current.back() == '/' ? "" : "/") + component;
        struct stat info;
        // The exact name wins over other spellings, so 'readme' is used even if 'README' also
        // exists.
        if (listing->names.count(component)) {
            actual = component;
        } else if (lstat(exact.c_str(), &info) == 0) {
            // Made after the folder was listed (by another program): the listing is stale.
            forgetListing(current);
            actual = component;
        } else {
            // Otherwise the folded match, e.g. "data/MAPS" finds "Data/maps" one component at a
            // time; no match in some folder means the path does not exist.
            auto found = listing->folded.find(foldCase(component));
            if (found == listing->folded.end()) return std::string();
            actual = found->second;
        }
        if (!current.empty() && current.back() != '/') current.push_back('/');
        current += actual;
    }
    return current;
}

FILE *openFileForReading(const std::string &osPath) {
    if (osPath.empty()) return nullptr;
    FILE *file = openRegular(osPath);
    // Only a missing name or missing folder is worth a case-insensitive retry; a permission error
    // or a non-regular file returns nullptr as it is.
    if (file || (errno != ENOENT && errno != ENOTDIR)) return file;
    std::string actual = findPathCaseInsensitive(osPath);
    // If the lookup found the same spelling, opening it again would fail the same way.
    if (actual.empty() || actual == osPath) return nullptr;
    return openRegular(actual);
}

std::shared_ptr<CReadOnlyFile> CReadOnlyFile::open(const std::string &osPath) {
    if (osPath.empty())
        return nullptr;
    int fd = openRegularDescriptor(osPath);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        const std::string actual = findPathCaseInsensitive(osPath);
        if (!actual.empty() && actual != osPath)
            fd = openRegularDescriptor(actual);
    }
    if (fd < 0)
        return nullptr;
    // From here the object owns fd and closes it in its destructor.
    return std::make_shared<CReadOnlyFile>(fd);
}

CReadOnlyFile::~CReadOnlyFile() {
    if (descriptor >= 0)
        ::close(descriptor);
}

size_t CReadOnlyFile::readAt(void *buffer, size_t n, uint64_t offset) const {
    size_t done = 0;
    while (done < n) {
        // pread leaves the descriptor's file offset untouched, which lets threads share one
        // object.
        ssize_t got = ::pread(descriptor, static_cast<char *>(buffer) + done, n - done,
                              static_cast<off_t>(offset + done));
        // An interrupted call is retried; another error or end of file (0) stops with what was
        // read so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

int64_t CReadOnlyFile::getSize() const {
    struct stat info;
    if (fstat(descriptor, &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

bool isKnownMissing(const std::string &osPath) {
    // Only paths below the game data folder are judged; with an empty folder, relative paths are
    // taken as below the current folder.
    std::string folder = getGameDataFolder();
    size_t start;
    if (folder.empty()) {
        if (osPath.empty() || osPath[0] == '/')
            return false;
        start = 0;
    } else {
        // A trailing slash is dropped so that "/g/" and "/g" both match "/g/file".
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        // The path must reach at least one character below the folder, so "/g" or "/g/" itself is
        // never judged.
        if (osPath.size() <= folder.size() + 1 || osPath.compare(0, folder.size(), folder) != 0 ||
            osPath[folder.size()] != '/')
            return false;
        start = folder.size() + 1;
    }
    // Walks the components below the game folder through the cached listings.
    std::string current = folder;
    while (start < osPath.size()) {
        size_t slash = osPath.find('/', start);
        if (slash == std::string::npos)
            slash = osPath.size();
        std::string component = osPath.substr(start, slash - start);
        // These parts could lead out of the listed tree, so the answer is unsure (false).
        if (component.empty() || component == "." || component == "..")
            return false;
        std::shared_ptr<const FolderListing> listing = getListing(current);
        std::string actual;
        if (listing->names.count(component)) {
            actual = component;
        } else {
            auto found = listing->folded.find(foldCase(component));
            // No entry under any spelling means missing. There is no lstat fallback here, so a
            // file made after the listing was read still counts as missing.
            if (found == listing->folded.end())
                return true;
            actual = found->second;
        }
        if (!current.empty() && current.back() != '/')
            current.push_back('/');
        current += actual;
        start = slash + 1;
    }
    // Every component was found, so the file may exist.
    return false;
}

FILE *createFileForWriting(const std::string &osPath) {
    if (osPath.empty()) return nullptr;
    FILE *file = std::fopen(osPath.c_str(), "wb");
    // A new name may appear in the parent folder, so its listing is dropped.
    if (file) forgetListing(parentFolder(osPath));
    return file;
}

std::string resolveWriteTarget(const std::string &osPath) {
    struct stat info {};
    // A target that does not exist yet is written as named; a dangling link fails stat and so also
    // stays as written.
    if (osPath.empty() || stat(osPath.c_str(), &info) != 0)
        return osPath;
    char *real = realpath(osPath.c_str(), nullptr);
    if (!real)
        return osPath;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

namespace {

// osPath with every link followed: the longest leading part that exists through realpath,
// the rest as written. "" when an existing part cannot be resolved (a link to nothing, a
// loop, a folder that may not be searched).
std::string resolveExistingPart(const std::string &osPath) {
    std::string head = osPath;
    std::string tail;
    for (;;) {
        // Walks from the whole path upwards until realpath succeeds. E.g. for "/a/link/new/f" with
        // only /a/link existing, /a/link is resolved and "new/f" appended.
        if (char *real = realpath(head.empty() ? "." : head.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            if (tail.empty())
                return resolved;
            return resolved + (resolved.back() == '/' ? "" : "/") + tail;
        }
        struct stat info {};
        // The part exists yet realpath failed (dangling link, loop, no search permission), or even
        // the current folder failed, so the answer is "".
        if (head.empty() || lstat(head.c_str(), &info) == 0)
            return std::string();
        const size_t slash = head.find_last_of('/');
        const std::string component = slash == std::string::npos ? head : head.substr(slash + 1);
        tail = tail.empty() ? component : component + "/" + tail;
        if (slash == std::string::npos)
            head.clear();
        else
            head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

} // namespace

bool staysInsideFolder(const std::string &osPath, const std::string &osFolder) {
    const std::string path = resolveExistingPart(osPath);
    std::string folder = resolveExistingPart(osFolder);
    if (path.empty() || folder.empty())
        return false;
    // The trailing '/' keeps "/game2/x" from counting as inside "/game"; requiring a longer path
    // keeps the folder itself from counting as inside itself.
    if (folder.back() != '/')
        folder.push_back('/');
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

void forgetFolderListing(const std::string &osFolder) {
    forgetListing(osFolder);
}

bool makeDirectory(const std::string &osPath) {
    if (osPath.empty()) return true;
    // mkdir fails on an existing name too, which counts as failure; the listing is dropped only
    // after a real creation.
    if (mkdir(osPath.c_str(), 0777) != 0) return true;
    forgetListing(parentFolder(osPath));
    return false;
}

bool isDirectory(const std::string &osPath) {
    struct stat info;
    // stat follows links, so a link to a folder counts as a folder.
    return !osPath.empty() && stat(osPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string &osPath) {
    struct stat info;
    return !osPath.empty() && stat(osPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isSameFile(const std::string &osPathA, const std::string &osPathB) {
    struct stat a, b;
    if (osPathA.empty() || osPathB.empty() || stat(osPathA.c_str(), &a) != 0 || stat(osPathB.c_str(), &b) != 0)
        return false;
    // Device and inode together identify a file, so two names for one file compare equal.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int removeFile(const std::string &osPath) {
    if (osPath.empty() || unlink(osPath.c_str()) != 0) return -1;
    // Only a successful unlink changes the folder, so only then is its listing dropped.
    forgetListing(parentFolder(osPath));
    return 0;
}

bool getFileModifiedSeconds(const std::string &osPath, int64_t &seconds) {
    if (osPath.empty()) return true;
    struct stat info;
    if (stat(osPath.c_str(), &info) != 0) {
        // Reached only when the exact path fails stat; a non-regular result found either way is a
        // failure.
        std::string actual = findPathCaseInsensitive(osPath);
        if (actual.empty() || stat(actual.c_str(), &info) != 0) return true;
    }
    if (!S_ISREG(info.st_mode)) return true;
    // Whole seconds only; st_mtime carries no sub-second part.
    seconds = static_cast<int64_t>(info.st_mtime);
    return false;
}

void clearFolderListings() {
    std::lock_guard<std::mutex> lock(listingMutex);
    // Listings already handed out stay valid through their shared_ptr; only later lookups read the
    // disk again.
    listingCache.clear();
}

uint64_t getFolderListingReads() {
    std::lock_guard<std::mutex> lock(listingMutex);
    // Counts cache misses in getListing that went to the disk, including those for folders that
    // could not be opened.
    return listingReads;
}

} // namespace platform
} // namespace veltane
