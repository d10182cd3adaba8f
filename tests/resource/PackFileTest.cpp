// Pack archives: every version, appended archives, patches, sub-archives, aliases, reading
// inside an entry, damaged archives and the caches.
#include "resource/PackFile.h"
#include "common/TempFolder.h"
#include "common/Watchdog.h"
#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "resource/FileSystem.h"
#include "resource/PackScramble.h"
#include "resource/PackWriter.h"
#include "resource/QueuedLog.h"
#include "resource/Serializer.h"
#include "resource/VeltanePackFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace veltane;
using veltane::testing::TempFolder;

namespace {

// The first character has the same 0x95 0x5C bytes as the file tests use. If an entry name were
// split byte by byte, this name would be read as a folder and a file.
const std::string sjisName = "\x95\x5C\x8E\xA6.txt"; // 表示.txt, with a 0x5C trail byte

// The 5-byte buffer makes each entry take many reads. The loop ends at the first read that returns
// 0.
std::string readAll(CFile &file) {
    std::string out;
    char buffer[5];
    uint32_t n;
    while ((n = file.read(buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
}

// Packs a 32-bit value as four little-endian bytes, as the archives store numbers. For example,
// word(64) gives 0x40 0 0 0.
std::string word(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// Reads a whole file from the disk, bypassing the pack layer, so a test can look at the archive's
// layout byte by byte.
std::string fileBytes(const std::string &osPath) {
    std::ifstream in(osPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pack caches and the root pack path outlive each CPackFile, as the counter checks below rely
// on. Every test therefore starts and ends with empty caches and the root set to "root.pfs".
class PackFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearPackCaches();
        setRootPackPath("root.pfs");
    }
    void TearDown() override {
        clearPackCaches();
        setRootPackPath("root.pfs");
    }
    // Writes an archive into the temp folder. stub is placed ahead of the archive. atOffset28
    // decides whether an MZ stub gets the archive's start at offset 28 or zero there. A writer
    // failure prints its error text.
    void pack(const std::string &name, const std::vector<PackWriterEntry> &entries, int version,
              const std::string &stub = std::string(), bool atOffset28 = true) {
        PackWriterOptions options;
        options.version = version;
        options.stub = stub;
        options.startAtOffset28 = atOffset28;
        std::string error;
        ASSERT_FALSE(writePackArchive(temp.osPath(name), entries, options, &error)) << error;
    }
    // Goes through CVeltanePackFile, so alias names resolve. Any failure to open gives
    // "<missing>", which cannot be confused with the "" of an empty entry.
    std::string openAndRead(const std::string &name) {
        CVeltanePackFile file;
        if (file.open(name)) return "<missing>";
        return readAll(file);
    }
    // Names given to the pack layer and to temp.write are relative, and both resolve inside this
    // folder.
    TempFolder temp;
};

// Produces 5000 bytes whose values keep changing. For example, byte 7 is 7*31+1 = 218. The text
// spans many periods of the scramble table, so a wrong phase would show.
std::string largeText() {
    std::string text;
    for (int i = 0; i < 5000; ++i) text.push_back(static_cast<char>(i * 31 + i / 7));
    return text;
}

} // namespace

TEST_F(PackFileTest, EveryVersionReadsBack) {
    std::vector<PackWriterEntry> entries = {
        {"a.txt", "alpha", ""}, {"dir\\b.bin", largeText(), ""}, {"empty", "", ""}, {sjisName, "kanji", ""}};
    // The caches are cleared each round, so every version's archive is loaded from its own bytes
    // rather than from an index kept from an earlier round.
    for (int version = 0; version <= 9; ++version) {
        SCOPED_TRACE(version);
        clearPackCaches();
        std::string archive = "v" + std::to_string(version) + ".pfs";
        pack(archive, entries, version);
        setRootPackPath(archive);
        for (const PackWriterEntry &entry : entries) {
            CPackFile file;
            // Charset code 0 keeps the 0x5C trail byte of sjisName inside its character.
            file.setCharset(0);
            ASSERT_FALSE(file.open(entry.name)) << entry.name;
            EXPECT_EQ(file.getPath(), archive);
            EXPECT_EQ(file.getName(), entry.name);
            EXPECT_EQ(file.getSize(), static_cast<int64_t>(entry.data.size()));
            EXPECT_EQ(readAll(file), entry.data);
        }
        std::vector<std::string> names;
        CPackFile lister;
        ASSERT_FALSE(lister.listFiles(archive, names));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dir\\b.bin", "empty", sjisName}));

        // Scrambled entry data is stored differently and comes back as stored in raw mode.
        bool scrambled = version == 4 || version == 5 || version == 8 || version == 9;
        // Raw mode hands back the entry bytes as stored. Only in the scrambled versions (4, 5, 8
        // and 9) do those bytes differ from "alpha".
        CPackFile raw;
        raw.setRawMode(true);
        ASSERT_FALSE(raw.open("a.txt"));
        EXPECT_EQ(readAll(raw) != "alpha", scrambled);
        // The index is stored scrambled too in versions 3, 5, 7 and 9: no name shows in the file.
        bool indexScrambled = version == 3 || version == 5 || version == 7 || version == 9;
        // With a scrambled index, the plain name "dir\\b.bin" appears nowhere in the archive file.
        // In the other versions it appears as written.
        EXPECT_EQ(fileBytes(temp.osPath(archive)).find("dir\\b.bin") == std::string::npos, indexScrambled);
    }
}

TEST_F(PackFileTest, DataTableIsTheDigestOfTheIndexAsStored) {
    // The digest is SHA-1.
    uint8_t abc[PACK_TABLE_SIZE];
    // The expected bytes are the well-known SHA-1 digest of "abc", so the table is plain SHA-1 of
    // its input.
    computePackDataTable(reinterpret_cast<const uint8_t *>("abc"), 3, abc);
    const uint8_t sha1OfAbc[PACK_TABLE_SIZE] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_TRUE(std::equal(abc, abc + PACK_TABLE_SIZE, sha1OfAbc));

    // Stored entry bytes are the data XORed with the digest of the index block exactly as the
    // file holds it (scrambled in versions 5 and 9), by position inside the entry.
    const std::string data = largeText();
    for (int version : {4, 5, 8, 9}) {
        SCOPED_TRACE(version);
        clearPackCaches();
        pack("s.pfs", {{"e", data, ""}}, version);
        setRootPackPath("s.pfs");
        std::string bytes = fileBytes(temp.osPath("s.pfs"));
        // The header is "pf" plus the version digit, then a 32-bit little-endian index size at
        // offset 3, with the index block starting at offset 7.
        ASSERT_EQ(bytes.substr(0, 3), "pf" + std::to_string(version));
        uint32_t indexSize = 0;
        for (int i = 0; i < 4; ++i)
            indexSize |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[3 + i])) << (8 * i);
        // This checks that the stated index size fits in the file before hashing that many bytes
        // from offset 7.
        ASSERT_LE(7 + static_cast<size_t>(indexSize), bytes.size());
        uint8_t table[PACK_TABLE_SIZE];
        // The table is computed from the index block exactly as stored. In versions 5 and 9 those
        // are the scrambled bytes, not the decoded index.
        computePackDataTable(reinterpret_cast<const uint8_t *>(bytes.data()) + 7, indexSize, table);

        CPackFile raw;
        raw.setRawMode(true);
        ASSERT_FALSE(raw.open("e"));
        std::string stored = readAll(raw);
        ASSERT_EQ(stored.size(), data.size());
        size_t wrong = 0;
        // Byte p of the entry is XORed with table[p % PACK_TABLE_SIZE], counted from the entry's
        // own start rather than the file's. For example, with the 20-byte SHA-1 table, entry byte
        // 45 uses table[5].
        for (size_t p = 0; p < data.size(); ++p)
            wrong +=
                static_cast<uint8_t>(stored[p] ^ table[p % PACK_TABLE_SIZE]) != static_cast<uint8_t>(data[p]);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(PackFileTest, LooseFilesShadowEntries) {
    pack("root.pfs", {{"data\\a.txt", "packed", ""}, {"data\\b.txt", "packed b", ""}}, 6);
    temp.write("data/a.txt", "loose");
    // All three spellings find the loose file instead of the packed entry. getName keeps the name
    // as asked, and getPath has each '/' turned into '\\'.
    for (const char *name : {"data\\a.txt", "data/a.txt", "DATA\\A.TXT"}) {
        CPackFile file;
        ASSERT_FALSE(file.open(name)) << name;
        EXPECT_EQ(readAll(file), "loose") << name;
        EXPECT_EQ(file.getName(), name);
        std::string converted = name;
        std::replace(converted.begin(), converted.end(), '/', '\\');
        EXPECT_EQ(file.getPath(), converted);
    }
    // b.txt has no loose copy, so the archive serves it. The '/' spelling still matches the '\\'
    // entry name.
    EXPECT_EQ(openAndRead("data/b.txt"), "packed b");
    // With no loose file to match case-insensitively, the upper-case spelling finds no entry.
    EXPECT_EQ(openAndRead("DATA\\B.TXT"), "<missing>"); // entry names are matched byte for byte
}

TEST_F(PackFileTest, PatchesOverrideInNumberOrderWithTheirOwnTables) {
    // The main archive is version 6 and the patches are versions 9 and 5. Each patch is read with
    // its own version's scrambling and its own table.
    pack("root.pfs", {{"x", "main x", ""}, {"only-main", "main", ""}, {"y", "main y", ""}}, 6);
    pack("root.pfs.000", {{"x", "patch 0 x", ""}, {"y", "patch 0 y", ""}}, 9);
    pack("root.pfs.002", {{"x", "patch 2 x", ""}}, 5);
    // x is in all three archives, and the highest patch number, .002, wins. y is only in .000 and
    // the main archive, so .000 serves it. only-main falls through to the main archive.
    EXPECT_EQ(openAndRead("x"), "patch 2 x");
    EXPECT_EQ(openAndRead("y"), "patch 0 y");
    EXPECT_EQ(openAndRead("only-main"), "main");
    CPackFile file;
    ASSERT_FALSE(file.open("x"));
    EXPECT_EQ(file.getPath(), "root.pfs.002");
}

// Patch .005 is found although .000 to .004 do not exist. It both overrides x and adds an entry
// the main archive lacks.
TEST_F(PackFileTest, PatchesAreFoundAcrossGaps) {
    pack("root.pfs", {{"x", "main", ""}}, 2);
    pack("root.pfs.005", {{"x", "five", ""}, {"new", "added", ""}}, 8);
    EXPECT_EQ(openAndRead("x"), "five");
    EXPECT_EQ(openAndRead("new"), "added");
}

TEST_F(PackFileTest, ArchivesAppendedToExecutables) {
    // Both stubs are 64 bytes long, so the archive starts at file offset 64.
    std::string mz = "MZ" + std::string(62, '\x01');
    std::string elf = std::string("\x7F" "ELF", 4) + std::string(60, '\x02');
    struct Case {
        const char *what;
        std::string stub;
        bool atOffset28;
        int version;
    } cases[] = {
        {"MZ, start at 28, version 0", mz, true, 0},
        {"MZ, zero at 28, version 0", mz, false, 0},
        {"MZ, zero at 28, version 6", mz, false, 6},
        {"MZ, start at 28, version 9", mz, true, 9},
        {"ELF, version 0", elf, true, 0},
        {"ELF, version 4", elf, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearPackCaches();
        setRootPackPath("game");
        pack("game", {{"a", "appended", ""}, {"b", largeText(), ""}}, c.version, c.stub, c.atOffset28);
        std::string bytes = fileBytes(temp.osPath("game"));
        // An ELF stub keeps its own bytes at offset 28. An MZ stub holds the archive start there
        // (word(64)) when atOffset28 is set, and zero otherwise. Reading works in every case.
        std::string at28 = c.stub[0] != 'M' ? c.stub.substr(28, 4) : c.atOffset28 ? word(64) : word(0);
        EXPECT_EQ(bytes.substr(28, 4), at28);
        EXPECT_EQ(openAndRead("a"), "appended");
        EXPECT_EQ(openAndRead("b"), largeText());
    }
}

TEST_F(PackFileTest, OffsetBasesOfVersionZeroAndSix) {
    // Hand-made archives behind a 32-byte MZ stub whose start (32) is kept at offset 28.
    std::string stub = "MZ" + std::string(26, '\0') + word(32);
    // Version 0: the offset counts from the archive start.
    std::string name(260, '\0');
    name.replace(0, 1, "v");
    // Version 0 layout: "pf0", an entry count of 1, a 260-byte name padded with zeros, then the
    // offset and the size 4. The offset 3+4+268 = 275 counts from the archive start, so "zero"
    // lies at file position 32+275 = 307.
    std::string v0 = stub + "pf0" + word(1) + name + word(3 + 4 + 268) + word(4) + "zero";
    temp.write("v0.exe", v0);
    // Version 6: the stored offset is a plain file position.
    CSerializer writer;
    writer.writeInt32(1, 0);
    writer.writeString("v", 0);
    // Only the offset of this entry record is set afterwards. The name stored in the index is the
    // "v" written before the record.
    CPackFile::CFileInfo info("ignored", 0, 3);
    uint32_t indexSize = 0;
    // The version 6 entry offset is the file position just past the index, which depends on the
    // index's own size. The first round measures that size with indexSize 0, and the second writes
    // the offset computed from it.
    for (int round = 0; round < 2; ++round) {
        writer.reset();
        writer.writeInt32(1, 0);
        writer.writeString("v", 0);
        info.offset = static_cast<int32_t>(32 + 3 + 4 + indexSize);
        writer.writeObject(info, 0);
        indexSize = static_cast<uint32_t>(writer.finish()->getSize());
    }
    std::shared_ptr<CMemory> index = writer.getStream()->getMemory();
    std::string v6 = stub + "pf6" + word(indexSize) +
                     std::string(reinterpret_cast<char *>(index->getData()), indexSize) + "six";
    temp.write("v6.exe", v6);

    // A wrong base shows as wrong bytes or a failed open. The index must also record the archive
    // the entry came from; at throws if "v" is absent.
    for (const char *archive : {"v0.exe", "v6.exe"}) {
        clearPackCaches();
        setRootPackPath(archive);
        CPackFile file;
        ASSERT_FALSE(file.open("v")) << archive;
        EXPECT_EQ(readAll(file), archive[1] == '0' ? "zero" : "six");
        CPackFile lister;
        EXPECT_EQ(lister.loadTopIndex(archive)->index.at("v").archivePath, archive);
    }
}

TEST_F(PackFileTest, ReadsSeeksAndTellsStayInsideTheEntry) {
    pack("root.pfs", {{"first", "0123456789", ""}, {"second", "abcdefghij", ""}}, 6);
    CPackFile file;
    ASSERT_FALSE(file.open("first"));
    char buffer[32] = {};
    // Only the 10 bytes of "first" come back, although "second" follows it in the archive.
    EXPECT_EQ(file.read(buffer, 32), 10u); // never into the next entry
    EXPECT_EQ(file.tell(), 10);            // the end is a valid position
    EXPECT_EQ(file.read(buffer, 1), 0u);

    EXPECT_EQ(file.seek(4, SEEK_SET), 0);
    // A relative seek that would leave the entry returns 0 but keeps the position at 4. An
    // absolute seek, below, does move.
    EXPECT_EQ(file.seek(100, SEEK_CUR), 0); // past the end: nothing moves
    EXPECT_EQ(file.tell(), 4);
    EXPECT_EQ(file.seek(-5, SEEK_CUR), 0); // before the start: nothing moves
    EXPECT_EQ(file.tell(), 4);
    EXPECT_EQ(file.seek(6, SEEK_CUR), 0);
    EXPECT_EQ(file.tell(), 10);
    EXPECT_EQ(file.seek(-3, SEEK_END), 0);
    EXPECT_EQ(file.read(buffer, 32), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");

    // Positions outside the entry, reachable from the start or the end, read nothing.
    EXPECT_EQ(file.seek(12, SEEK_SET), 0);
    EXPECT_EQ(file.tell(), -1);
    EXPECT_EQ(file.read(buffer, 4), 0u);
    EXPECT_EQ(file.seek(-20, SEEK_END), 0);
    EXPECT_EQ(file.read(buffer, 4), 0u);

    // A copy shares the stream and the entry.
    EXPECT_EQ(file.seek(2, SEEK_SET), 0);
    // The copy keeps the position 2 and stays readable after the original is closed. The closed
    // original reports its size as -1, while the copy still reports 10.
    std::shared_ptr<CFile> copy = file.clone(true);
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.getSize(), -1);
    EXPECT_EQ(copy->getSize(), 10);
    EXPECT_EQ(readAll(*copy), "23456789");
    EXPECT_NE(std::dynamic_pointer_cast<CPackFile>(copy), nullptr);
}

TEST_F(PackFileTest, SubArchivesByLeadingFolders) {
    pack("root.pfs", {{"unrelated", "x", ""}}, 6);
    pack("bg.pfs", {{"sky.png", "sky", ""}, {"sea.png", "sea", ""}, {"night\\moon.png", "moon", ""}}, 7);
    PackCounters before = getPackCounters();
    // "bg\\sky.png" is not in root.pfs, so the leading folder "bg" leads to a probe for bg.pfs,
    // which the counters record.
    EXPECT_EQ(openAndRead("bg\\sky.png"), "sky"); // found by the loading pass
    PackCounters afterFirst = getPackCounters();
    EXPECT_GT(afterFirst.subArchiveProbes, before.subArchiveProbes);

    CPackFile file;
    // bg.pfs is already loaded, so the '/' spelling and the other entries need no new probe and no
    // new index load.
    ASSERT_FALSE(file.open("bg/night/moon.png")); // the first pass finds bg.pfs loaded
    EXPECT_EQ(file.getPath(), "bg.pfs");
    EXPECT_EQ(readAll(file), "moon");
    EXPECT_EQ(openAndRead("bg\\sea.png"), "sea");
    PackCounters afterMore = getPackCounters();
    EXPECT_EQ(afterMore.subArchiveProbes, afterFirst.subArchiveProbes);
    EXPECT_EQ(afterMore.indexLoads, afterFirst.indexLoads);
}

TEST_F(PackFileTest, MissingNamesAreRememberedUntilClearCache) {
    pack("root.pfs", {{"a", "a", ""}}, 6);
    EXPECT_EQ(openAndRead("a"), "a");
    PackCounters start = getPackCounters();
    // The first miss probes for ev.pfs, which does not exist yet.
    EXPECT_EQ(openAndRead("ev\\missing.png"), "<missing>");
    PackCounters afterMiss = getPackCounters();
    EXPECT_GT(afterMiss.subArchiveProbes, start.subArchiveProbes);

    // Repeated misses, in either separator spelling, take no probes and load no index, while a
    // present name still opens.
    EXPECT_EQ(openAndRead("ev\\missing.png"), "<missing>");
    EXPECT_EQ(openAndRead("ev/missing.png"), "<missing>");
    EXPECT_EQ(openAndRead("a"), "a");
    PackCounters again = getPackCounters();
    EXPECT_EQ(again.subArchiveProbes, afterMiss.subArchiveProbes);
    EXPECT_EQ(again.indexLoads, afterMiss.indexLoads);

    // Added meanwhile, found only after clear_cache.
    pack("ev.pfs", {{"missing.png", "now here", ""}}, 6);
    // The new ev.pfs stays unseen while the miss is remembered. Only clearPackCaches makes the
    // lookup probe again.
    EXPECT_EQ(openAndRead("ev\\missing.png"), "<missing>");
    clearPackCaches();
    EXPECT_EQ(openAndRead("ev\\missing.png"), "now here");
}

// Generated names checked without end: the cache holds a fixed number, and the oldest
// remembered is forgotten first (looking a name up again does not make it newer).
TEST_F(PackFileTest, MissingNameCacheIsBoundedOldestFirst) {
    pack("root.pfs", {{"a", "a", ""}}, 6);
    auto name = [](size_t i) { return "gen\\n" + std::to_string(i) + ".png"; };
    // Returns how many sub-archive probes one lookup of name(i) made: 0 means the miss was
    // answered from the cache.
    auto probesFor = [&](size_t i) {
        const uint64_t before = getPackCounters().subArchiveProbes;
        EXPECT_EQ(openAndRead(name(i)), "<missing>") << i;
        return getPackCounters().subArchiveProbes - before;
    };
    for (size_t i = 0; i < kMissingNameCacheSize; ++i)
        ASSERT_GT(probesFor(i), 0u) << i;
    for (size_t i : {size_t(0), size_t(1), kMissingNameCacheSize - 1})
        EXPECT_EQ(probesFor(i), 0u) << "all of the bound is kept: " << i;

    // Name kMissingNameCacheSize overflows the cache and pushes out name 0, the first entered,
    // while name 1 stays cached.
    EXPECT_GT(probesFor(kMissingNameCacheSize), 0u);
    EXPECT_EQ(probesFor(1), 0u) << "only the oldest went";
    EXPECT_EQ(probesFor(kMissingNameCacheSize), 0u);
    // Re-entering name 0 pushes out name 1, though 1 was looked up more recently. Re-entering 1
    // then pushes out 2, so 3 is still held. Order of entry counts, not order of use.
    EXPECT_GT(probesFor(0), 0u) << "the oldest went first";
    EXPECT_GT(probesFor(1), 0u) << "then the next oldest, though looked up since";
    EXPECT_EQ(probesFor(3), 0u) << "the newer ones stay";
}

TEST_F(PackFileTest, LooseListingsAreKeptUntilClearCache) {
    pack("root.pfs", {{"a", "a", ""}, {"se\\Later.OGG", "packed", ""}}, 6);
    temp.write("se/Click.ogg", "click");
    // Finding Click.ogg under another case lists the folders on the way. The listing read count
    // taken next must not grow.
    EXPECT_EQ(openAndRead("se\\click.ogg"), "click"); // the folders on the way are listed once
    uint64_t reads = platform::getFolderListingReads();
    // A file that appears behind the engine's back is in no listing, under any spelling: the
    // archive's entry still answers...
    temp.write("se/Later.OGG", "later");
    // Later.OGG written on the disk is absent from the kept listing, so the archive entry answers.
    // The lower-case spelling matches neither the listing nor the byte-exact entry name.
    EXPECT_EQ(openAndRead("se\\Later.OGG"), "packed");
    EXPECT_EQ(openAndRead("se\\later.ogg"), "<missing>");
    EXPECT_EQ(openAndRead("a"), "a");
    EXPECT_EQ(platform::getFolderListingReads(), reads);
    // ...while what the engine writes itself shows at once...
    ASSERT_FALSE(createFileWithDirectories("se\\Saved.ogg", nullptr, 0));
    EXPECT_EQ(openAndRead("se\\saved.ogg"), "");
    // ...and clear_cache forgets the listings with the archive caches.
    clearPackCaches();
    // Once the listings are cleared, the folder is listed afresh and both spellings find the loose
    // file.
    EXPECT_EQ(openAndRead("se\\Later.OGG"), "later");
    EXPECT_EQ(openAndRead("se\\later.ogg"), "later");
}

TEST_F(PackFileTest, AnArchiveStaysOpenOnceAnEntryWasRead) {
    pack("root.pfs", {{"a", "alpha", ""}, {"b", "beta", ""}}, 9);
    EXPECT_EQ(openAndRead("a"), "alpha");
    // Later entries read through the file opened first, wherever its name went.
    std::filesystem::rename(temp.osPath("root.pfs"), temp.osPath("moved.pfs"));
    EXPECT_EQ(openAndRead("b"), "beta");
    clearPackCaches();
    EXPECT_EQ(openAndRead("b"), "<missing>");
}

TEST_F(PackFileTest, DescramblingMatchesTheTableAtEveryPhaseAndLength) {
    uint8_t table[PACK_TABLE_SIZE];
    for (int i = 0; i < PACK_TABLE_SIZE; ++i)
        table[i] = static_cast<uint8_t>(0x9D * i + 7);
    std::vector<uint8_t> data(700);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + i / 5);
    // Lengths around the vector spans (80, 160 and 320 bytes) and starts on and off cache-line
    // boundaries, from every phase of the table.
    std::vector<uint8_t> buffer(data.size() + 128);
    // Points at the first 64-byte boundary inside the buffer. The 128 spare bytes cover the
    // alignment gap (at most 63), the largest offset (48) and the longest length (699).
    uint8_t *line = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
    for (size_t length : {0u, 1u, 19u, 79u, 80u, 81u, 159u, 160u, 161u, 333u, 640u, 699u}) {
        for (size_t offset : {0u, 1u, 13u, 48u}) {
            // position is the entry offset of out[0]. A large position such as 1000003 starts at
            // phase 1000003 % 20 = 3 with the 20-byte table.
            for (uint64_t position : {0ull, 1ull, 7ull, 19ull, 20ull, 1000003ull}) {
                uint8_t *out = line + offset;
                std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length), out);
                xorWithPackTable(out, length, table, position);
                size_t wrong = 0;
                for (size_t i = 0; i < length; ++i)
                    wrong +=
                        out[i] != static_cast<uint8_t>(data[i] ^ table[(position + i) % PACK_TABLE_SIZE]);
                EXPECT_EQ(wrong, 0u) << "length " << length << " offset " << offset << " position "
                                     << position;
            }
        }
    }
}

TEST_F(PackFileTest, UnreadableRootIsNotTriedAgain) {
    temp.write("root.pfs", "not an archive");
    // A root that fails to load is dropped: the root path becomes "", and the next lookup loads no
    // index.
    EXPECT_EQ(openAndRead("x"), "<missing>");
    EXPECT_EQ(getRootPackPath(), "");
    PackCounters start = getPackCounters();
    EXPECT_EQ(openAndRead("y"), "<missing>");
    EXPECT_EQ(getPackCounters().indexLoads, start.indexLoads);
}

TEST_F(PackFileTest, Aliases) {
    pack("root.pfs", {{"sound\\bgm\\title.ogg", "title", ""}, {"sound\\bgm", "the prefix itself", ""}}, 6);
    temp.write("C:/data/a.png", "colon");
    setPackAlias("bgm", "sound\\bgm");
    setPackAlias("gone", "x");
    setPackAlias("gone", "");
    CVeltanePackFile file;
    // The alias replaces ":bgm" with its prefix and keeps the rest as written, so the name becomes
    // "sound\\bgm/title.ogg".
    ASSERT_FALSE(file.open(":bgm/title.ogg"));
    EXPECT_EQ(file.getName(), "sound\\bgm/title.ogg");
    EXPECT_EQ(readAll(file), "title");
    EXPECT_EQ(openAndRead(":bgm"), "the prefix itself");
    EXPECT_EQ(openAndRead(":bgm\\title.ogg"), "title");
    // The rejected names are: an empty alias before a separator, a lone colon, an unknown alias,
    // one removed by setting it to "", and a wrong-case alias. Each fails to open.
    for (const char *bad : {":/x", ":\\x", ":", ":unknown/title.ogg", ":gone/x", ":BGM/title.ogg"})
        EXPECT_EQ(openAndRead(bad), "<missing>") << bad;
    // A colon that does not start the name is no alias, so this resolves to the loose file
    // "C:/data/a.png".
    EXPECT_EQ(openAndRead("C:\\data\\a.png"), "colon");
    std::shared_ptr<CFile> made = CVeltanePackFileFactory().create();
    EXPECT_NE(std::dynamic_pointer_cast<CVeltanePackFile>(made), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CVeltanePackFile>(file.clone(false)), nullptr);
    // Removing bgm leaves the map empty, which shows that setting "gone" to "" removed it as well.
    setPackAlias("bgm", "");
    EXPECT_TRUE(getPackAliasMap().empty());
}

TEST_F(PackFileTest, DamagedArchivesAreSkipped) {
    pack("good6.pfs", {{"a", "alpha", ""}, {"b", "beta", ""}}, 6);
    pack("good2.pfs", {{"a", "alpha", ""}, {"b", "beta", ""}}, 2);
    pack("good0.pfs", {{"a", "alpha", ""}, {"b", "beta", ""}}, 0);
    std::string six = fileBytes(temp.osPath("good6.pfs"));
    std::string two = fileBytes(temp.osPath("good2.pfs"));
    std::string zero = fileBytes(temp.osPath("good0.pfs"));
    // Returns a copy of the bytes with patch written over them at position at, keeping the length.
    auto with = [](std::string bytes, size_t at, const std::string &patch) { return bytes.replace(at, patch.size(), patch); };
    // Each is skipped with a reason that is logged once; an executable whose appended start
    // leads nowhere is taken for one without an archive, which is no damage.
    const std::string notAnArchive = packNotAnArchive, damaged = packIndexDamaged, cut = packEntryBeyondEnd;
    struct Case {
        const char *what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"wrong magic", with(six, 0, "px"), notAnArchive},
        {"empty", "", notAnArchive},
        {"MZ without a start", "MZ", notAnArchive},
        {"M alone", "Mx" + six, notAnArchive},
        {"index size past the end", with(six, 3, word(0x7FFFFFF0)), damaged},
        {"truncated index", six.substr(0, 20), damaged},
        {"version 0 count too large", with(zero, 3, word(1000)), damaged},
        {"version 0 offset past the end", with(zero, 7 + 260, word(0x10000)), cut},
        {"version 0 negative size", with(zero, 7 + 264, word(0xFFFFFFFF)), damaged},
        {"version 0 truncated", zero.substr(0, 100), damaged},
        {"version 2 entry count too large", with(two, 11, word(0x40000000)), damaged},
        {"version 2 offset past the end", with(two, 7 + 4 + 4 + 5 + 8 + 4, word(0x100000)), cut},
        {"version 6 data cut off", six.substr(0, six.size() - 3), cut},
        {"appended start past the end", "MZ" + std::string(26, '\0') + word(0x7FFFFFFF) + six, ""},
        {"ELF start past the end", std::string("\x7F" "ELF", 4) + six + word(0x7FFFFFFF), ""},
    };
    // Draining the log queue first means only the lines of the loop below are counted.
    takeQueuedLogLines();
    for (const Case &c : cases) {
        clearPackCaches();
        temp.write("bad.pfs", c.bytes);
        CPackFile file;
        // checkArchive returns the reason text, or "" when the file is simply not an archive. Both
        // kinds of case fail loadIndex and open.
        EXPECT_EQ(file.checkArchive("bad.pfs"), c.reason) << c.what;
        EXPECT_EQ(file.loadIndex("bad.pfs", true), nullptr) << c.what;
        setRootPackPath("bad.pfs");
        EXPECT_TRUE(file.open("a")) << c.what;
        std::vector<QueuedLogLine> lines = takeQueuedLogLines();
        if (c.reason.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            // Exactly one line at level 1 names the file and the reason, although checkArchive,
            // loadIndex and open all touch it.
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0].level, 1);
            EXPECT_EQ(lines[0].text, "パックファイルが壊れているため使用しません: bad.pfs (" + c.reason + ")")
                << c.what;
        }
    }
    clearPackCaches();
    CPackFile file;
    // An intact archive and a missing file both give an empty reason.
    EXPECT_NE(file.loadIndex("good2.pfs", true), nullptr);
    EXPECT_EQ(file.checkArchive("good2.pfs"), "");
    EXPECT_EQ(file.checkArchive("missing.pfs"), "");
}

