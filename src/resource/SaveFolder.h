// Files below the save folder (saves, layer saves and screenshots, downloads): the name rules,
// confinement to the folder, and a write that never leaves a half-written file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace veltane {

// file with ".png" appended when its file part has no extension ("shot/a" -> "shot/a.png",
// "a.bmp" stays).
std::string withPngExtension(const std::string &file);

// The path of name below the folder "SaveDataPath" of the process-wide variables (the game
// data folder when that is empty), joined with a backslash. True, leaving path alone, when name could
// leave the folder (absolute paths, drive letters, ".." components with either separator).
bool resolveBelowSaveFolder(const std::string &name, std::string &path);

// Why a file below the save folder is not written.
enum class SaveFolderRefusal : int32_t {
    None = 0,
    // The name could leave the folder (an absolute path, a drive letter, ".." with either
    // separator) or is empty.
    Name,
    // A symbolic link on the way (a folder, or the file itself) leads out of the folder, or
    // to nothing.
    LinkOutside,
    // A symbolic link on the way leads to a place inside the folder: writes below the save
    // folder pass through no link at all.
    LinkInside,
    // Something on the way is not a folder, or the file could not be made, written, flushed
    // to the disk or renamed for another reason than those below.
    Failed,
    // The system refused to make, write, flush or rename the file: the disk or the user's quota
    // is full (ENOSPC, EDQUOT),
    DiskFull,
    // the file system is read-only (EROFS),
    ReadOnly,
    // or the user may not write there (EACCES, EPERM).
    NoPermission,
};

// The OS path of the save folder: "SaveDataPath" of the process-wide variables under the
// character-set code, or the game data folder when that is empty.
std::string getSaveFolderOsPath(int charset);
// The OS path of name below the save folder (name is not checked: see resolveBelowSaveFolder).
std::string osPathBelowSaveFolder(const std::string &name, int charset);

// What would stop a write of name below the save folder now, found without making or writing
// anything: Name, LinkOutside, LinkInside, or None. The write itself checks its way again as it
// opens it, so a link put there in between stops it all the same.
SaveFolderRefusal checkBelowSaveFolder(const std::string &name, int charset);

// Writes size bytes to name, relative to the save folder (getSaveFolderOsPath), creating the
// folders on the way. The folder is opened once and the way below it walked folder by folder
// without following a link, so the file is made where the check was made. The bytes go to a
// temporary file beside the target, which is flushed to the disk and replaces the target
// within its folder only after every byte was written, so a crash or power cut leaves the old
// file or the new one (see platform::CReplacingFile). True on failure, with the reason in
// refusal when it is given; a name that could leave the folder or a symbolic link on the way
// fails without touching anything; a write the system refused gives its reason (DiskFull,
// ReadOnly, NoPermission) from the error of the call that failed. A device or a pipe at the
// target is written as it is.
bool writeFileBelowSaveFolder(const std::string &name, const uint8_t *data, size_t size, int charset,
                              SaveFolderRefusal *refusal = nullptr);
// The same with the bytes written by write into the open temporary file (true from write means
// it failed, with errno saying why, and the target is left as it was).
bool writeFileBelowSaveFolder(const std::string &name, const std::function<bool(FILE *file)> &write,
                              int charset, SaveFolderRefusal *refusal = nullptr);

// Writes name like writeFileBelowSaveFolder, except for what stands at the name itself: a
// symbolic link, a device, a pipe or an empty folder there is replaced by the new file, never
// followed or written through. For a file of the engine's own that nothing may stand in for.
// True on failure.
bool replaceFileBelowSaveFolder(const std::string &name, const uint8_t *data, size_t size, int charset);

// What stands at name below the save folder, seen without following a link (the way there
// walked as the writes walk it). Missing also when a folder on the way is missing or refused.
enum class SaveFolderEntry { Missing, PlainFile, Link, Other };
// modifiedNs (when given) is the entry's modification time in nanoseconds since 1970.
SaveFolderEntry entryBelowSaveFolder(const std::string &name, int charset, int64_t *modifiedNs = nullptr);

// Renames what stands at name below the save folder (a link itself, never what it names; a
// folder, a pipe) to name followed by suffix, in the same folder, never over anything that
// stands there. True on failure, with taken true when that name was taken.
bool setAsideBelowSaveFolder(const std::string &name, const std::string &suffix, int charset, bool &taken);

class CMemory;

// Reads the whole of name below the save folder (getSaveFolderOsPath), walked as the writes
// walk it: no symbolic link is followed, on the way or as the file, so that a link put there
// after a check is not read through. Only a plain file of at most maxBytes is read. True on
// failure, leaving out alone; missing is then true when the file or a folder on its way does
// not exist, false when it is refused or cannot be read.
bool readFileBelowSaveFolder(const std::string &name, int charset, uint32_t maxBytes, std::shared_ptr<CMemory> &out,
                             bool &missing);

} // namespace veltane
