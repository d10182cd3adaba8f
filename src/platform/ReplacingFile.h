// Files written whole or not at all: a new temporary file in the target's own folder, held
// locked while it lives, flushed to the disk and renamed over the target. Below a folder that
// confines the write, the way there is walked from that folder's descriptor without following
// links, so what is checked is what is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace veltane {
namespace platform {

// Why a file below a folder was not opened for writing.
enum class WriteRefusal : int32_t {
    None = 0,
    // A symbolic link below the folder: a folder on the way, or (in a confined write) the
    // file itself.
    Link,
    // Something on the way that has to be a folder is not one.
    NotAFolder,
    // The folder or a folder on the way could not be opened or made, the name is not a plain
    // relative one, or the file could not be created.
    Failed,
};

class CReplacingFile {
public:
    enum : uint32_t {
        // A symbolic link as the file itself is refused (otherwise the rename replaces the
        // link, and the file it named stays as it was).
        kRefuseLinkedTarget = 1,
        // A device or a pipe as the file itself is written as it is, since a rename would put
        // a plain file in its place.
        kWriteSpecialInPlace = 2,
        // An empty folder as the file itself is removed, so that the file takes its place (a
        // rename cannot replace a folder); a folder that holds anything still fails.
        kReplaceEmptyFolder = 4,
    };

    // Opens osFolder (an OS path, made with its parents when missing; links in it are the
    // system's business), then walks relative from it: its components are separated by '/',
    // empty and "." ones are passed over, and every folder on the way is opened from the one
    // before without following a link, and made when missing. In the last folder the
    // temporary files that earlier writes of the same name left ("NAME.tmpPID-N") and whose
    // lock nobody holds are removed; then a new temporary file is made there (never an
    // existing file or a link) and locked until the object goes. nullptr, with the reason in
    // refusal, when the way is refused or something fails (for Failed, errno holds the error of
    // the call that failed, or of making the folder that was missing); nothing but missing
    // folders is made then.
    static std::unique_ptr<CReplacingFile> open(const std::string &osFolder, const std::string &relative,
                                                uint32_t flags, WriteRefusal &refusal);
    // The reason of a refusal that open would give now, without making or writing anything:
    // Link or NotAFolder for what stands on the way (or, with kRefuseLinkedTarget, as the
    // file), else None. A missing part counts as one that will be made.
    static WriteRefusal check(const std::string &osFolder, const std::string &relative, uint32_t flags);

    // Opens relative below osFolder for reading, walked as open walks it (without making
    // anything): every folder on the way is opened from the one before without following a
    // link, and so is the file, which must be a plain one. The stream (binary, the caller
    // closes it), or nullptr with the reason in refusal: None when the file or a folder on the
    // way is missing, Link or NotAFolder for what stands on the way (a link as the file is
    // Link), Failed for anything else.
    static FILE *openForReading(const std::string &osFolder, const std::string &relative, WriteRefusal &refusal);

    // What stands at relative below osFolder, seen without following a link (the way there
    // walked as openForReading walks it), for a writer that clears its way.
    enum class EntryKind { Missing, PlainFile, Link, Other };
    struct Entry {
        EntryKind kind = EntryKind::Missing;
        int64_t modifiedNs = 0; // its modification time, in nanoseconds since 1970
    };
    // The entry, or Missing when nothing is there (or a folder on the way is missing). The
    // refusal of the way (Link, NotAFolder, Failed), else None.
    static WriteRefusal lookAt(const std::string &osFolder, const std::string &relative, Entry &entry);
    // Renames what stands at relative below osFolder (a link itself, never what it names; a
    // folder, a pipe) to newName in the same folder, never over anything that stands there; the
    // way walked as openForReading walks it. True on failure, with taken true when newName was
    // taken.
    static bool renameBeside(const std::string &osFolder, const std::string &relative,
                             const std::string &newName, bool &taken);

    // Removes the temporary file when commit did not run or failed.
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile &) = delete;
    CReplacingFile &operator=(const CReplacingFile &) = delete;

    // The stream to write the new contents to (binary; the object closes it).
    FILE *getStream() const { return stream; }
    // The new file's permission bits. The temporary file is made readable and writable by its
    // owner alone (0600), then given the bits it ends with before open returns: a file that
    // replaces a plain file has that file's; a new one has read and write as the umask allows.
    // setPermissions gives it mode's bits as far as the umask allows a new file (a copy takes
    // its source's, as cp does). True on failure, or for a device or pipe written in place
    // (its mode is its own).
    bool setPermissions(uint32_t mode);

    // Flushes the stream and has the system put the file on the disk, renames it over the
    // target within its folder and flushes the folder, so that a crash or a power cut keeps
    // the old file or the new one. True on failure, with errno holding the error of the first
    // call that failed: the target is then as it was and the temporary file is removed. Called
    // once.
    bool commit();

    // Test seam: called with the name of each entry just before the walk of open or
    // openForReading opens it (a folder on the way, the target, the temporary file to create),
    // on the calling thread; check calls nothing. Empty: nothing is called.
    static void setStepHook(std::function<void(const std::string &name)> hook);
    // Test seam: called with the temporary file's name right after open made it, before
    // anything else is done to it, on the calling thread. Empty: nothing is called.
    static void setMadeHook(std::function<void(const std::string &name)> hook);

private:
    CReplacingFile(int folder, std::string folderPath, std::string name);

    int folderDescriptor;
    // The OS path of the folder as walked, for the cached folder listings.
    std::string folderPath;
    std::string targetName;
    std::string temporaryName;
    FILE *stream = nullptr;
    // A second descriptor of the temporary file that keeps it locked after the stream closed,
    // until the rename is done. -1 for a device or pipe written in place.
    int lockDescriptor = -1;
    // The permission bits the umask lets a new file have.
    uint32_t allowedMode = 0;
    bool committed = false;
};

} // namespace platform
} // namespace veltane
