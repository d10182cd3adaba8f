// Reading and writing files below the save folder.
#include "resource/SaveFolder.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "platform/ReplacingFile.h"
#include "resource/DynamicVariables.h"
#include "resource/FileName.h"
#include "resource/Memory.h"

namespace veltane {

std::string withPngExtension(const std::string &file) {
    CFileName name(file);
    return name.getExtension().empty() ? file + ".png" : file;
}

// True is failure here: a name isConfinedRelativePath rejects leaves path untouched. With
// "SaveDataPath" empty, path is the name itself. Otherwise a backslash is added only when the
// folder lacks a trailing separator, so "D:\saves" and "a.sav" give "D:\saves\a.sav", and
// "D:\saves\" gives the same.
bool resolveBelowSaveFolder(const std::string &name, std::string &path) {
    if (!isConfinedRelativePath(name))
        return true;
    const std::string folder = CDynamicVariables::instance().getString("SaveDataPath");
    path = name;
    if (!folder.empty()) {
        const char last = folder.back();
        path = folder + (last == '\\' || last == '/' ? "" : "\\") + name;
    }
    return false;
}

std::string getSaveFolderOsPath(int charset) {
    const std::string folder = CDynamicVariables::instance().getString("SaveDataPath");
    // The variable is an engine path in the given character set and is converted for the OS; the
    // game data folder is returned as the platform gives it.
    return folder.empty() ? platform::getGameDataFolder() : platform::toOsPath(folder, charset);
}

std::string osPathBelowSaveFolder(const std::string &name, int charset) {
    const std::string folder = getSaveFolderOsPath(charset);
    // An empty folder becomes ".", so the joined path reads "./" followed by the name rather than
    // starting at "/".
    return (folder.empty() ? std::string(".") : folder) + "/" + platform::toOsRelativePath(name, charset);
}

namespace {

// A link is refused wherever it leads; where that is only chooses the message.
SaveFolderRefusal linkRefusal(const std::string &folder, const std::string &relative) {
    // Joined with '/' like the OS paths CReplacingFile was given; an empty folder leaves relative
    // as it stands.
    const std::string path = folder.empty() ? relative : folder + (folder.back() == '/' ? "" : "/") + relative;
    return platform::staysInsideFolder(path, folder) ? SaveFolderRefusal::LinkInside : SaveFolderRefusal::LinkOutside;
}

// The reason of a write the system refused with error (an errno value).
SaveFolderRefusal refusalOfError(int error) {
    // Any other errno, zero included, gives the general Failed.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return SaveFolderRefusal::DiskFull;
    case EROFS:
        return SaveFolderRefusal::ReadOnly;
    case EACCES:
    case EPERM:
        return SaveFolderRefusal::NoPermission;
    default:
        return SaveFolderRefusal::Failed;
    }
}

// error: errno of the open that failed.
SaveFolderRefusal fromWriteRefusal(platform::WriteRefusal refusal, const std::string &folder,
                                   const std::string &relative, int error) {
    // Failed takes its reason from errno; any WriteRefusal not listed here becomes Failed.
    switch (refusal) {
    case platform::WriteRefusal::None:
        return SaveFolderRefusal::None;
    case platform::WriteRefusal::Link:
        return linkRefusal(folder, relative);
    case platform::WriteRefusal::Failed:
        return refusalOfError(error);
    default:
        return SaveFolderRefusal::Failed;
    }
}

// Shared by checkBelowSaveFolder and writeFileBelowSaveFolder, so the check and the write walk the
// way under the same flags; replaceFileBelowSaveFolder passes kReplaceEmptyFolder instead.
constexpr uint32_t kConfined = platform::CReplacingFile::kRefuseLinkedTarget |
                               platform::CReplacingFile::kWriteSpecialInPlace;

} // namespace

SaveFolderRefusal checkBelowSaveFolder(const std::string &name, int charset) {
    if (!isConfinedRelativePath(name))
        return SaveFolderRefusal::Name;
    const std::string folder = getSaveFolderOsPath(charset);
    const std::string relative = platform::toOsRelativePath(name, charset);
    const platform::WriteRefusal refusal = platform::CReplacingFile::check(folder, relative, kConfined);
    // Only what stands on the way is judged here; whether the write then succeeds is its own.
    return refusal == platform::WriteRefusal::Link ? linkRefusal(folder, relative) : SaveFolderRefusal::None;
}

bool writeFileBelowSaveFolder(const std::string &name, const uint8_t *data, size_t size, int charset,
                              SaveFolderRefusal *refusal) {
    // The callback returns true on failure: nothing is written for size 0, and a short fwrite
    // fails the write.
    return writeFileBelowSaveFolder(
        name, [&](FILE *file) { return size != 0 && std::fwrite(data, 1, size, file) != size; }, charset,
        refusal);
}

