// The file tag: copying game data out, deleting files and emptying the archive caches.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/VeltaneHarness.h"
#include "platform/Charset.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/PackWriter.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// The exact messages the file tag logs: NOT_FOUND for a source that cannot be read to its end,
// NOT_CREATED for a destination that cannot be written. takeMessages strips the prefix, so whole
// messages compare equal.
const char *const NOT_FOUND = "ファイルが見つかりません。";
const char *const NOT_CREATED = "書き込み先ファイルが作成できません。";

void runFile(CVeltaneHarness &harness, const AttributeMap &attributes) {
    CScriptBlock block("file", 1);
    block.attributes = attributes;
    harness.dispatch(block);
}

// The whole file at an engine path, or "<missing>".
std::string readBack(const std::string &enginePath, int code = 2) {
    // enginePath uses the engine's form with backslashes, and code is the charset code handed to
    // toOsPath (2 unless a test boots with another); a file that cannot be opened reads as
    // "<missing>".
    std::ifstream in(std::filesystem::u8path(platform::toOsPath(enginePath, code)), std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool exists(const std::string &enginePath, int code = 2) {
    return std::filesystem::exists(std::filesystem::u8path(platform::toOsPath(enginePath, code)));
}

// The log lines in UTF-8, without the position and tag text in front of the message.
std::vector<std::string> takeMessages(CVeltaneHarness &harness, int code = 2) {
    std::vector<std::string> messages;
    for (const std::string &line : harness.takeLogLines()) {
        // Log lines come in the engine charset and are converted before being compared with the
        // UTF-8 literals; everything up to and including the first "] " is dropped, and a line
        // without it is kept whole.
        const std::string utf8 = platform::engineToUtf8(line, code);
        const size_t end = utf8.find("] ");
        messages.push_back(end == std::string::npos ? utf8 : utf8.substr(end + 2));
    }
    return messages;
}

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
    return bytes;
}

// The entry sizes are empty, exactly 1048576 bytes and one byte more, so a copy ending at that
// size and one crossing it are both checked. The destinations mix both separators and name folders
// that do not exist yet. A source may use / for an entry stored with \, and a loose file outside
// the archive is found too.
TEST(FileTag, CopiesEntriesOfEverySizeIntoNewFolders) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    const std::string mib = pattern(1048576), mibPlusOne = pattern(1048577);
    harness.writeArchive(
        {{"empty.bin", ""}, {"mib.bin", mib}, {"mib1.bin", mibPlusOne}, {"sub\\small.txt", "abc"}}, 8);
    harness.writeFile("loose.txt", "loose bytes");
    const struct {
        const char *src;
        const char *dst;
        const std::string &expected;
    } cases[] = {
        {"empty.bin", "out\\empty.bin", std::string()},      {"mib.bin", "out/mib.bin", mib},
        {"mib1.bin", "out\\deep\\er\\mib1.bin", mibPlusOne}, {"sub/small.txt", "セーブ\\データ.txt", "abc"},
        {"loose.txt", "out\\loose.txt", "loose bytes"},
    };
    for (const auto &c : cases) {
        runFile(harness, {{"command", "copy"}, {"src", c.src}, {"dst", c.dst}});
        EXPECT_EQ(readBack(c.dst), c.expected) << c.src;
    }
    // Every copy above, including those into new folders, succeeded without a log line.
    EXPECT_TRUE(takeMessages(harness).empty());

    // An existing destination is replaced.
    runFile(harness, {{"command", "copy"}, {"src", "sub/small.txt"}, {"dst", "out\\mib.bin"}});
    // The 3-byte copy replaced the 1 MiB file entirely, with no old bytes left after it.
    EXPECT_EQ(readBack("out\\mib.bin"), "abc");
}

