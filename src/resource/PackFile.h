// Game data in pack archives: a CFile that opens a name as a loose file when one exists and
// otherwise as an entry of the main archive, its patch archives or a sub-archive named by the
// leading folders of the path. Reads, seeks and tells stay inside the entry.
#pragma once
#include "resource/File.h"
#include "resource/PackScramble.h"
#include "resource/Serializer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace veltane {

namespace platform {
class CReadOnlyFile;
}

// Guards the archive-index cache, the missing-name cache and rootPackPath. Recursive: index
// loads nest (patch archives) and run inside open.
extern std::recursive_mutex packLock;
// The extension tried after a sub-archive name: ".pfs".
extern const char *const packFileExtension;

// Why an archive is skipped (UTF-8): no archive signature, an unreadable index, or an entry
// that lies past the end of the file (a truncated archive).
extern const char *const packNotAnArchive;
extern const char *const packIndexDamaged;
extern const char *const packEntryBeyondEnd;

// The main archive's path ("root.pfs" until start-up picks one; "" once it proved unreadable).
void setRootPackPath(const std::string &path);
std::string getRootPackPath();

// Missing names with a folder remembered at most (about a hundred bytes each); past that the
// oldest remembered is forgotten first.
constexpr size_t kMissingNameCacheSize = 4096;

// Forgets every loaded index, every remembered missing name and the cached folder listings of
// the loose-file lookup (the file tag's "clear_cache"). The next open reloads what it needs.
void clearPackCaches();

// Counts of file-system work, for tests: index loads that missed the cache (each opens a
// file) and sub-archive probes of the loading pass.
struct PackCounters {
    uint64_t indexLoads = 0;
    uint64_t subArchiveProbes = 0;
};
PackCounters getPackCounters();

class CPackFile : public CFile {
public:
    // Where an entry's bytes lie: the archive file, the offset in it and the size.
    class CFileInfo : public ISerializable {
    public:
        CFileInfo() = default;
        CFileInfo(const std::string &archivePath, int32_t offset, int32_t size)
            : archivePath(archivePath), offset(offset), size(size) {}
        void serialize(CSerializer &serializer) override;
        void deserialize(CSerializer &serializer) override;

        std::string archivePath;
        int32_t offset = 0;
        int32_t size = 0;
    };

    // One loaded archive: its entries (patch entries merged in for a main archive) and, when
    // its entry data is scrambled, the table to undo that with.
    class CPackFileInfo {
    public:
        std::string archivePath;
        std::unordered_map<std::string, CFileInfo> index;
        bool scrambled = false;
        uint8_t dataTable[PACK_TABLE_SIZE] = {};
        // The archive file, opened by the first entry opened in it (under packLock) and kept
        // open: entries read from it with positioned reads, on any thread.
        std::shared_ptr<platform::CReadOnlyFile> file;
    };

    CPackFile();
    ~CPackFile() override;

    std::shared_ptr<CFile> clone(bool copy) override;
    // name: an engine path; '/' and '\' both separate. True on failure (the object is closed).
    bool open(const std::string &name) override;
    uint32_t read(void *buffer, uint32_t count) override;
    int seek(int64_t offset, int whence) override;
    int64_t tell() override;
    int64_t getSize() override;
    int close() override;

    // The permission bits of the open loose file; -1 for an archive entry (which has none)
    // or when nothing is open.
    int32_t getLoosePermissions() const;
    // The loose file's real path, or for an entry the real path of its archive.
    std::string getOpenRealPath() const override;

    // Appends every entry name of the archive (patches merged) after emptying list. True when
    // the archive has no usable index.
    virtual bool listFiles(const std::string &archivePath, std::vector<std::string> &list);
    // true: entry bytes are returned as stored, without descrambling.
    virtual void setRawMode(bool raw);
    // The index of the archive at archivePath, loaded once per run; a main archive (nested
    // false) also merges its patch archives. nullptr when the file is missing, not an archive,
    // or damaged. Uses this object's stream, which is closed afterwards. An archive that
    // exists but cannot be used is reported once at log level 1 (QueuedLog.h) with its name
    // and the reason.
    virtual std::shared_ptr<CPackFileInfo> loadIndex(const std::string &archivePath, bool nested);
    virtual std::shared_ptr<CPackFileInfo> loadTopIndex(const std::string &archivePath);

    // Reads the index of the archive at archivePath without keeping it and without merging
    // patches: "" when it is usable or the file is missing (or an executable without an
    // archive after it), else why it cannot be used (UTF-8).
    virtual std::string checkArchive(const std::string &archivePath);

protected:
    void copyPackStateTo(CPackFile &target) const;
    // Something is open: a loose file (the stream) or an archive entry.
    bool isEntryOpen() const { return isOpen() || archiveFile != nullptr; }

private:
    // problem receives why an existing file cannot be used ("" when it can, or when the file
    // is missing).
    std::shared_ptr<CPackFileInfo> readIndex(const std::string &archivePath, std::string &problem);
    bool readVersion0(const std::string &archivePath, int64_t archiveStart, int64_t fileSize,
                      CPackFileInfo &info, std::string &problem);
    bool readIndexBlock(const std::string &archivePath, int version, int64_t fileSize, CPackFileInfo &info,
                        std::string &problem);
    bool openEntry(const CFileInfo &found, const std::string &name);
    bool findInArchive(const std::shared_ptr<CPackFileInfo> &archive, const std::string &entryName,
                       const std::string &name);

    CFileInfo entry;
    std::shared_ptr<CPackFileInfo> archive;
    bool rawMode = false;
    // An archive entry reads through the archive's shared file at entry offset + position.
    std::shared_ptr<platform::CReadOnlyFile> archiveFile;
    int64_t position = 0;
};

} // namespace veltane