bool writeFileBelowSaveFolder(const std::string &name, const std::function<bool(FILE *file)> &write,
                              int charset, SaveFolderRefusal *refusal) {
    SaveFolderRefusal ignored;
    // Without a caller's refusal the reasons go to a local, so the body can set why
    // unconditionally; Name is set first so the early return below reports it.
    SaveFolderRefusal &why = refusal ? *refusal : ignored;
    why = SaveFolderRefusal::Name;
    if (!isConfinedRelativePath(name))
        return true;
    const std::string folder = getSaveFolderOsPath(charset);
    const std::string relative = platform::toOsRelativePath(name, charset);
    platform::WriteRefusal walk;
    // errno is cleared before the open so fromWriteRefusal does not map a value left by an earlier
    // call.
    errno = 0;
    std::unique_ptr<platform::CReplacingFile> file = platform::CReplacingFile::open(folder, relative, kConfined, walk);
    why = fromWriteRefusal(walk, folder, relative, errno);
    if (!file)
        return true;
    // Cleared again so a failure of write or commit maps only its own errno; a failure that sets
    // none gives Failed.
    errno = 0;
    // commit runs only when write reported success, so a failed write never reaches the step that
    // replaces the target.
    if (write(file->getStream()) || file->commit()) {
        why = refusalOfError(errno);
        return true;
    }
    return false;
}

bool replaceFileBelowSaveFolder(const std::string &name, const uint8_t *data, size_t size, int charset) {
    if (!isConfinedRelativePath(name))
        return true;
    platform::WriteRefusal walk;
    // No refusal is reported here; a failed open, a short write or a failed commit returns true,
    // and the || order stops at the first of them.
    std::unique_ptr<platform::CReplacingFile> file = platform::CReplacingFile::open(
        getSaveFolderOsPath(charset), platform::toOsRelativePath(name, charset),
        platform::CReplacingFile::kReplaceEmptyFolder, walk);
    return !file || (size != 0 && std::fwrite(data, 1, size, file->getStream()) != size) || file->commit();
}

SaveFolderEntry entryBelowSaveFolder(const std::string &name, int charset, int64_t *modifiedNs) {
    // Cleared first so every Missing return leaves 0 in modifiedNs.
    if (modifiedNs)
        *modifiedNs = 0;
    if (!isConfinedRelativePath(name))
        return SaveFolderEntry::Missing;
    platform::CReplacingFile::Entry entry;
    // Any refusal met on the way, not only a missing entry, counts as Missing.
    if (platform::CReplacingFile::lookAt(getSaveFolderOsPath(charset),
                                         platform::toOsRelativePath(name, charset),
                                         entry) != platform::WriteRefusal::None)
        return SaveFolderEntry::Missing;
    if (modifiedNs)
        *modifiedNs = entry.modifiedNs;
    switch (entry.kind) {
    case platform::CReplacingFile::EntryKind::PlainFile:
        return SaveFolderEntry::PlainFile;
    case platform::CReplacingFile::EntryKind::Link:
        return SaveFolderEntry::Link;
    case platform::CReplacingFile::EntryKind::Other:
        return SaveFolderEntry::Other;
    default:
        return SaveFolderEntry::Missing;
    }
}

bool setAsideBelowSaveFolder(const std::string &name, const std::string &suffix, int charset, bool &taken) {
    // taken is reset first so it is true only when renameBeside reports the new name taken.
    taken = false;
    if (!isConfinedRelativePath(name) || !isConfinedRelativePath(name + suffix))
        return true;
    const std::string relative = platform::toOsRelativePath(name, charset);
    const std::string renamed = platform::toOsRelativePath(name + suffix, charset);
    const size_t slash = renamed.rfind('/');
    // newName is what follows the last '/': for a relative "saves/a.sav" and suffix ".bak",
    // renamed is "saves/a.sav.bak" and newName "a.sav.bak", the name renameBeside gives the file
    // in its own folder.
    const std::string newName = slash == std::string::npos ? renamed : renamed.substr(slash + 1);
    // Only a suffix that stays in the name's last part keeps the file in its folder.
    if (renamed.compare(0, relative.size(), relative) != 0 || newName.empty())
        return true;
    return platform::CReplacingFile::renameBeside(getSaveFolderOsPath(charset), relative, newName, taken);
}

bool readFileBelowSaveFolder(const std::string &name, int charset, uint32_t maxBytes, std::shared_ptr<CMemory> &out,
                             bool &missing) {
    missing = false;
    if (!isConfinedRelativePath(name))
        return true;
    platform::WriteRefusal walk;
    FILE *file = platform::CReplacingFile::openForReading(getSaveFolderOsPath(charset),
                                                         platform::toOsRelativePath(name, charset), walk);
    if (!file) {
        // missing is true only when the open failed with no refusal on the walk; a refusal leaves
        // it false.
        missing = walk == platform::WriteRefusal::None;
        return true;
    }
    // The size comes from seeking to the end; a failed seek or ftell, a size over maxBytes, or a
    // failed seek back to the start fails the read before any allocation.
    bool failed = std::fseek(file, 0, SEEK_END) != 0;
    const long size = failed ? -1 : std::ftell(file);
    failed = size < 0 || static_cast<unsigned long>(size) > maxBytes || std::fseek(file, 0, SEEK_SET) != 0;
    std::shared_ptr<CMemory> bytes;
    if (!failed) {
        bytes = makeMemory(static_cast<int32_t>(size));
        failed = size != 0 && std::fread(bytes->getData(), 1, static_cast<size_t>(size), file) !=
                                  static_cast<size_t>(size);
    }
    // The file is closed on every path past the open.
    std::fclose(file);
    if (failed)
        return true;
    out = std::move(bytes);
    return false;
}

} // namespace veltane