TEST(FileTag, ShiftJisNamesWithTrailBackslashes) {
    // The harness is booted with charset code 0, and every path below passes 0 so that it is
    // converted the same way.
    CVeltaneHarness harness(0);
    harness.collectLog(1);
    const std::string source = "\x95\x5c.txt";                        // 表.txt
    const std::string destination = "\x8f\x6f\x97\xcd\\\x95\x5c.txt"; // 出力\表.txt
    harness.writeFile(source, "shift_jis");
    // Both names contain the byte 0x5C as the second byte of a character; only the lone backslash
    // in the destination is a separator.
    runFile(harness, {{"command", "copy"}, {"src", source}, {"dst", destination}});
    EXPECT_EQ(readBack(destination, 0), "shift_jis");
    // The folder and file exist under their UTF-8 names, which shows that the trail bytes were not
    // split as separators.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(harness.gameFolder() + "/出力/表.txt")));
    runFile(harness, {{"command", "delete"}, {"target", destination}});
    EXPECT_FALSE(exists(destination, 0));
    EXPECT_TRUE(takeMessages(harness, 0).empty());
}

TEST(FileTag, CopyFailuresAreReported) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    harness.writeFile("src.txt", "data");
    harness.writeFile("plain", "a file, not a folder");
    std::filesystem::create_directories(harness.gameFolder() + "/folder");

    runFile(harness, {{"command", "copy"}, {"src", "missing.txt"}, {"dst", "out\\x.txt"}});
    EXPECT_EQ(takeMessages(harness), std::vector<std::string>{NOT_FOUND});
    EXPECT_FALSE(exists("out")); // nothing is created for a missing source

    // A folder in the way, and a file where a folder should be.
    for (const char *dst : {"folder", "plain\\x.txt", ""}) {
        // The cases are an existing folder named as the file, a path through the regular file
        // "plain", and an empty destination; each logs NOT_CREATED once.
        runFile(harness, {{"command", "copy"}, {"src", "src.txt"}, {"dst", dst}});
        EXPECT_EQ(takeMessages(harness), std::vector<std::string>{NOT_CREATED}) << dst;
    }
    // The folders on the way stay even when the file cannot be made.
    runFile(harness, {{"command", "copy"}, {"src", "src.txt"}, {"dst", "made\\folder\\"}});
    // A trailing backslash leaves no file name, so the copy fails after the folders on the way
    // have been made.
    EXPECT_EQ(takeMessages(harness), std::vector<std::string>{NOT_CREATED});
    EXPECT_TRUE(std::filesystem::is_directory(harness.gameFolder() + "/made/folder"));
    // The failed attempt through "plain" left that file untouched.
    EXPECT_EQ(readBack("plain"), "a file, not a folder");
}

// The names in a folder of the game data (temporaries left behind would show here).
std::vector<std::string> namesIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
        names.push_back(entry.path().filename().u8string());
    // Sorted so the comparison does not depend on the order of the directory listing.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileTag, SourceEndingEarlyIsAReadErrorAndLeavesNoPartialFile) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    harness.writeArchive({{"first.bin", pattern(1000)}, {"long.bin", pattern(3 * 1048576)}});
    runFile(harness, {{"command", "copy"}, {"src", "first.bin"}, {"dst", "first.bin.out"}});
    // The copy works before the archive shrinks, so the failures below come from the truncation
    // alone.
    ASSERT_EQ(readBack("first.bin.out"), pattern(1000));
    harness.writeFile("out\\kept.bin", "the player's file");
    // The archive shrinks behind the loaded index: the entry now ends inside its data.
    std::filesystem::resize_file(harness.gameFolder() + "/root.pfs", 2 * 1048576);
    for (const char *dst : {"out\\long.bin", "out\\kept.bin"}) {
        runFile(harness, {{"command", "copy"}, {"src", "long.bin"}, {"dst", dst}});
        // A source that ends early counts as a read failure (NOT_FOUND), for a new destination and
        // for an existing one alike.
        EXPECT_EQ(takeMessages(harness), std::vector<std::string>{NOT_FOUND}) << dst;
    }
    EXPECT_FALSE(exists("out\\long.bin"));
    // A failed copy over an existing file leaves it byte for byte, and nothing beside it.
    EXPECT_EQ(readBack("out\\kept.bin"), "the player's file");
    // Only kept.bin is in the folder: the failed copy left no partial or temporary file behind.
    EXPECT_EQ(namesIn(harness.gameFolder() + "/out"), std::vector<std::string>{"kept.bin"});
}

