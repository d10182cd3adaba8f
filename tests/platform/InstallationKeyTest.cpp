// The installation key's file: made once for the owner alone, read afterwards, never written
// over, and one key for engines that start at the same moment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/TempFolder.h"
#include "platform/Hmac.h"
#include "platform/InstallationKey.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;
using platform::InstallationKey;
using platform::InstallationKeyResult;

// Reads the file's whole contents as raw bytes; a file that cannot be opened reads as an empty
// string.
std::string contentsOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the permission bits together with the setuid, setgid and sticky bits, or 0 when stat
// fails; stat follows links.
mode_t modeOf(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The order of names is unspecified, which is harmless here since every comparison is against a
// single name.
std::vector<std::string> namesIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(InstallationKey, MadeOnceForTheOwnerAloneThenRead) {
    testing::TempFolder temp;
    const std::string folder = temp.osPath("share/veltane");
    InstallationKey key{};
    // With create false, a missing key reports Missing, and the check that follows shows no folder
    // on the path is made either.
    EXPECT_EQ(platform::loadInstallationKey(folder, false, key), InstallationKeyResult::Missing);
    EXPECT_FALSE(fs::exists(temp.osPath("share"))) << "nothing is made unless asked";

    ASSERT_EQ(platform::loadInstallationKey(folder, true, key), InstallationKeyResult::Made);
    const std::string path = folder + "/installation.key";
    // The file holds exactly the key's bytes, with nothing added.
    EXPECT_EQ(contentsOf(path), std::string(key.begin(), key.end()));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // Folders made on the way to the key, not just its own, are closed to everyone but the owner.
    EXPECT_EQ(modeOf(temp.osPath("share")), 0700u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"installation.key"}) << "no temporary file is left";
    EXPECT_NE(key, InstallationKey{});

    InstallationKey again{};
    // A second call with create true finds the file and reads it rather than making a new key.
    EXPECT_EQ(platform::loadInstallationKey(folder, true, again), InstallationKeyResult::Read);
    EXPECT_EQ(again, key);

    // Another folder is another installation.
    InstallationKey other{};
    // A key made in a second folder differs from the first, so each key is made afresh rather than
    // derived from something shared.
    ASSERT_EQ(platform::loadInstallationKey(temp.osPath("elsewhere"), true, other),
              InstallationKeyResult::Made);
    EXPECT_NE(other, key);
}

TEST(InstallationKey, AFileThatCannotServeIsLeftAsItIs) {
    testing::TempFolder temp;
    struct Case {
        const char *what;
        void (*make)(const std::string &path);
        InstallationKeyResult result;
    };
    // Anything at the key's name that is not a regular file of the right size reports WrongSize,
    // except a link, which reports Link before its target is looked at.
    const Case cases[] = {
        {"empty", [](const std::string &path) { std::ofstream out(path); }, InstallationKeyResult::WrongSize},
        {"31 bytes", [](const std::string &path) { std::ofstream(path) << std::string(31, 'k'); },
         InstallationKeyResult::WrongSize},
        {"33 bytes", [](const std::string &path) { std::ofstream(path) << std::string(33, 'k'); },
         InstallationKeyResult::WrongSize},
        {"a folder", [](const std::string &path) { fs::create_directory(path); },
         InstallationKeyResult::WrongSize},
        {"a pipe", [](const std::string &path) { ::mkfifo(path.c_str(), 0600); },
         InstallationKeyResult::WrongSize},
        {"a link to itself", [](const std::string &path) { fs::create_symlink(path, path); },
         InstallationKeyResult::Link},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string folder = temp.osPath("case" + std::to_string(n++));
        fs::create_directories(folder);
        const std::string path = folder + "/installation.key";
        c.make(path);
        // symlink_status records the link itself; following the self-link would fail.
        const fs::file_status before = fs::symlink_status(path);
        // Only a regular file's bytes are taken, since opening the pipe for reading would block
        // with no writer.
        const std::string bytes = fs::is_regular_file(before) ? contentsOf(path) : std::string();
        InstallationKey untouched{};
        // The 0x5A fill makes any write to the key visible.
        untouched.fill(0x5A);
        // Create true must fail the same way as create false and must not replace the unusable
        // file or fill the key.
        for (bool create : {false, true}) {
            InstallationKey key = untouched;
            EXPECT_EQ(platform::loadInstallationKey(folder, create, key), c.result) << c.what << create;
            EXPECT_EQ(key, untouched) << c.what;
        }
        // The same file type afterwards shows nothing was deleted or put in its place.
        EXPECT_EQ(fs::symlink_status(path).type(), before.type()) << c.what;
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(contentsOf(path), bytes) << c.what;
        }
        // No temporary file is left beside it.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"installation.key"}) << c.what;
    }
}

// Sets the key's step hook for the life of the object.
struct KeyStepHook {
    // Installs a process-wide hook called at each step with that step's path, and clears it on
    // scope exit, so a failing ASSERT still removes it. In the nolinks case, returning true at
    // Link stands for a filesystem without hard links.
    explicit KeyStepHook(std::function<bool(platform::InstallationKeyStep, const std::string &)> hook) {
        platform::setInstallationKeyStepHook(std::move(hook));
    }
    ~KeyStepHook() { platform::setInstallationKeyStepHook(nullptr); }
};

