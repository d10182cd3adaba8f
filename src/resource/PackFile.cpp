// Pack archives: index loading for every version, patch archives, sub-archives, and reading
// inside one entry.
#include "resource/PackFile.h"

#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/RealPath.h"
#include "resource/QueuedLog.h"
#include "resource/ReadJudge.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>
#include <unordered_set>

namespace veltane {

// Recursive because loadIndex calls itself for patch archives, and open calls loadTopIndex, while
// already holding the lock.
std::recursive_mutex packLock;
const char *const packFileExtension = ".pfs";

namespace {

// An empty path skips root lookup; open empties it when the root archive fails to load.
std::string rootPackPath = "root.pfs";
// Keyed by archive path as passed; a top archive's entry holds its index merged with its patches.
// openEntry finds an entry's archive through this map by the entry's archivePath.
std::unordered_map<std::string, std::shared_ptr<CPackFile::CPackFileInfo>> packIndexCache;
// Names with a folder that were found nowhere, so that looking again probes no sub-archive.
// A game may check generated names without end: the cache keeps the newest kMissingNameCacheSize,
// the oldest name remembered going first.
std::unordered_set<std::string> missingNameCache;
// Insertion order of missingNameCache, oldest first, for eviction.
std::deque<std::string> missingNameOrder;

void rememberMissingName(const std::string &name) {
    // A name already remembered returns here, so the order holds each name once. After
    // kMissingNameCacheSize + 1 distinct names, the first one is dropped and will be probed again.
    if (!missingNameCache.insert(name).second)
        return;
    missingNameOrder.push_back(name);
    if (missingNameOrder.size() > kMissingNameCacheSize) {
        missingNameCache.erase(missingNameOrder.front());
        missingNameOrder.pop_front();
    }
}
// Damaged archives already reported, so an archive probed again (a sub-archive is, on every
// open that reaches it) is reported once.
std::unordered_set<std::string> reportedDamage;
// Read and updated under packLock.
PackCounters counters;

// Patch suffixes ".000" through ".999".
const int patchCount = 1000;
// A version 0 record: a 260-byte name, then offset and size of 4 bytes each, 268 bytes in all.
const uint32_t version0EntrySize = 268;
const uint32_t version0NameSize = 260;
// The smallest an index entry can be (a name length and two 32-bit values), to bound counts.
const uint32_t smallestIndexEntry = 12;

uint32_t littleEndian(const uint8_t *bytes) {
    // Least significant byte first: bytes 01 02 00 00 give 0x201, that is 513.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool entryFits(int64_t offset, int64_t size, int64_t fileSize) {
    // All in 64 bits, so offset + size cannot overflow; the offset is also held to INT32_MAX
    // because CFileInfo keeps it in 32 bits.
    return offset >= 0 && size >= 0 && offset + size <= fileSize && offset <= INT32_MAX;
}

// Splits at single-byte '\' characters under the charset code.
std::vector<std::string> splitPath(const std::string &path, int charset) {
    // Only '\' splits, so callers turn '/' into '\' first. A trailing separator leaves an empty
    // last part: "a\b\" gives "a", "b" and "".
    std::vector<std::string> parts;
    std::string current;
    size_t i = 0;
    while (i < path.size()) {
        size_t n = characterLengthAt(path.data(), path.size(), i, charset);
        if (n == 1 && path[i] == '\\') {
            parts.push_back(current);
            current.clear();
        } else {
            current.append(path, i, n);
        }
        i += n;
    }
    parts.push_back(current);
    return parts;
}

// Unlike splitPath, '/' counts here too.
bool hasSeparator(const std::string &path, int charset) {
    size_t i = 0;
    while (i < path.size()) {
        size_t n = characterLengthAt(path.data(), path.size(), i, charset);
        if (n == 1 && (path[i] == '\\' || path[i] == '/')) return true;
        i += n;
    }
    return false;
}

// Logs once that an archive is skipped and why (the archive's name in the engine encoding).
void reportDamagedArchive(const std::string &archivePath, const std::string &problem) {
    // Each path is logged once until clearPackCaches empties the set.
    if (!reportedDamage.insert(archivePath).second)
        return;
    const int charset = getCharsetCode();
    // The path goes into the log with forward slashes and in UTF-8.
    queueLogLine(1, "パックファイルが壊れているため使用しません: " +
                        platform::engineToUtf8(platform::toForwardSlashes(archivePath, charset), charset) +
                        " (" + problem + ")");
}

} // namespace

const char *const packNotAnArchive = "パックファイルの形式ではありません。";
const char *const packIndexDamaged = "インデックスが壊れています。";
const char *const packEntryBeyondEnd =
    "エントリがファイルの終わりを越えています。ファイルが途中で切れています。";

void setRootPackPath(const std::string &path) {
    std::lock_guard<std::recursive_mutex> lock(packLock);
    rootPackPath = path;
}

std::string getRootPackPath() {
    std::lock_guard<std::recursive_mutex> lock(packLock);
    return rootPackPath;
}

// The pack caches are cleared under the lock, and the folder listings after it is released.
void clearPackCaches() {
    {
        std::lock_guard<std::recursive_mutex> lock(packLock);
        packIndexCache.clear();
        missingNameCache.clear();
        missingNameOrder.clear();
        reportedDamage.clear();
    }
    platform::clearFolderListings();
}

PackCounters getPackCounters() {
    std::lock_guard<std::recursive_mutex> lock(packLock);
    return counters;
}

// ---- CFileInfo ----

void CPackFile::CFileInfo::serialize(CSerializer &serializer) {
    // Written in this order; deserialize reads the three fields in the same order.
    serializer.writeString(archivePath, 0);
    serializer.writeInt32(offset, 0);
    serializer.writeInt32(size, 0);
}

void CPackFile::CFileInfo::deserialize(CSerializer &serializer) {
    serializer.readString(archivePath, 0);
    serializer.readInt32(offset, 0);
    serializer.readInt32(size, 0);
}

// ---- CPackFile ----

CPackFile::CPackFile() = default;

CPackFile::~CPackFile() = default;

std::shared_ptr<CFile> CPackFile::clone(bool copy) {
    // clone(false) gives an empty CPackFile; with copy the entry, archive and read position come
    // along.
    auto file = std::make_shared<CPackFile>();
    if (copy) copyPackStateTo(*file);
    return file;
}

void CPackFile::copyPackStateTo(CPackFile &target) const {
    copyFileStateTo(target);
    target.entry = entry;
    target.archive = archive;
    target.rawMode = rawMode;
    // The archive file is shared, but each object keeps its own position and reads at explicit
    // offsets, so a clone of an entry reads on its own. A loose file's FILE, shared through
    // copyFileStateTo, keeps one shared position.
    target.archiveFile = archiveFile;
    target.position = position;
}

void CPackFile::setRawMode(bool raw) { rawMode = raw; }

// Top-level loading, so the patch archives are merged in.
std::shared_ptr<CPackFile::CPackFileInfo> CPackFile::loadTopIndex(const std::string &archivePath) {
    return loadIndex(archivePath, false);
}

// A cache hit returns the same shared index. A failed load is not cached, so the next call reads
// the file again. For "root.pfs", it probes "root.pfs.000" through "root.pfs.999" as nested loads;
// with no patches present, that makes 1001 index loads counted the first time, and none after,
// because the merged result is cached.
std::shared_ptr<CPackFile::CPackFileInfo> CPackFile::loadIndex(const std::string &archivePath, bool nested) {
    std::lock_guard<std::recursive_mutex> lock(packLock);
    auto cached = packIndexCache.find(archivePath);
    if (cached != packIndexCache.end()) return cached->second;
    ++counters.indexLoads;
    std::string problem;
    std::shared_ptr<CPackFileInfo> info = readIndex(archivePath, problem);
    if (!info) {
        // An empty problem means the file did not open, or is an executable without an archive;
        // neither is logged.
        if (!problem.empty())
            reportDamagedArchive(archivePath, problem);
        return nullptr;
    }
    if (!nested) {
        // Every number is probed, gaps and all: higher numbers override lower ones and the
        // main archive.
        for (int i = 0; i < patchCount; ++i) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, ".%03d", i);
            std::shared_ptr<CPackFileInfo> patch = loadIndex(archivePath + suffix, true);
            if (!patch) continue;
            // Patches are applied in number order, so an entry in a higher patch replaces the same
            // name from lower ones and from the main archive.
            for (const auto &item : patch->index) info->index[item.first] = item.second;
        }
        CFile::close();
    }
    // Nested loads are cached under their own names too, so openEntry finds a patch's archive for
    // its entries.
    packIndexCache[archivePath] = info;
    return info;
}