TEST(FileTag, WriteErrorsAreReported) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    harness.writeFile("big.bin", pattern(300000));
    harness.writeFile("small.bin", "tiny");
    harness.writeFile("old.bin", "old contents");

    // A full device fails every write; a device is never removed afterwards.
    struct stat full;
    // The /dev/full part runs only where that character device exists; writes to it fail once data
    // is written.
    if (stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode)) {
        for (const char *src : {"big.bin", "small.bin"}) {
            // The destination is an absolute OS path, and both a large source and a tiny one must
            // fail with NOT_CREATED.
            runFile(harness, {{"command", "copy"}, {"src", src}, {"dst", "/dev/full"}});
            EXPECT_EQ(takeMessages(harness), std::vector<std::string>{NOT_CREATED}) << src;
        }
        // The failed copy must not have removed or replaced the device node.
        EXPECT_TRUE(stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode));
    }

    // A file-size limit stops the copy part-way: the existing destination stays as it was.
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
    // test process.
    void (*previousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    // 65536 bytes is below the 300000-byte source, so the copy fails part-way.
    limited.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    runFile(harness, {{"command", "copy"}, {"src", "big.bin"}, {"dst", "old.bin"}});
    // The limit and the handler are restored straight after the copy, so the reads below and later
    // tests are not limited.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(takeMessages(harness), std::vector<std::string>{NOT_CREATED});
    EXPECT_EQ(readBack("old.bin"), "old contents");
    // No temporary file is left in the game folder after the copy failed.
    EXPECT_EQ(namesIn(harness.gameFolder()), (std::vector<std::string>{"big.bin", "old.bin", "small.bin"}));
}