// A patch cut short is skipped (the older files of the main archive serve) and named in the
// log, once; missing patch numbers are no damage.
TEST_F(PackFileTest, DamagedPatchIsSkippedAndReportedByName) {
    pack("root.pfs", {{"x", "base x", ""}, {"y", "base y", ""}}, 6);
    pack("root.pfs.001", {{"y", "patch 1 y", ""}}, 6);
    pack("root.pfs.004", {{"x", "patch 4 x", ""}}, 6);
    const std::string patch = fileBytes(temp.osPath("root.pfs.004"));
    // Cutting two bytes off .004 puts its entry past the end, so .004 is skipped.
    temp.write("root.pfs.004", patch.substr(0, patch.size() - 2));
    takeQueuedLogLines();
    // With .004 skipped, x falls back to the main archive, because .001 has no x. y still comes
    // from .001.
    EXPECT_EQ(openAndRead("x"), "base x");
    EXPECT_EQ(openAndRead("y"), "patch 1 y");
    std::vector<QueuedLogLine> lines = takeQueuedLogLines();
    // Two opens give one log line, because the damage is reported when the patch is loaded.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, std::string("パックファイルが壊れているため使用しません: root.pfs.004 (") +
                                 packEntryBeyondEnd + ")");
    clearPackCaches();
    EXPECT_EQ(openAndRead("x"), "base x");
    EXPECT_EQ(takeQueuedLogLines().size(), 1u); // loaded afresh, reported afresh
}