// Reads the index without the cache or patches. "" means usable, and also a file that did not open
// or an executable without an archive.
std::string CPackFile::checkArchive(const std::string &archivePath) {
    std::lock_guard<std::recursive_mutex> lock(packLock);
    std::string problem;
    readIndex(archivePath, problem);
    return problem;
}

std::shared_ptr<CPackFile::CPackFileInfo> CPackFile::readIndex(const std::string &archivePath,
                                                               std::string &problem) {
    problem.clear();
    // The index is read without the read judge; entries are judged when they are opened.
    if (CFile::openUnjudged(archivePath)) return nullptr;
    auto info = std::make_shared<CPackFileInfo>();
    info->archivePath = archivePath;
    bool ok = false;
    int64_t fileSize = CFile::getSize();
    uint8_t head[4] = {};
    // When the size is unknown, got stays 0 and the problem stays "not an archive".
    uint32_t got = fileSize >= 0 ? CFile::read(head, 4) : 0;
    int64_t archiveStart = 0;
    bool appended = false;
    // An executable without an archive after it is no damage: the engine falls back to its own
    // executable when no archive lies beside it.
    bool executable = false;
    // The default answer, replaced by the readers below or cleared.
    problem = packNotAnArchive;
    if (got >= 3) {
        uint8_t word[4];
        if (head[0] == 'M' && head[1] == 'Z') {
            // An executable with the archive appended: the start is stored at offset 28, or
            // when that is 0 in the last 4 bytes.
            executable = true;
            // The start is read at offset 28; 0 there sends the search to the last four bytes.
            // Example: a 1000-byte file with 0 at offset 28 and 600 in its last four bytes has its
            // archive at 600.
            appended = CFile::seek(28, SEEK_SET) == 0 && CFile::read(word, 4) == 4;
            if (appended) archiveStart = littleEndian(word);
            if (appended && archiveStart == 0)
                appended = CFile::seek(fileSize - 4, SEEK_SET) == 0 && CFile::read(word, 4) == 4 &&
                           (archiveStart = littleEndian(word), true);
        } else if (got == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
            // A Linux executable keeps the start in its last 4 bytes.
            executable = true;
            appended = CFile::seek(fileSize - 4, SEEK_SET) == 0 && CFile::read(word, 4) == 4 &&
                       (archiveStart = littleEndian(word), true);
        } else if (head[0] != 'M') {
            appended = true; // the archive starts at 0
        }
        // The archive needs "pf" and a digit, the version 0 to 9, at its start. The stream is left
        // right after these three bytes for the readers.
        if (appended && archiveStart + 3 <= fileSize && CFile::seek(archiveStart, SEEK_SET) == 0 &&
            CFile::read(head, 3) == 3 && head[0] == 'p' && head[1] == 'f' && head[2] >= '0' && head[2] <= '9') {
            int version = head[2] - '0';
            ok = version == 0 ? readVersion0(archivePath, archiveStart, fileSize, *info, problem)
                              : readIndexBlock(archivePath, version, fileSize, *info, problem);
        } else if (executable) {
            // An executable with no valid archive is not counted as damage.
            problem.clear();
        }
    }
    // Closes the index stream; entries are later read through the archive file that openEntry
    // opens.
    CFile::close();
    if (ok)
        problem.clear();
    return ok ? info : nullptr;
}