mode_t modeOf(const std::string &enginePath) {
    struct stat info {};
    // Returns the permission bits together with the setuid, setgid and sticky bits, or 0 if the
    // path cannot be stat'ed.
    return ::stat(platform::toOsPath(enginePath, 2).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A copy of a loose file has its permission bits, as cp gives them (within the umask); an
// archive entry has none: a new file gets read and write, a replaced one keeps its own.
TEST(FileTag, CopyKeepsTheSourcesPermissionBits) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    harness.writeArchive({{"entry.txt", "entry"}});
    harness.writeFile("tool.sh", "#!/bin/sh\n");
    harness.writeFile("private.txt", "mine");
    harness.writeFile("open.txt", "all");
    harness.writeFile("kept.txt", "old");
    ASSERT_EQ(::chmod(platform::toOsPath("tool.sh", 2).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(platform::toOsPath("private.txt", 2).c_str(), 0600), 0);
    ASSERT_EQ(::chmod(platform::toOsPath("open.txt", 2).c_str(), 0777), 0);
    ASSERT_EQ(::chmod(platform::toOsPath("kept.txt", 2).c_str(), 0600), 0);
    // A fixed umask makes the expected modes exact: 0777 becomes 0755, and an archive entry's 0666
    // becomes 0644.
    const mode_t previous = ::umask(022);
    const struct {
        const char *src;
        const char *dst;
        mode_t expected;
    } cases[] = {
        {"tool.sh", "out\\tool.sh", 0755},   {"private.txt", "out\\private.txt", 0600},
        {"open.txt", "out\\open.txt", 0755}, {"entry.txt", "out\\entry.txt", 0644},
        {"entry.txt", "kept.txt", 0600},     {"tool.sh", "kept.txt", 0755},
    };
    for (const auto &c : cases) {
        runFile(harness, {{"command", "copy"}, {"src", c.src}, {"dst", c.dst}});
        // The kept.txt rows run in order: the archive entry keeps the existing 0600, then the copy
        // of tool.sh gives it 0755.
        EXPECT_EQ(modeOf(c.dst), c.expected) << c.src << " to " << c.dst;
    }
    ::umask(previous);
    // The last copy also replaced the contents of kept.txt, not only its mode.
    EXPECT_EQ(readBack("kept.txt"), "#!/bin/sh\n");
    EXPECT_TRUE(takeMessages(harness).empty());
}

TEST(FileTag, CopyOntoItselfLeavesTheFileIntact) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    harness.writeFile("self.txt", "keep me");
    harness.writeArchive({{"inside.txt", "entry"}});
    // The archive bytes are taken before the copies so that any change to them can be detected.
    const std::string archive = readBack(harness.gameFolder() + "/root.pfs");
    runFile(harness, {{"command", "copy"}, {"src", "self.txt"}, {"dst", "self.txt"}});
    // A different letter case and a "./" prefix still name the same file.
    runFile(harness, {{"command", "copy"}, {"src", "SELF.TXT"}, {"dst", "./self.txt"}});
    // An archive entry copied over the archive that holds it must leave the archive unchanged.
    runFile(harness, {{"command", "copy"}, {"src", "inside.txt"}, {"dst", "root.pfs"}});
    EXPECT_EQ(readBack("self.txt"), "keep me");
    EXPECT_EQ(readBack(harness.gameFolder() + "/root.pfs"), archive);
    // Copies onto themselves are skipped without any log line.
    EXPECT_TRUE(takeMessages(harness).empty());
}

TEST(FileTag, DeleteRemovesQuietly) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    harness.writeFile("dir\\gone.txt", "x");
    runFile(harness, {{"command", "delete"}, {"target", "dir\\gone.txt"}});
    // Deleting a file that is already gone logs nothing.
    runFile(harness, {{"command", "delete"}, {"target", "dir\\gone.txt"}});
    // A folder named as the target is not removed (checked below), and an unknown command is
    // ignored without a message.
    runFile(harness, {{"command", "delete"}, {"target", "dir"}});
    runFile(harness, {{"command", "unknown"}, {"target", "dir"}});
    EXPECT_FALSE(exists("dir\\gone.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(harness.gameFolder() + "/dir"));
    EXPECT_TRUE(takeMessages(harness).empty());
}

// Fuzz targets run scripts from their input: with stand-ins set, the tag hands its names to
// them and touches no file itself.
TEST(FileTag, StandInsTakeCopiesAndDeletionsWithoutTouchingFiles) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    harness.writeFile("kept.txt", "kept");
    std::vector<std::string> seen;
    bool copyFails = false;
    OutsideActions actions;
    actions.copyFile = [&](const std::string &source, const std::string &destination) {
        seen.push_back("copy " + source + " " + destination);
        return copyFails;
    };
    actions.removeFile = [&](const std::string &target) {
        seen.push_back("delete " + target);
        return 0;
    };
    setOutsideActions(actions);
    runFile(harness, {{"command", "copy"}, {"src", "kept.txt"}, {"dst", "out\\copy.txt"}});
    runFile(harness, {{"command", "delete"}, {"target", "kept.txt"}});
    copyFails = true;
    runFile(harness, {{"command", "copy"}, {"src", "kept.txt"}, {"dst", "other.txt"}});
    setOutsideActions(OutsideActions());
    EXPECT_EQ(seen, (std::vector<std::string>{"copy kept.txt out\\copy.txt", "delete kept.txt",
                                              "copy kept.txt other.txt"}));
    EXPECT_EQ(readBack("kept.txt"), "kept");
    EXPECT_FALSE(exists("out\\copy.txt"));
    EXPECT_EQ(takeMessages(harness), std::vector<std::string>{NOT_CREATED});
}

TEST(FileTag, ClearCacheMakesAMissingNameBeSearchedAgain) {
    CVeltaneHarness harness;
    auto existsInGame = [&](const char *name) {
        CScriptBlock block("var", 1);
        block.attributes = {{"name", "found"}, {"system", "file_exists"}, {"file", name}};
        harness.dispatch(block);
        // The var tag with system file_exists writes its answer into the variable found, which is
        // read back as an integer.
        return harness.veltane().variables->getInt("found");
    };
    EXPECT_EQ(existsInGame("voice\\line.ogg"), 0);
    // The sub-archive appears at run time, behind the engine's back.
    std::vector<PackWriterEntry> entries{{"line.ogg", "ogg", ""}};
    // writePackArchive returns false on success.
    ASSERT_FALSE(writePackArchive(harness.gameFolder() + "/voice.pfs", entries, PackWriterOptions()));
    EXPECT_EQ(existsInGame("voice\\line.ogg"), 0); // still remembered as missing
    runFile(harness, {{"command", "clear_cache"}});
    // After clear_cache the name is searched again and the new voice.pfs is found.
    EXPECT_EQ(existsInGame("voice\\line.ogg"), 1);
}

} // namespace
} // namespace veltane
