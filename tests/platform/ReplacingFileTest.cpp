// Whole-or-nothing writes below a folder: leftovers of interrupted writes told apart from live
// writers by their lock, and a way that cannot be redirected by a link swapped in mid-walk.
#include "platform/ReplacingFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "common/Watchdog.h"
#include <string>
#include <vector>

using namespace veltane;
using namespace veltane::platform;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets the step hook for the life of the object.
struct StepHook {
    explicit StepHook(std::function<void(const std::string &)> hook) { CReplacingFile::setStepHook(std::move(hook)); }
    ~StepHook() { CReplacingFile::setStepHook(nullptr); }
};

// Sets the hook called as a temporary file is made, for the life of the object.
struct MadeHook {
    explicit MadeHook(std::function<void(const std::string &)> hook) {
        CReplacingFile::setMadeHook(std::move(hook));
    }
    ~MadeHook() { CReplacingFile::setMadeHook(nullptr); }
};

class ReplacingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/veltane-replacing-XXXXXX";
        root = mkdtemp(pattern);
        save = root / "save";
        fs::create_directories(save);
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes bytes to relative below save, confined as saves are; true on failure.
    bool write(const std::string &relative, const std::string &bytes, WriteRefusal &refusal) {
        std::unique_ptr<CReplacingFile> file =
            CReplacingFile::open(save.string(), relative, CReplacingFile::kRefuseLinkedTarget, refusal);
        if (!file)
            return true;
        std::fputs(bytes.c_str(), file->getStream());
        return file->commit();
    }

    fs::path root;
    fs::path save;
};

// Every leftover of the name being written, in its folder, whose lock can be taken goes: the
// process id in the name does not matter (here it is this live process's). What a writer holds
// locked, other names, files of other folders, links and what is not a plain file stay.
TEST_F(ReplacingFileTest, LeftoversOfTheNameGoUnlessAWriterHoldsTheirLock) {
    const std::string ours = ".tmp" + std::to_string(getpid()) + "-";
    const std::string gone = ".tmp2147483646-";
    writeFile(root / "outside.dat", "not ours to remove");
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {"保存.dat" + ours + "900", true},
        {"保存.dat" + gone + "1", true},
        {"保存.dat" + gone + "2", false}, // locked below
        {"他.dat" + gone + "1", false},
        {"sub/保存.dat" + gone + "1", false},
        {"a/b/x.tmp123-4", false},
        {"保存.dat.tmp", false},
        {"保存.dat.tmp12-", false},
        {"保存.dat.tmp-3", false},
        {"保存.dat.tmp12-3x", false},
        {"保存.dat.tmpx1-3", false},
        {"保存.dat" + gone + "1.bak", false},
    };
    for (const auto &file : files)
        writeFile(save / file.name, "partial");
    fs::create_symlink(root / "outside.dat", save / ("保存.dat" + gone + "5"));
    ASSERT_EQ(mkfifo((save / ("保存.dat" + gone + "6")).c_str(), 0600), 0);
    fs::create_directories(save / ("保存.dat" + gone + "7"));
    const int held = ::open((save / ("保存.dat" + gone + "2")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    WriteRefusal refusal;
    EXPECT_FALSE(write("保存.dat", "saved", refusal));
    close(held);
    for (const auto &file : files)
        EXPECT_NE(fs::exists(save / file.name), file.removed) << file.name;
    EXPECT_TRUE(fs::is_symlink(save / ("保存.dat" + gone + "5")));
    EXPECT_EQ(readFile(root / "outside.dat"), "not ours to remove");
    EXPECT_EQ(fs::status(save / ("保存.dat" + gone + "6")).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_directory(save / ("保存.dat" + gone + "7")));
    EXPECT_EQ(readFile(save / "保存.dat"), "saved");
}

// A pipe at the target is written in place when something reads it, and fails at once when
// nothing does, instead of waiting for a reader that may never come.
TEST_F(ReplacingFileTest, APipeAtTheTargetIsWrittenOnlyWhileSomethingReadsIt) {
    const fs::path pipe = save / "slot.dat";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const veltane::testing::Watchdog watchdog("a write into a pipe", std::chrono::seconds(60));
    const auto writeInPlace = [&](WriteRefusal &refusal) {
        std::unique_ptr<CReplacingFile> file = CReplacingFile::open(
            save.string(), "slot.dat",
            CReplacingFile::kRefuseLinkedTarget | CReplacingFile::kWriteSpecialInPlace, refusal);
        if (!file)
            return true;
        std::fputs("saved", file->getStream());
        return file->commit();
    };

    WriteRefusal refusal;
    EXPECT_TRUE(writeInPlace(refusal)) << "no reader";
    EXPECT_EQ(refusal, WriteRefusal::Failed);

    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(writeInPlace(refusal));
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 5);
    EXPECT_STREQ(got, "saved");
    ::close(reader);
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

// Two writers of one file at once: the second's sweep leaves the first one's temporary file,
// which it holds locked, and both renames go through (the last one wins).
TEST_F(ReplacingFileTest, AWriteInProgressSurvivesTheSweepOfAnother) {
    WriteRefusal refusal;
    std::unique_ptr<CReplacingFile> first =
        CReplacingFile::open(save.string(), "slot.dat", CReplacingFile::kRefuseLinkedTarget, refusal);
    ASSERT_TRUE(first);
    std::fputs("first", first->getStream());
    std::fflush(first->getStream());
    EXPECT_FALSE(write("slot.dat", "second", refusal));
    EXPECT_EQ(readFile(save / "slot.dat"), "second");
    EXPECT_FALSE(first->commit());
    EXPECT_EQ(readFile(save / "slot.dat"), "first");
    first.reset();
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(save))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"slot.dat"});
}