bool CPackFile::readVersion0(const std::string &archivePath, int64_t archiveStart, int64_t fileSize,
                             CPackFileInfo &info, std::string &problem) {
    problem = packIndexDamaged;
    uint8_t word[4];
    if (CFile::read(word, 4) != 4) return false;
    uint32_t count = littleEndian(word);
    // 7 is the 3-byte signature plus the 4-byte count; the rest bounds the count. Example: 3000
    // bytes from the archive start leave 2993, room for at most 11 records of 268.
    int64_t tableSpace = fileSize - archiveStart - 7;
    // A count the file cannot hold is refused before any record is read.
    if (tableSpace < 0 || count > static_cast<uint64_t>(tableSpace) / version0EntrySize) return false;
    uint8_t record[version0EntrySize];
    for (uint32_t i = 0; i < count; ++i) {
        if (CFile::read(record, version0EntrySize) != version0EntrySize) return false;
        const char *nameField = reinterpret_cast<const char *>(record);
        // The name ends at its first NUL or after all 260 bytes.
        size_t nameLength = std::find(nameField, nameField + version0NameSize, '\0') - nameField;
        // Offsets count from the archive's start and are stored as file positions: an archive
        // appended at 600 with an offset of 40 gives 640.
        int64_t offset = archiveStart + static_cast<int32_t>(littleEndian(record + version0NameSize));
        int64_t size = static_cast<int32_t>(littleEndian(record + version0NameSize + 4));
        // Read as signed; a negative offset or size is index damage rather than an entry beyond
        // the end.
        if (static_cast<int32_t>(littleEndian(record + version0NameSize)) < 0 || size < 0)
            return false;
        if (!entryFits(offset, size, fileSize)) {
            problem = packEntryBeyondEnd;
            return false;
        }
        // A repeated name keeps the last record.
        info.index[std::string(nameField, nameLength)] =
            CFileInfo(archivePath, static_cast<int32_t>(offset), static_cast<int32_t>(size));
    }
    return true;
}