TEST_F(PackFileTest, FoldersAreNotArchives) {
    temp.write("bg/readme.txt", "loose");
    pack("bg.pfs", {{"sky.png", "sky", ""}}, 6);
    // The folder "bg" beside bg.pfs does not stop the sub-archive lookup, and the loose file in
    // that folder is still found.
    EXPECT_EQ(openAndRead("bg\\sky.png"), "sky"); // the folder bg is probed and passed over
    EXPECT_EQ(openAndRead("bg\\readme.txt"), "loose");
}

TEST_F(PackFileTest, PackingToolWritesPatchesAndAppendedArchives) {
    const std::string tool = std::string(VELTANE_BINARY_DIR) + "/veltane-pack";
    temp.write("in/sys/system.ini", "[WINDOWS]\nWIDTH=640\n");
    temp.write("in/\xE8\xA1\xA8\xE7\xA4\xBA.txt", "kanji"); // 表示.txt, packed under its Shift_JIS name
    temp.write("exe", std::string("\x7F" "ELF", 4) + "rest of the program");
    std::string base = tool + " " + temp.osPath("in") + " ";
    // Build the version 9 root, then patch 3 in version 1 with the changed ini, then the appended
    // archive "game" behind the ELF-like "exe". The tool exits nonzero for an unknown version 12.
    ASSERT_EQ(std::system((base + temp.osPath("root.pfs") + " --version 9 > /dev/null").c_str()), 0);
    temp.write("in/sys/system.ini", "[WINDOWS]\nWIDTH=1280\n");
    ASSERT_EQ(std::system((base + temp.osPath("root.pfs") + " --patch 3 --version 1 > /dev/null").c_str()), 0);
    ASSERT_EQ(std::system((base + temp.osPath("game") + " --append " + temp.osPath("exe") + " > /dev/null").c_str()), 0);
    ASSERT_NE(std::system((tool + " --version 12 a b 2> /dev/null").c_str()), 0);

    EXPECT_TRUE(temp.exists("root.pfs.003"));
    EXPECT_EQ(openAndRead("sys\\system.ini"), "[WINDOWS]\nWIDTH=1280\n");
    CPackFile sjis;
    sjis.setCharset(0);
    // The file written under a UTF-8 name is found by its Shift_JIS name under charset code 0, so
    // the tool stores names in Shift_JIS.
    ASSERT_FALSE(sjis.open(sjisName));
    EXPECT_EQ(readAll(sjis), "kanji");
    clearPackCaches();
    setRootPackPath("game");
    // "game" was packed after the ini changed, so it holds WIDTH=1280 itself.
    EXPECT_EQ(openAndRead("sys\\system.ini"), "[WINDOWS]\nWIDTH=1280\n");
}