// Another process swaps a folder of the way, or the file itself, for a link to a folder
// outside at the very moment the write reaches it. The write then fails, or lands inside the
// folder it had already opened; nothing ever reaches the outside.
TEST_F(ReplacingFileTest, ALinkSwappedInMidWalkCannotRedirectTheWrite) {
    const struct {
        const char *label;
        // The step at whose start the swap happens (a prefix of the entry's name).
        std::string step;
        // Swapped: the folder "slots" (else the file "01.dat").
        bool folder;
        bool failed;
        // Where the bytes are found afterwards, below save ("" when nowhere).
        std::string landed;
    } cases[] = {
        {"the folder, as it is opened", "slots", true, true, ""},
        {"the folder, once it is open", "01.dat", true, false, "slots.old/01.dat"},
        {"the folder, as the file is made", "01.dat.tmp", true, false, "slots.old/01.dat"},
        {"the file, as it is looked at", "01.dat", false, true, ""},
        {"the file, as its temporary is made", "01.dat.tmp", false, false, "slots/01.dat"},
    };
    for (const auto &c : cases) {
        fs::remove_all(save);
        fs::remove_all(root / "outside");
        fs::create_directories(save / "slots");
        fs::create_directories(root / "outside");
        writeFile(save / "slots/01.dat", "old");
        writeFile(root / "outside/01.dat", "precious");
        bool swapped = false;
        StepHook hook([&](const std::string &name) {
            if (swapped || name.compare(0, c.step.size(), c.step) != 0)
                return;
            swapped = true;
            if (c.folder) {
                fs::rename(save / "slots", save / "slots.old");
                fs::create_symlink(root / "outside", save / "slots");
            } else {
                fs::remove(save / "slots/01.dat");
                fs::create_symlink(root / "outside/01.dat", save / "slots/01.dat");
            }
        });
        WriteRefusal refusal = WriteRefusal::None;
        EXPECT_EQ(write("slots/01.dat", "new", refusal), c.failed) << c.label;
        EXPECT_TRUE(swapped) << c.label;
        if (c.failed)
            EXPECT_EQ(refusal, WriteRefusal::Link) << c.label;
        else
            EXPECT_EQ(readFile(save / c.landed), "new") << c.label;
        EXPECT_EQ(readFile(root / "outside/01.dat"), "precious") << c.label;
        std::vector<std::string> outside;
        for (const auto &entry : fs::directory_iterator(root / "outside"))
            outside.push_back(entry.path().filename().string());
        EXPECT_EQ(outside, std::vector<std::string>{"01.dat"}) << c.label;
    }
}

