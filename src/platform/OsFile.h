// File-system calls at the OS boundary: opening regular files, folders, removal, modification
// times, and the case-insensitive lookup of loose files that Windows game data relies on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace veltane {
namespace platform {

// Opens an existing regular file (an OS path in UTF-8) for binary reading. Folders and other
// files that are not regular fail (glibc would open a folder), without waiting: a pipe or a
// device is refused before anything is read from it. When the exact name does not
// exist, each component of the path is looked up case-insensitively (ASCII letters) in a
// cached listing of its folder. Returns the stream, or nullptr on failure.
FILE *openFileForReading(const std::string &osPath);

// A regular file held open for positioned reads. Reads carry their own offset, so any number
// of threads may read through one object at the same time.
class CReadOnlyFile {
public:
    // Opens an existing regular file found like openFileForReading finds it; nullptr on failure.
    static std::shared_ptr<CReadOnlyFile> open(const std::string &osPath);
    explicit CReadOnlyFile(int descriptor) : descriptor(descriptor) {}
    ~CReadOnlyFile();
    CReadOnlyFile(const CReadOnlyFile &) = delete;
    CReadOnlyFile &operator=(const CReadOnlyFile &) = delete;

    // Reads up to n bytes from offset; returns the count read, short only at the end of the
    // file or on an error.
    size_t readAt(void *buffer, size_t n, uint64_t offset) const;
    // The file's size in bytes as it is now (another program may change it), -1 when the
    // system cannot tell.
    int64_t getSize() const;
    int getDescriptor() const { return descriptor; }

private:
    int descriptor;
};

// True when a loose file certainly does not exist: the path lies below the game data folder
// and the cached listing of a folder on its way (each folder is listed once) holds no entry of
// that name under any spelling. Answered without a system call once the folders are listed;
// like the listings themselves, it sees files that other programs add only after
// clearFolderListings. False when unsure (paths elsewhere, "." or ".." components).
bool isKnownMissing(const std::string &osPath);

// Creates or truncates a file for binary writing; nullptr on failure.
FILE *createFileForWriting(const std::string &osPath);

// The path a write to osPath reaches: links followed to the file they name when that exists,
// else osPath itself.
std::string resolveWriteTarget(const std::string &osPath);

// True when osPath, with every link on its way followed (a last component that is a link
// too), lies inside osFolder (its links followed as well). Parts that do not exist yet count
// as written; a link to nothing or a part that cannot be resolved counts as outside. It tells
// where a link leads, for a message; writes confine themselves (CReplacingFile).
bool staysInsideFolder(const std::string &osPath, const std::string &osFolder);

// A folder's contents changed (a file made, renamed or removed in it by a path the cached
// listings do not see): its cached listing, if any, is read again when next needed.
void forgetFolderListing(const std::string &osFolder);

// The folder part of an OS path: "" for a bare name, "/" for a name at the root.
std::string parentFolder(const std::string &path);

// Creates one folder. Returns true on failure (including when it already exists).
bool makeDirectory(const std::string &osPath);

// True when the path names an existing folder.
bool isDirectory(const std::string &osPath);

// True when the path names an existing regular file (no case-insensitive lookup).
bool isRegularFile(const std::string &osPath);

// True when both paths exist and name the same file (links followed, no case-insensitive
// lookup).
bool isSameFile(const std::string &osPathA, const std::string &osPathB);

// Deletes a file (not a folder). Returns 0 on success, -1 on failure.
int removeFile(const std::string &osPath);

// The modification time of a regular file in seconds since 1970, found like
// openFileForReading finds files. Returns true on failure.
bool getFileModifiedSeconds(const std::string &osPath, int64_t &seconds);

// The real path of a file or folder whose path matches osPath case-insensitively, component by
// component; the exact name wins over other spellings. "" when there is none.
std::string findPathCaseInsensitive(const std::string &osPath);

// Forgets every cached folder listing (the engine's "clear_cache"). Safe from any thread.
void clearFolderListings();

// How many folder listings were read from the disk since the start (for tests).
uint64_t getFolderListingReads();

} // namespace platform
} // namespace veltane