class PackFileThreadTest : public PackFileTest {};

TEST_F(PackFileThreadTest, OpensWhileCachesClear) {
    std::vector<PackWriterEntry> entries;
    for (int i = 0; i < 20; ++i) entries.push_back({"e" + std::to_string(i), std::string(100 + i, 'a' + i % 26), ""});
    pack("root.pfs", entries, 9);
    pack("sub.pfs", entries, 5);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Entries are 100+i bytes of a single letter. Threads 1 and 3 open ":s\\e<i>", which the alias
    // turns into "sub\\e<i>" and so into sub.pfs. The even threads read root.pfs.
    setPackAlias("s", "sub"); // before any thread runs: a slow start must not see no alias
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                int i = (round * 7 + t) % 20;
                if (t == 0 && round % 25 == 0) clearPackCaches();
                // Both branches write the same prefix, so other threads may see the alias
                // rewritten but never changed.
                if (t == 1) setPackAlias("s", round % 2 ? "sub" : "sub");
                if (t == 2) { // listing shares the index cache with the opens and the clears
                    std::vector<std::string> names;
                    CPackFile lister;
                    if (lister.listFiles("sub.pfs", names) || names.size() != entries.size())
                        ++failures;
                }
                std::string name = (t % 2 ? ":s\\e" : "e") + std::to_string(i);
                CVeltanePackFile file;
                if (file.open(name) || readAll(file) != entries[i].data) ++failures;
            }
        });
    }
    veltane::testing::joinWithin(threads, "the reading threads");
    EXPECT_EQ(failures.load(), 0);
    setPackAlias("s", "");
}