mode_t modeOf(const fs::path &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the process's umask for the life of the object.
struct Umask {
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

// A replaced file keeps its permission bits (a save only the player may read stays so); a new
// one gets read and write within the umask; bits asked for are given within the umask. The
// temporary file is made for the player alone whatever the umask, and has its bits before a
// byte is written: nobody else can open it in between and read the new contents later.
TEST_F(ReplacingFileTest, PermissionBitsOfTheReplacedFileAreKept) {
    const struct {
        const char *label;
        mode_t umask;
        mode_t existing; // 0: no file there before
        int asked;       // -1: none asked for
        mode_t expected;
    } cases[] = {
        {"a private save", 022, 0600, -1, 0600},
        {"an executable", 022, 0755, -1, 0755},
        {"wider than the umask", 077, 0664, -1, 0664},
        {"new", 022, 0, -1, 0644},
        {"new, private umask", 077, 0, -1, 0600},
        {"new, asked executable", 022, 0, 0777, 0755},
        {"asked over a private file", 027, 0600, 0775, 0750},
        {"a private save, open umask", 0, 0600, -1, 0600},
        {"new, open umask", 0, 0, -1, 0666},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = save / "slot.dat";
        fs::remove(path);
        if (c.existing) {
            writeFile(path, "old");
            ASSERT_EQ(::chmod(path.c_str(), c.existing), 0);
        }
        Umask mask(c.umask);
        std::vector<mode_t> made;
        MadeHook hook([&](const std::string &name) { made.push_back(modeOf(save / name)); });
        WriteRefusal refusal = WriteRefusal::None;
        std::unique_ptr<CReplacingFile> file =
            CReplacingFile::open(save.string(), "slot.dat", CReplacingFile::kRefuseLinkedTarget, refusal);
        ASSERT_TRUE(file);
        EXPECT_EQ(made, std::vector<mode_t>{0600});
        struct stat writing {};
        ASSERT_EQ(::fstat(fileno(file->getStream()), &writing), 0);
        EXPECT_EQ(writing.st_mode & 07777, c.existing ? c.existing : 0666 & ~c.umask);
        if (c.asked >= 0) {
            EXPECT_FALSE(file->setPermissions(static_cast<uint32_t>(c.asked)));
        }
        std::fputs("new", file->getStream());
        ASSERT_FALSE(file->commit());
        EXPECT_EQ(readFile(path), "new");
        EXPECT_EQ(modeOf(path), c.expected);
    }
}

// A hard link put at the temporary file's name just before it is made is never written
// through: the file it links to, outside the folder, keeps its bytes, and the write goes to a
// file of its own.
TEST_F(ReplacingFileTest, AHardLinkAtTheTemporaryNameIsNotWrittenThrough) {
    writeFile(root / "outside/secret", "precious");
    writeFile(save / "01.dat", "old");
    std::string linkedAt;
    StepHook hook([&](const std::string &name) {
        if (!linkedAt.empty() || name.rfind("01.dat.tmp", 0) != 0)
            return;
        linkedAt = name;
        ASSERT_EQ(::link((root / "outside/secret").c_str(), (save / name).c_str()), 0);
    });
    WriteRefusal refusal = WriteRefusal::None;
    EXPECT_FALSE(write("01.dat", "new", refusal));
    ASSERT_FALSE(linkedAt.empty());
    EXPECT_EQ(readFile(root / "outside/secret"), "precious");
    EXPECT_EQ(readFile(save / "01.dat"), "new");
    struct stat outside {
    }, written{};
    ASSERT_EQ(::stat((root / "outside/secret").c_str(), &outside), 0);
    ASSERT_EQ(::stat((save / "01.dat").c_str(), &written), 0);
    EXPECT_NE(outside.st_ino, written.st_ino);
}

// A read opens only a plain file. A pipe at the name, there from the start or swapped in for
// the file just as the read opens it, is refused at once: with nobody at its other end, opening
// it would hold the engine for good.
TEST_F(ReplacingFileTest, AReadRefusesAPipeAtTheNameWithoutWaitingForAWriter) {
    const veltane::testing::Watchdog watchdog("reads of a pipe", std::chrono::seconds(60));
    enum class There { File, Pipe, PipeSwappedIn };
    const struct {
        const char *label;
        There there;
    } cases[] = {
        {"a plain file", There::File},
        {"a pipe from the start", There::Pipe},
        {"a pipe swapped in as the file is opened", There::PipeSwappedIn},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(save);
        const fs::path target = save / "slots" / "01.dat";
        if (c.there == There::Pipe) {
            fs::create_directories(target.parent_path());
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        } else {
            writeFile(target, "the save");
        }
        int swaps = 0;
        StepHook hook([&](const std::string &name) {
            if (c.there != There::PipeSwappedIn || name != "01.dat" || swaps++ != 0)
                return;
            fs::remove(target);
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        });
        WriteRefusal refusal = WriteRefusal::None;
        FILE *stream = CReplacingFile::openForReading(save.string(), "slots/01.dat", refusal);
        EXPECT_EQ(swaps, c.there == There::PipeSwappedIn ? 1 : 0);
        if (c.there == There::File) {
            ASSERT_NE(stream, nullptr);
            char got[16] = {};
            EXPECT_EQ(std::fread(got, 1, sizeof got, stream), 8u);
            EXPECT_STREQ(got, "the save");
            std::fclose(stream);
            EXPECT_EQ(refusal, WriteRefusal::None);
            continue;
        }
        EXPECT_EQ(stream, nullptr);
        if (stream)
            std::fclose(stream);
        EXPECT_EQ(refusal, WriteRefusal::Failed);
        EXPECT_EQ(fs::status(target).type(), fs::file_type::fifo);
    }
}

// The check without writing sees what the write would refuse, and makes nothing.
TEST_F(ReplacingFileTest, TheCheckSeesLinksOnTheWayAndMakesNothing) {
    fs::create_directories(save / "real");
    fs::create_directories(root / "savesx");
    writeFile(save / "plain", "a file");
    fs::create_symlink(root / "savesx", save / "sibling");
    fs::create_symlink("real", save / "inside");
    fs::create_symlink("real/x.dat", save / "alias.dat");
    const struct {
        const char *relative;
        uint32_t flags;
        WriteRefusal expected;
    } cases[] = {
        {"new/deeper/x.dat", CReplacingFile::kRefuseLinkedTarget, WriteRefusal::None},
        {"real/x.dat", CReplacingFile::kRefuseLinkedTarget, WriteRefusal::None},
        {"sibling/f.dat", CReplacingFile::kRefuseLinkedTarget, WriteRefusal::Link},
        {"inside/x.dat", 0, WriteRefusal::Link},
        {"alias.dat", CReplacingFile::kRefuseLinkedTarget, WriteRefusal::Link},
        {"alias.dat", 0, WriteRefusal::None},
        {"plain/x.dat", CReplacingFile::kRefuseLinkedTarget, WriteRefusal::NotAFolder},
        {"../x.dat", CReplacingFile::kRefuseLinkedTarget, WriteRefusal::Failed},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CReplacingFile::check(save.string(), c.relative, c.flags), c.expected) << c.relative;
    EXPECT_FALSE(fs::exists(save / "new"));
    EXPECT_EQ(CReplacingFile::check((root / "nothing").string(), "a/b.dat", 0), WriteRefusal::None);
    EXPECT_FALSE(fs::exists(root / "nothing"));
}

} // namespace
