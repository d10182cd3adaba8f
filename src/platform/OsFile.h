// File-system calls at the OS boundary: opening regular files, folders, removal, modification
// times, and the case-insensitive lookup of loose files that Windows game data relies on.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace veltane {
namespace platform {

// Opens an existing regular file (an OS path in UTF-8) for binary reading. Folders and other
// files that are not regular fail (glibc would open a folder). When the exact name does not
// exist, each component of the path is looked up case-insensitively (ASCII letters) in a
// cached listing of its folder. Returns the stream, or nullptr on failure.
FILE *openFileForReading(const std::string &osPath);

// Creates or truncates a file for binary writing; nullptr on failure.
FILE *createFileForWriting(const std::string &osPath);

// Creates one folder. Returns true on failure (including when it already exists).
bool makeDirectory(const std::string &osPath);

// True when the path names an existing folder.
bool isDirectory(const std::string &osPath);

// True when the path names an existing regular file (no case-insensitive lookup).
bool isRegularFile(const std::string &osPath);

// True when both paths exist and name the same file (links followed, no case-insensitive
// lookup).
bool isSameFile(const std::string &osPathA, const std::string &osPathB);

// Flushes the stream and has the system put its bytes on the disk. True on failure.
bool flushFileToDisk(FILE *file);

// Renames a file over another (replacing it at once), then flushes the target's folder so
// that the new name survives a power cut. True when the rename failed.
bool renameFileReplacing(const std::string &fromOsPath, const std::string &toOsPath);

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
