// Plain files, the file-system functions, path splitting and the case-insensitive lookup.
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "resource/File.h"
#include "resource/FileName.h"
#include "resource/FileSystem.h"
#include "common/TempFolder.h"
#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace veltane;
using veltane::testing::TempFolder;

namespace {
const std::string nihongoUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"; // 日本語
const std::string nihongoSjis = "\x93\xFA\x96\x7B\x8C\xEA";
const std::string hyouUtf8 = "\xE8\xA1\xA8"; // 表, whose Shift_JIS trail byte is 0x5C
const std::string hyouSjis = "\x95\x5C";

std::string readAll(CFile &file) {
    std::string out;
    char buffer[7];
    uint32_t n;
    while ((n = file.read(buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
}
} // namespace

TEST(File, OpensOnlyExistingRegularFiles) {
    TempFolder temp;
    temp.write("data/a.txt", "hello");
    CFile file;
    EXPECT_TRUE(file.open(""));
    EXPECT_TRUE(file.open("data\\missing.txt"));
    EXPECT_TRUE(file.open("data")); // a folder
    EXPECT_TRUE(file.open("data\\"));
    EXPECT_EQ(file.read(nullptr, 10), 0u);
    EXPECT_EQ(file.tell(), -1);
    EXPECT_EQ(file.getSize(), -1);
    EXPECT_EQ(file.close(), -1);

    ASSERT_FALSE(file.open("data\\a.txt"));
    EXPECT_EQ(file.getName(), "data\\a.txt");
    EXPECT_EQ(file.getPath(), "data\\a.txt");
    EXPECT_EQ(file.getSize(), 5);
    EXPECT_EQ(file.seek(-3, 2), 0);
    EXPECT_EQ(file.tell(), 2);
    EXPECT_EQ(readAll(file), "llo");
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.getName(), "");
    EXPECT_EQ(file.getPath(), "");
}

// A game file named by a pipe or a device is refused at once, by every way the file layer opens
// a file by name: a pipe without a writer would hold the open for ever, and one with a writer
// would hand over what the writer wrote and then hold the read until it closed.
TEST(File, PipesAndDevicesAreRefusedWithoutWaiting) {
    TempFolder temp;
    ASSERT_EQ(mkfifo(temp.osPath("pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(temp.osPath("Written").c_str(), 0600), 0);
    // The bytes stay in the pipe unless someone reads them.
    const int writer = ::open(temp.osPath("Written").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "player", 6), 6);
    const struct {
        const char *name;    // as a game names it
        std::string osPath;  // as the platform layer takes it
    } cases[] = {
        {"pipe", temp.osPath("pipe")},
        {"written", temp.osPath("written")}, // found through the case-insensitive lookup
        {"/dev/zero", "/dev/zero"},
        {"/dev/tty", "/dev/tty"},
    };
    {
        const veltane::testing::Watchdog watchdog("opening a pipe or a device", std::chrono::seconds(60));
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            CFile file;
            EXPECT_TRUE(file.open(c.name));
            FILE *stream = platform::openFileForReading(c.osPath);
            EXPECT_EQ(stream, nullptr);
            if (stream)
                std::fclose(stream);
            EXPECT_EQ(platform::CReadOnlyFile::open(c.osPath), nullptr);
        }
    }
    char left[16] = {};
    EXPECT_EQ(::read(writer, left, sizeof left), 6) << "nothing was read from the pipe";
    ::close(writer);
}

TEST(File, NamesFollowTheCharsetCode) {
    TempFolder temp;
    temp.write(nihongoUtf8 + "/" + nihongoUtf8 + ".txt", "kanji");
    CFile file;
    file.setCharset(2);
    ASSERT_FALSE(file.open(nihongoUtf8 + "\\" + nihongoUtf8 + ".txt"));
    EXPECT_EQ(readAll(file), "kanji");
    file.setCharset(0);
    ASSERT_FALSE(file.open(nihongoSjis + "\\" + nihongoSjis + ".txt"));
    EXPECT_EQ(readAll(file), "kanji");
}

TEST(File, CloneSharesOneStreamSafely) {
    TempFolder temp;
    temp.write("c.bin", "0123456789");
    auto original = makeFile();
    ASSERT_FALSE(original->open("c.bin"));
    std::shared_ptr<CFile> copy = original->clone(true);
    EXPECT_EQ(copy->getName(), "c.bin");
    char buffer[4] = {};
    EXPECT_EQ(original->read(buffer, 3), 3u);
    EXPECT_EQ(copy->tell(), 3); // one stream, one position
    EXPECT_EQ(original->close(), 0);
    EXPECT_EQ(copy->read(buffer, 4), 4u); // the copy still reads
    EXPECT_EQ(std::string(buffer, 4), "3456");
    original.reset();
    EXPECT_EQ(copy->close(), 0);

    std::shared_ptr<CFile> fresh = copy->clone(false);
    EXPECT_EQ(fresh->getName(), "");
    EXPECT_EQ(fresh->close(), -1);
    EXPECT_NE(CFileFactory().create(), nullptr);
}

TEST(File, LooseFilesAreFoundWhateverTheCase) {
    TempFolder temp;
    temp.write("BG/Sky.png", "sky");
    CFile file;
    ASSERT_FALSE(file.open("bg\\SKY.PNG"));
    EXPECT_EQ(readAll(file), "sky");
    EXPECT_TRUE(file.open("bg\\sky.jpg"));

    // Misses in a folder already listed read no listing again.
    uint64_t reads = platform::getFolderListingReads();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(file.open("bg\\missing" + std::to_string(i)));
    EXPECT_EQ(platform::getFolderListingReads(), reads);

    // Creating a file through the engine makes it visible to the next lookup.
    ASSERT_FALSE(createFileWithDirectories("BG\\New.txt", nullptr, 0));
    EXPECT_FALSE(file.open("bg\\new.txt"));
    platform::clearFolderListings();
    EXPECT_FALSE(file.open("bg\\sky.png"));
}

TEST(FileThread, CaseInsensitiveLookupFromManyThreads) {
    TempFolder temp;
    for (int i = 0; i < 8; ++i) temp.write("Dir" + std::to_string(i) + "/File.DAT", std::to_string(i));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                if (round % 50 == 0 && t == 0) platform::clearFolderListings();
                int i = (round + t) % 8;
                CFile file;
                if (file.open("dir" + std::to_string(i) + "\\file.dat") || readAll(file) != std::to_string(i))
                    ++failures;
            }
        });
    }
    veltane::testing::joinWithin(threads, "the reading threads");
    EXPECT_EQ(failures.load(), 0);
}