bool CPackFile::readIndexBlock(const std::string &archivePath, int version, int64_t fileSize,
                               CPackFileInfo &info, std::string &problem) {
    problem = packIndexDamaged;
    uint8_t word[4];
    if (CFile::read(word, 4) != 4) return false;
    uint32_t indexSize = littleEndian(word);
    int64_t position = CFile::tell();
    // The index must lie within the file after the size field and fit the 32-bit size of a memory
    // block.
    if (position < 0 || indexSize > fileSize - position || indexSize > INT32_MAX) return false;
    std::shared_ptr<CMemory> block = makeMemory(static_cast<int32_t>(indexSize));
    if (CFile::read(block->getData(), indexSize) != indexSize) return false;

    // Versions 4 and 8 scramble only the data, 3 and 7 only the index, 5 and 9 both; the others
    // neither.
    bool dataScrambled = version == 4 || version == 5 || version == 8 || version == 9;
    bool indexScrambled = version == 3 || version == 5 || version == 7 || version == 9;
    if (dataScrambled) {
        info.scrambled = true;
        // The data table is computed from the index bytes as stored, before the index is
        // unscrambled below.
        computePackDataTable(block->getData(), indexSize, info.dataTable);
    }
    // Offset 0: the table is applied from the block's first byte.
    if (indexScrambled) xorWithPackTable(block->getData(), indexSize, packIndexTable, 0);

    CSerializer reader;
    // The first argument to attach is 1 for versions up to 5 and 0 after.
    reader.attach(version <= 5 ? 1 : 0, block);
    int32_t count = -1;
    reader.readInt32(count, 0);
    // Each entry takes at least 12 bytes, so the index size bounds the count.
    if (count < 0 || static_cast<uint32_t>(count) > indexSize / smallestIndexEntry) return false;
    for (int32_t i = 0; i < count; ++i) {
        // Fields the data does not hold keep these impossible values and mark the damage.
        std::pair<std::string, CFileInfo> item;
        item.second.offset = -1;
        item.second.size = -1;
        // Version 1 reads the three fields directly; later versions go through
        // serializeNamedObject.
        if (version == 1) {
            reader.readString(item.first, 0);
            reader.readInt32(item.second.offset, 0);
            reader.readInt32(item.second.size, 0);
        } else {
            reader.serializeNamedObject(item);
        }
        // A field still at -1 was not filled from the data, which marks the index as damaged.
        if (item.second.offset < 0 || item.second.size < 0)
            return false;
        if (!entryFits(item.second.offset, item.second.size, fileSize)) {
            problem = packEntryBeyondEnd;
            return false;
        }
        // Every entry gets this archive's path, whatever the record held.
        item.second.archivePath = archivePath;
        // emplace keeps the first of repeated names, where version 0 keeps the last.
        info.index.emplace(std::move(item));
    }
    return true;
}

bool CPackFile::openEntry(const CFileInfo &found, const std::string &name) {
    // Called under packLock from open. An entry's archive is always in the cache, because its
    // index was loaded through loadIndex, patches included.
    auto holder = packIndexCache.find(found.archivePath);
    if (holder == packIndexCache.end()) return true;
    std::shared_ptr<CPackFileInfo> holderInfo = holder->second;
    // The archive stays open once an entry of it was opened: later opens need no system call.
    if (!holderInfo->file)
        holderInfo->file = platform::CReadOnlyFile::open(platform::toOsPath(found.archivePath, charset));
    if (!holderInfo->file) return true;
    // The stream stays empty for an entry; a set archiveFile is what tells entry reads from
    // loose-file reads.
    entry = found;
    archive = holderInfo;
    archiveFile = holderInfo->file;
    position = 0;
    this->name = name;
    // path names the archive; name keeps the name the caller asked for.
    path = found.archivePath;
    return false;
}