// The temporary stream is closed before chmod, and chmod sets the exact bits whatever the umask
// gave at creation.
void writeKeyFile(const std::string &path, const std::string &bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// A key anyone but the player could read, or a link at its name, is not used, whatever it
// holds: the player's saves are signed with a key only the player has. A link is never
// followed, to a good key or to nothing, and nothing is made in its place.
TEST(InstallationKey, AKeyOthersCouldReachOrALinkIsNotUsed) {
    testing::TempFolder temp;
    const std::string good(platform::INSTALLATION_KEY_BYTES, 'g');
    const std::string elsewhere = temp.osPath("elsewhere");
    fs::create_directories(elsewhere);
    // A private, well-formed key used only as a link target.
    writeKeyFile(elsewhere + "/good.key", good, 0600);
    struct Case {
        const char *what;
        std::function<void(const std::string &path)> make;
        InstallationKeyResult result;
    };
    // Any group or other bit at all is refused, even an execute bit alone as in 0601 and 0610. The
    // owner-only 0400 is read.
    const std::vector<Case> cases = {
        {"0644", [&](const std::string &path) { writeKeyFile(path, good, 0644); },
         InstallationKeyResult::NotPrivate},
        {"0640", [&](const std::string &path) { writeKeyFile(path, good, 0640); },
         InstallationKeyResult::NotPrivate},
        {"0601", [&](const std::string &path) { writeKeyFile(path, good, 0601); },
         InstallationKeyResult::NotPrivate},
        {"0610", [&](const std::string &path) { writeKeyFile(path, good, 0610); },
         InstallationKeyResult::NotPrivate},
        {"a dangling link",
         [&](const std::string &path) { fs::create_symlink(elsewhere + "/none.key", path); },
         InstallationKeyResult::Link},
        {"a link to a good key",
         [&](const std::string &path) { fs::create_symlink(elsewhere + "/good.key", path); },
         InstallationKeyResult::Link},
        {"0400", [&](const std::string &path) { writeKeyFile(path, good, 0400); },
         InstallationKeyResult::Read},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string folder = temp.osPath("case" + std::to_string(n++));
        fs::create_directories(folder);
        const std::string path = folder + "/installation.key";
        c.make(path);
        for (bool create : {false, true}) {
            InstallationKey key{};
            key.fill(0x5A);
            // Create true changes nothing: a refused key is not replaced by a new one.
            EXPECT_EQ(platform::loadInstallationKey(folder, create, key), c.result) << c.what << create;
            if (c.result == InstallationKeyResult::Read) {
                EXPECT_EQ(std::string(key.begin(), key.end()), good) << c.what;
            } else {
                // Only the first byte is checked on refusal; the Read case checks all bytes.
                EXPECT_EQ(key[0], 0x5A) << c.what;
            }
        }
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"installation.key"}) << c.what;
    }
    // The dangling link's target is not created, so a link cannot steer where a key is written.
    EXPECT_FALSE(fs::exists(elsewhere + "/none.key")) << "nothing is made where a link leads";
    // The good key behind the other link keeps its bytes.
    EXPECT_EQ(contentsOf(elsewhere + "/good.key"), good);

    // Another account's key, even one closed to everyone else (needs the right to give a file
    // away).
    const std::string folder = temp.osPath("theirs");
    fs::create_directories(folder);
    writeKeyFile(folder + "/installation.key", good, 0600);
    // Giving the file to another uid needs the privilege to chown; without it the call fails and
    // the case is skipped.
    if (::chown((folder + "/installation.key").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
        InstallationKey key{};
        EXPECT_EQ(platform::loadInstallationKey(folder, true, key), InstallationKeyResult::NotPrivate);
        // The key keeps the value it started with.
        EXPECT_EQ(key, InstallationKey{});
    }
}