TEST(FileSystem, CreatesFoldersOnTheWay) {
    TempFolder temp;
    ASSERT_FALSE(createFileWithDirectories("a/b/c.txt", nullptr, 0));
    EXPECT_TRUE(temp.isFolder("a"));
    EXPECT_TRUE(temp.isFolder("a/b"));
    EXPECT_TRUE(temp.exists("a/b/c.txt"));

    // The folders are made even when the file itself cannot be.
    EXPECT_TRUE(createFileWithDirectories("q\\r\\", nullptr, 0));
    EXPECT_TRUE(temp.isFolder("q/r"));

    // A Shift_JIS trail byte 0x5C is part of its character, not a separator.
    FILE *stream = nullptr;
    ASSERT_FALSE(createFileWithDirectories(hyouSjis + "\\" + hyouSjis + ".txt", &stream, 0));
    ASSERT_NE(stream, nullptr);
    std::fputs("x", stream);
    std::fclose(stream);
    EXPECT_TRUE(temp.isFolder(hyouUtf8));
    EXPECT_TRUE(temp.exists(hyouUtf8 + "/" + hyouUtf8 + ".txt"));

    EXPECT_EQ(removeFile("a\\b\\c.txt", 0), 0);
    EXPECT_FALSE(temp.exists("a/b/c.txt"));
    EXPECT_EQ(removeFile("a\\b\\c.txt", 0), -1);
    EXPECT_EQ(removeFile("a\\b", 0), -1); // folders are not files
}