bool CPackFile::findInArchive(const std::shared_ptr<CPackFileInfo> &info, const std::string &entryName,
                              const std::string &name) {
    auto found = info->index.find(entryName);
    if (found == info->index.end()) return true;
    if (openEntry(found->second, name)) return true;
    // An entry is judged by the archive it is read from, as that archive's open file lies.
    if (currentJudgeMayRead(name, charset, getOpenRealPath())) return false;
    // close() here drops the archive file this object took; the archive itself stays open in its
    // index.
    close();
    return true;
}

std::string CPackFile::getOpenRealPath() const {
    // For an entry, the real path is that of the archive file the entry is read from.
    if (archiveFile)
        return platform::realPathOfDescriptor(archiveFile->getDescriptor());
    return CFile::getOpenRealPath();
}

// The order is: the judge by name, a loose file, the root archive with its patches, sub-archives
// already loaded, sub-archives loaded now, and last the missing-name cache.
bool CPackFile::open(const std::string &newName) {
    // An entry or loose file still open is closed first, so a failed open leaves nothing open.
    if (isEntryOpen()) close();
    entry = CFileInfo();
    archive.reset();
    if (!currentJudgeMayOpen(newName, charset)) return true;
    std::string lookup = newName;
    // The index uses '\', so "a/b.png" and "a\b.png" find the same entry.
    std::replace(lookup.begin(), lookup.end(), '/', '\\');
    bool separated = hasSeparator(newName, charset);

    // Loose files always win over archive entries. The folder listings answer most misses
    // (every entry of a game shipped as an archive) without touching the disk.
    if (!platform::isKnownMissing(platform::toOsPath(lookup, charset)) && !CFile::openUnjudged(lookup)) {
        // A loose file the judge refuses is not exchanged for an entry of the same name: the
        // open fails.
        if (!currentJudgeMayRead(newName, charset, CFile::getOpenRealPath())) {
            CFile::close();
            return true;
        }
        int64_t size = CFile::getSize();
        // The size is taken once at open and clamped to 0 through INT32_MAX; read, seek and tell
        // treat it as the end.
        entry = CFileInfo(std::string(), 0, static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(size, 0), INT32_MAX)));
        name = newName;
        return false;
    }

    // The lock is taken only for archive lookups; loose-file opens do not wait for it.
    std::lock_guard<std::recursive_mutex> lock(packLock);
    if (!rootPackPath.empty()) {
        std::shared_ptr<CPackFileInfo> root = loadTopIndex(rootPackPath);
        // After a failed load, later opens skip the root until setRootPackPath sets it again.
        if (!root)
            rootPackPath.clear();
        else if (root->index.count(lookup))
            return findInArchive(root, lookup, newName);
    }
    // A name without a folder cannot lie in a sub-archive.
    if (!separated || missingNameCache.count(lookup)) return true;

    // Sub-archives named by the leading folders: first those already loaded, then loading.
    std::vector<std::string> parts = splitPath(lookup, charset);
    // Example: "a\b\c.png" gives ("a", "b\c.png") and ("a\b", "c.png"), shallowest first.
    std::vector<std::pair<std::string, std::string>> splits; // (archive name, entry name)
    std::string prefix;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        prefix += (k ? "\\" : "") + parts[k];
        std::string rest;
        for (size_t j = k + 1; j < parts.size(); ++j) rest += (j > k + 1 ? "\\" : "") + parts[j];
        splits.emplace_back(prefix, rest);
    }
    for (const auto &split : splits) {
        auto cached = packIndexCache.find(split.first);
        // Each archive name is tried bare, then with ".pfs".
        if (cached == packIndexCache.end()) cached = packIndexCache.find(split.first + packFileExtension);
        if (cached != packIndexCache.end() && cached->second->index.count(split.second))
            return findInArchive(cached->second, split.second, newName);
    }
    for (const auto &split : splits) {
        // A sub-archive that fails to load is not cached, so each such open probes it again; the
        // missing-name cache limits this.
        ++counters.subArchiveProbes;
        std::shared_ptr<CPackFileInfo> sub = loadTopIndex(split.first);
        if (!sub) sub = loadTopIndex(split.first + packFileExtension);
        if (sub && sub->index.count(split.second)) return findInArchive(sub, split.second, newName);
    }
    // Only names that no split held are remembered.
    rememberMissingName(lookup);
    return true;
}