TEST_F(PackFileThreadTest, EntriesReadAtTheirOwnPositionsOnManyThreads) {
    std::string data;
    for (int i = 0; i < 6; ++i)
        data += largeText();
    pack("root.pfs", {{"big", data, ""}}, 9);
    CPackFile shared;
    ASSERT_FALSE(shared.open("big"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Copies of one open entry and entries opened anew all read one archive file.
            std::shared_ptr<CFile> copy = shared.clone(true);
            for (int round = 0; round < 200; ++round) {
                CPackFile own;
                // Odd rounds read through this thread's clone of the shared entry, and even rounds
                // through a fresh open.
                CFile &file = round % 2 ? *copy : static_cast<CFile &>(own);
                if (&file == &own && own.open("big")) {
                    ++failures;
                    continue;
                }
                // at stays below 30000-100, so a 97-byte read fits in the 30000-byte entry. For
                // example, thread 1 in round 3 reads from 997+393 = 1390.
                int64_t at = (t * 997 + round * 131) % static_cast<int64_t>(data.size() - 100);
                char buffer[97];
                // Each read must land at its own seek: the right 97 bytes and the position just
                // after them, whatever the other threads do to the shared archive file.
                if (file.seek(at, SEEK_SET) != 0 || file.read(buffer, sizeof buffer) != sizeof buffer ||
                    std::string(buffer, sizeof buffer) !=
                        data.substr(static_cast<size_t>(at), sizeof buffer) ||
                    file.tell() != at + static_cast<int64_t>(sizeof buffer))
                    ++failures;
            }
        });
    }
    veltane::testing::joinWithin(threads, "the reading threads");
    EXPECT_EQ(failures.load(), 0);
}