namespace {
// Runs the test in a zone with summer time (the daylight error shows only there) and puts
// the process's zone back afterwards.
struct SummerTimeZone {
    SummerTimeZone() {
        const char *old = std::getenv("TZ");
        hadZone = old != nullptr;
        if (old)
            saved = old;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    ~SummerTimeZone() {
        if (hadZone)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadZone = false;
    std::string saved;
};
} // namespace

TEST(FileSystem, ReplacingWriteKeepsTheOldFileOrTheNewOneWhole) {
    TempFolder temp;
    auto contents = [&](const std::string &name) {
        std::ifstream in(temp.osPath(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_FALSE(writeFileReplacing("cache\\index.dat", "first", 5, 0));
    ASSERT_FALSE(writeFileReplacing("cache/index.dat", "second!", 7, 0));
    EXPECT_EQ(contents("cache/index.dat"), "second!");
    EXPECT_FALSE(temp.exists("cache/index.dat.tmp"));
    // A file the rename cannot replace (a folder of that name) is left as it was.
    temp.write("cache/busy/keep.txt", "kept");
    EXPECT_TRUE(writeFileReplacing("cache/busy", "new", 3, 0));
    EXPECT_TRUE(temp.isFolder("cache/busy"));
    EXPECT_EQ(contents("cache/busy/keep.txt"), "kept");
    EXPECT_FALSE(temp.exists("cache/busy.tmp"));
}

TEST(FileSystem, ModifiedTimeIsTheFilesOwn) {
    SummerTimeZone zone;
    TempFolder temp;
    temp.write("t.dat", "x");
    const int64_t summer = 1593604800; // 2020-07-01 12:00:00 UTC, 14:00 summer time
    utimbuf times{summer, summer};
    ASSERT_EQ(utime(temp.osPath("t.dat").c_str(), &times), 0);
    std::tm fields{};
    fields.tm_year = -1;
    EXPECT_EQ(getFileModifiedTime("t.dat", &fields, 0), summer);
    EXPECT_EQ(fields.tm_hour, 14);
    std::tm local{};
    ASSERT_TRUE(platform::toLocalTime(summer, local));
    EXPECT_EQ(fields.tm_year, local.tm_year);
    EXPECT_EQ(fields.tm_mon, local.tm_mon);
    EXPECT_EQ(fields.tm_mday, local.tm_mday);
    EXPECT_EQ(fields.tm_hour, local.tm_hour);
    EXPECT_EQ(fields.tm_min, local.tm_min);
    EXPECT_EQ(fields.tm_wday, local.tm_wday);
    EXPECT_EQ(fields.tm_yday, 0);
    EXPECT_EQ(fields.tm_isdst, 0);

    std::tm untouched{};
    untouched.tm_year = 77;
    EXPECT_EQ(getFileModifiedTime("none.dat", &untouched, 0), 0);
    EXPECT_EQ(untouched.tm_year, 77);
    EXPECT_EQ(getFileModifiedTime("T.DAT", nullptr, 0), summer);
}

TEST(FileSystem, CurrentDirectoryIsTheGameDataFolder) {
    TempFolder temp;
    temp.write("sub/inner.txt", "in");
    EXPECT_TRUE(setCurrentDirectory("no-such-folder", 0));
    EXPECT_EQ(platform::getGameDataFolder(), temp.path());
    EXPECT_FALSE(setCurrentDirectory("sub", 0));
    EXPECT_EQ(platform::getGameDataFolder(), temp.path() + "/sub");
    CFile file;
    EXPECT_FALSE(file.open("inner.txt"));
}

TEST(FileName, SplitsPathsCharacterByCharacter) {
    struct Case {
        int code;
        std::string path, directory, extension, withoutExtension;
    } cases[] = {
        {0, "a.b.png", "", "png", "a.b"},
        {0, "dir.old\\readme", "dir.old\\", "", "dir.old\\readme"},
        {0, "name.", "", "", "name"},
        {0, "a/b\\c.d", "a/b\\", "d", "a/b\\c"},
        {0, "", "", "", ""},
        {0, "x\\" + hyouSjis + ".txt", "x\\", "txt", "x\\" + hyouSjis},
        {0, hyouSjis + "a.txt", "", "txt", hyouSjis + "a"},
        {2, hyouUtf8 + "/" + hyouUtf8 + ".png", hyouUtf8 + "/", "png", hyouUtf8 + "/" + hyouUtf8},
        // Under UTF-8 the same bytes are no Shift_JIS character: 0x5C separates.
        {2, hyouSjis + "a.txt", hyouSjis, "txt", hyouSjis + "a"},
    };
    int saved = getCharsetCode();
    for (const Case &c : cases) {
        setCharsetCode(c.code);
        CFileName name(c.path);
        EXPECT_EQ(name.getDirectoryPart(), c.directory) << c.path;
        EXPECT_EQ(name.getExtension(), c.extension) << c.path;
        EXPECT_EQ(name.getPathWithoutExtension(), c.withoutExtension) << c.path;
    }
    setCharsetCode(saved);
}