int32_t CPackFile::getLoosePermissions() const {
    // Mode bits come only from a loose file, so an entry or a closed object gives -1. The mask
    // drops the file type: 0100644 gives 0644.
    FILE *stream = archiveFile ? nullptr : getStream();
    struct stat info {};
    if (!stream || ::fstat(fileno(stream), &info) != 0)
        return -1;
    return static_cast<int32_t>(info.st_mode & 0777);
}

uint32_t CPackFile::read(void *buffer, uint32_t count) {
    if (!archiveFile) {
        if (!isOpen() || count == 0) return 0;
        // A loose file: its stream, cut at the size taken when it was opened.
        int64_t at = CFile::tell();
        // At or past the size taken at open, this returns 0 even if the file has grown since.
        if (at < 0 || at >= entry.size) return 0;
        return CFile::read(buffer, static_cast<uint32_t>(std::min<int64_t>(count, entry.size - at)));
    }
    if (count == 0 || position < 0 || position >= entry.size) return 0;
    // Clamped to the entry: with size 100, position 90 and count 50, it reads 10.
    count = static_cast<uint32_t>(std::min<int64_t>(count, entry.size - position));
    uint32_t got = static_cast<uint32_t>(archiveFile->readAt(
        buffer, count, static_cast<uint64_t>(entry.offset) + static_cast<uint64_t>(position)));
    // The table is applied at the position within the entry, so unscrambling does not depend on
    // where a read starts; in raw mode the bytes come back as stored.
    if (archive && archive->scrambled && !rawMode)
        xorWithPackTable(static_cast<uint8_t *>(buffer), got, archive->dataTable,
                         static_cast<uint64_t>(position));
    // Advances by the bytes actually read, which may be fewer than asked.
    position += got;
    return got;
}

int CPackFile::seek(int64_t offset, int whence) {
    if (!archiveFile) {
        if (!isOpen()) return -1;
        int64_t end = entry.size;
        switch (whence) {
        case SEEK_SET:
            return CFile::seek(offset, SEEK_SET);
        case SEEK_END:
            // Measured from the size taken at open, not the file's current end.
            return CFile::seek(end + offset, SEEK_SET);
        case SEEK_CUR: {
            int64_t at = CFile::tell();
            if (at < 0) return 0;
            int64_t target = at + offset;
            // A target outside 0 to the size leaves the position as it was and still returns 0,
            // like the entry case below.
            if (target < 0 || target > end) return 0;
            return CFile::seek(target, SEEK_SET);
        }
        default:
            return -1;
        }
    }
    // Positions are kept as file positions would be: one before the archive's start fails.
    switch (whence) {
    case SEEK_SET:
        // Only a position before the archive file's start is refused; a position past the entry is
        // kept, after which reads give 0 and tell gives -1.
        if (entry.offset + offset < 0) return -1;
        position = offset;
        return 0;
    case SEEK_END:
        if (int64_t(entry.offset) + entry.size + offset < 0) return -1;
        position = int64_t(entry.size) + offset;
        return 0;
    case SEEK_CUR: {
        int64_t target = position + offset;
        if (target >= 0 && target <= entry.size) position = target;
        return 0;
    }
    default:
        return -1;
    }
}

int64_t CPackFile::tell() {
    if (!archiveFile) {
        if (!isOpen()) return -1;
        int64_t at = CFile::tell();
        return at < 0 || at > entry.size ? -1 : at;
    }
    return position < 0 || position > entry.size ? -1 : position;
}

int64_t CPackFile::getSize() { return isEntryOpen() ? entry.size : -1; }

int CPackFile::close() {
    // Cleared first, for entries and loose files alike.
    entry = CFileInfo();
    if (archiveFile) {
        // Drops this object's share only; the archive's index keeps its own, so the archive stays
        // open for later entries.
        archiveFile.reset();
        position = 0;
        name.clear();
        path.clear();
        return 0;
    }
    return CFile::close();
}

bool CPackFile::listFiles(const std::string &archivePath, std::vector<std::string> &list) {
    std::lock_guard<std::recursive_mutex> lock(packLock);
    std::shared_ptr<CPackFileInfo> info = loadTopIndex(archivePath);
    if (!info) return true;
    // The list is untouched when loading fails, and is replaced otherwise; the names include those
    // from patches.
    list.clear();
    for (const auto &item : info->index) list.push_back(item.first);
    return false;
}

} // namespace veltane
