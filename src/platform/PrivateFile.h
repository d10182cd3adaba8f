// Small files of the player's own beside the installation key, in the engine's data folder:
// read only when they are as private as the key, and written whole or not at all.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace veltane {
namespace platform {

enum class PrivateFileResult {
    Read,       // the file was read whole
    Missing,    // there is no such file
    TooLarge,   // a plain file larger than the limit
    NotAFile,   // a folder, a pipe, a device or a socket
    Link,       // a symbolic link stands at the name (never followed, dangling or not)
    NotPrivate, // the file gives its group or others access, or another account owns it
    Unreadable, // it cannot be opened or read
};

// Opens path for reading as every private file is opened: never through a link (whoever may put
// one there would choose what is read), never waiting on a pipe put at the name. Read: fd is open
// (the caller closes it) and info describes what it is; else Missing (nothing at the name), Link
// or Unreadable, and nothing is open.
PrivateFileResult openPrivateFile(const std::string &path, int &fd, struct stat &info);
// Reads size bytes from fd into buffer, across short reads and interruptions. True when fewer
// came (a file that shrank since it was looked at).
bool readExactly(int fd, void *buffer, size_t size);

// Reads folder/name whole: a plain file of at most maxBytes, owned by this process's account
// and closed to group and others, opened without following a link and without waiting on a
// pipe. bytes is filled for Read only.
PrivateFileResult readPrivateFile(const std::string &folder, const std::string &name, size_t maxBytes,
                                  std::string &bytes);

// Reads folder/name for a record of the player's that must not be lost for being less private
// than it should be (a backup restored with other bits, a link put at its name): as
// readPrivateFile, but a plain file that a link names is read too, and so is one that its group
// or others may read or another account owns, so that the caller can write it back private;
// exposure says which it was (Link or NotPrivate; Read for a private file at the name itself).
// A plain file larger than maxBytes gives TooLarge with its first maxBytes in bytes. Link is a
// link to nothing that can be opened; NotAFile what the name or its link names when that is no
// plain file. bytes is filled for Read and TooLarge only.
PrivateFileResult readRecordFile(const std::string &folder, const std::string &name, size_t maxBytes,
                                 std::string &bytes, PrivateFileResult &exposure);

// Renames whatever stands at folder/name (a link itself, never what it names; a folder, a pipe)
// to folder/newName, never over anything that stands there. True on failure, with taken true
// when newName was taken.
bool renameBesidePrivateFile(const std::string &folder, const std::string &name, const std::string &newName,
                             bool &taken);

// Writes bytes as folder/name for the owner alone (mode 0600): a temporary file beside it,
// flushed to the disk and renamed over whatever stood at the name (a link is replaced, never
// followed), then the folder flushed, so a failed write, a crash or a power cut keeps the old
// file or the new one. The folder must exist already. True on failure.
bool writePrivateFile(const std::string &folder, const std::string &name, const std::string &bytes);

} // namespace platform
} // namespace veltane