// The creates are exclusive. A file put at the temporary name just before it is made stays
// as it was, and the key is made under another name; where the key's own name is made (no
// hard links), a key that appeared there first is read, not written over.
TEST(InstallationKey, CreatesNeverWriteOverAFileThatAppearedFirst) {
    using platform::InstallationKeyStep;
    testing::TempFolder temp;
    {
        const std::string folder = temp.osPath("decoy");
        std::string decoy;
        // The first time a temporary name is about to be created, a file is put there first. The
        // empty check lets later temporary names through, and returning false lets each step go
        // ahead.
        KeyStepHook hook([&](InstallationKeyStep step, const std::string &path) {
            if (step == InstallationKeyStep::CreateTemporary && decoy.empty()) {
                decoy = path;
                writeKeyFile(path, "someone else's file", 0600);
            }
            return false;
        });
        InstallationKey key{};
        ASSERT_EQ(platform::loadInstallationKey(folder, true, key), InstallationKeyResult::Made);
        ASSERT_FALSE(decoy.empty());
        // The decoy keeps its contents, so the exclusive create failed on it and the key was made
        // under another name.
        EXPECT_EQ(contentsOf(decoy), "someone else's file");
        EXPECT_EQ(contentsOf(folder + "/installation.key"), std::string(key.begin(), key.end()));
    }
    {
        const std::string folder = temp.osPath("nolinks");
        const std::string first(platform::INSTALLATION_KEY_BYTES, 'f');
        std::vector<InstallationKeyStep> steps;
        // Every step is recorded. A complete key is written at the key's name just before the
        // engine creates it, and returning true at Link makes linking fail, forcing the direct
        // create.
        KeyStepHook hook([&](InstallationKeyStep step, const std::string &path) {
            steps.push_back(step);
            if (step == InstallationKeyStep::CreateKey)
                writeKeyFile(path, first, 0600);
            return step == InstallationKeyStep::Link;
        });
        InstallationKey key{};
        const InstallationKeyResult result = platform::loadInstallationKey(folder, true, key);
        // Either result is accepted; what matters is that the bytes written first are the key.
        EXPECT_TRUE(result == InstallationKeyResult::Read || result == InstallationKeyResult::Made);
        EXPECT_EQ(std::string(key.begin(), key.end()), first);
        EXPECT_EQ(contentsOf(folder + "/installation.key"), first);
        // The exact order shows the direct create of the key's name is tried only after linking
        // fails.
        EXPECT_EQ(steps, (std::vector<InstallationKeyStep>{InstallationKeyStep::CreateTemporary,
                                                           InstallationKeyStep::Link,
                                                           InstallationKeyStep::CreateKey}));
        // The temporary file is removed after the link fails.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"installation.key"});
    }
}

// Engines of one player that start at the same moment: each either makes the key or reads the
// one another made first, and all end with the same key.
TEST(InstallationKeyThread, EnginesStartingTogetherEndWithOneKey) {
    testing::TempFolder temp;
    const std::string folder = temp.osPath("veltane");
    constexpr int kEngines = 8;
    std::vector<InstallationKey> keys(kEngines);
    std::vector<InstallationKeyResult> results(kEngines);
    // A start barrier: each thread counts itself in and spins until all eight have, so the calls
    // overlap as closely as threads allow.
    std::atomic<int> waiting{kEngines};
    std::vector<std::thread> engines;
    for (int i = 0; i < kEngines; ++i)
        engines.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            // Each thread writes only its own slot, and all are joined before the slots are read.
            results[i] = platform::loadInstallationKey(folder, true, keys[i]);
        });
    for (std::thread &engine : engines)
        engine.join();
    for (int i = 0; i < kEngines; ++i) {
        EXPECT_TRUE(results[i] == InstallationKeyResult::Made || results[i] == InstallationKeyResult::Read)
            << i;
        // Whichever thread made the key, every other thread read those same bytes.
        EXPECT_EQ(keys[i], keys[0]) << i;
    }
    EXPECT_EQ(contentsOf(folder + "/installation.key"), std::string(keys[0].begin(), keys[0].end()));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"installation.key"});
}

TEST(InstallationKey, DataFolderFollowsXdgDataHomeUnlessSet) {
    // An empty override makes the folder come from the environment; the previous override is
    // returned and restored at the end.
    const std::string previous = platform::setEngineDataFolder("");
    const char *home = std::getenv("XDG_DATA_HOME");
    const std::string saved = home ? home : "";
    setenv("XDG_DATA_HOME", "/somewhere/data", 1);
    // XDG_DATA_HOME gets "/veltane" appended.
    EXPECT_EQ(platform::getEngineDataFolder(), "/somewhere/data/veltane");
    unsetenv("XDG_DATA_HOME");
    // Without XDG_DATA_HOME, the folder is HOME plus "/.local/share/veltane"; with HOME unset this
    // is "//.local/share/veltane".
    EXPECT_EQ(platform::getEngineDataFolder(),
              std::string(std::getenv("HOME") ? std::getenv("HOME") : "/") + "/.local/share/veltane");
    EXPECT_EQ(platform::setEngineDataFolder("/for/tests"), "");
    EXPECT_EQ(platform::getEngineDataFolder(), "/for/tests");
    // The variable is restored only if it was set; if not, the unsetenv above leaves it unset as
    // it was.
    if (home)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    platform::setEngineDataFolder(previous);
}

TEST(Hmac, Sha256MatchesTheStandardsVectorAndComparesWholeCodes) {
    // RFC 4231, test case 2.
    const std::string key = "Jefe", data = "what do ya want for nothing?";
    platform::HmacSha256 code;
    // computeHmacSha256 returns false on success.
    ASSERT_FALSE(platform::computeHmacSha256(reinterpret_cast<const uint8_t *>(key.data()), key.size(),
                                             reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                             code));
    const uint8_t expected[] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                                0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                                0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
    // All 32 bytes are compared.
    EXPECT_TRUE(platform::equalInConstantTime(code.data(), expected, sizeof expected));
    platform::HmacSha256 changed = code;
    // Flipping the lowest bit of the last byte must fail the compare, so the compare reaches the
    // final byte rather than stopping early.
    changed[31] ^= 1;
    EXPECT_FALSE(platform::equalInConstantTime(changed.data(), expected, sizeof expected));
}

} // namespace
} // namespace veltane
