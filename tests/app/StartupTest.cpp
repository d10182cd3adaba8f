// Start-up decisions: the command-line map, the archive choice, the save folder, the window
// style, the single-instance lock, the start-up failure text and the process's locale.
#include "app/Startup.h"
#include "common/TempFolder.h"
#include "platform/Message.h"
#include "resource/FileSystem.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

using namespace veltane;

namespace {

// Each call parses into a fresh map; a null probe means no path is known to exist.
CommandLineMap parse(const std::string &text, const PathProbe &exists = nullptr) {
    CommandLineMap map;
    ParseCommandLine(text, map, exists);
    return map;
}

// The set is captured by value, so the probe stays usable after the temporary set passed in is
// gone.
PathProbe inSet(std::set<std::string> paths) {
    return [paths](const std::string &p) { return paths.count(p) != 0; };
}

} // namespace

// Tokens are split at blanks only. A token starting with '-' or '/' is a key, and a following
// non-key token becomes its value; other tokens are positionals keyed "0", "1" and so on. Single
// or double quotes group blanks into a token.
TEST(CommandLine, TokenisesKeysValuesAndPositionals) {
    struct Case {
        const char *text;
        CommandLineMap expected;
    } cases[] = {
        {"-a -b c", {{"a", ""}, {"b", "c"}}},
        {"x y", {{"0", "x"}, {"1", "y"}}},
        {"/t 'a b' x", {{"t", "a b"}, {"0", "x"}}},
        {"/fsr", {{"fsr", ""}}},
        {"-w 640 /s", {{"w", "640"}, {"s", ""}}},
        {"-k 1 -k 2", {{"k", "2"}}},                      // a repeated key keeps the last value
        {"/t \"a b", {{"t", "a b"}}},                     // an unterminated quote runs to the end
        {"/t 'a b'x", {{"t", "a b"}, {"0", "x"}}},        // bytes after the quote start a token
        {"   x    -k    v   ", {{"0", "x"}, {"k", "v"}}}, // runs of blanks
        {"- v", {{"", "v"}}},                             // an empty key
        {"a\tb", {{"0", "a\tb"}}},                        // only the blank separates
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(CommandLine, ExistingPathIsPositionalNotKey) {
    PathProbe exists = inSet({"/home/me/game", "/srv/game.pfs"});
    EXPECT_EQ(parse("/home/me/game -fsr", exists), (CommandLineMap{{"0", "/home/me/game"}, {"fsr", ""}}));
    // A token with a '/' after its first character is a path, whether it exists or not, so a
    // missing game is reported by name; a key has none ("-fsr", "/s"), and an existing path
    // after a key is that key's value.
    EXPECT_EQ(parse("/nothing/here -fsr", exists), (CommandLineMap{{"0", "/nothing/here"}, {"fsr", ""}}));
    EXPECT_EQ(parse("/home/me/game -fsr"), (CommandLineMap{{"0", "/home/me/game"}, {"fsr", ""}}));
    EXPECT_EQ(parse("-save /srv/game.pfs", exists), (CommandLineMap{{"save", "/srv/game.pfs"}}));
    // "/game" has no '/' after its first character, so only the probe's report that it exists
    // makes it positional instead of a key.
    EXPECT_EQ(parse("/game /s", inSet({"/game"})), (CommandLineMap{{"0", "/game"}, {"s", ""}}));
}

// The argument count includes argv[0], which is left out of the line. Arguments with blanks, and
// empty ones, get double quotes; one containing a double quote is wrapped in single quotes.
// Parsing the line gives back the same keys and positionals.
TEST(CommandLine, RebuiltFromArgvParsesBack) {
    const char *argv[] = {"veltane", "/home/me/my game", "-t", "a b", "-e", "", "say \"hi\" there"};
    std::string line = buildCommandLine(7, argv);
    EXPECT_EQ(line, "\"/home/me/my game\" -t \"a b\" -e \"\" 'say \"hi\" there'");
    EXPECT_EQ(
        parse(line),
        (CommandLineMap{{"0", "/home/me/my game"}, {"t", "a b"}, {"e", ""}, {"1", "say \"hi\" there"}}));
}

// Without an argument, the candidates are "<executable stem>.pfs" beside the executable, then
// "root.pfs" joined with a backslash, then the executable itself. A folder argument (trailing '/'
// dropped) is tried for "veltane.pfs" and then "root.pfs". It takes root.pfs even when nothing
// exists there, and it wins over the executable's own archive. An archive argument is used as
// given, with a relative one resolved against "/home/me". A missing argument falls back to the
// defaults and is returned as missingGame.
TEST(PackChoice, FollowsTheCandidatesInOrder) {
    const std::string exe = "/opt/game/veltane.bin";
    struct Case {
        const char *name;
        std::set<std::string> files;
        std::set<std::string> folders;
        CommandLineMap arguments;
        PackChoice expected;
    } cases[] = {
        {"executable name",
         {"/opt/game/veltane.pfs", "/opt/game\\root.pfs"},
         {},
         {},
         {"/opt/game/veltane.pfs", "/opt/game", ""}},
        {"root beside it", {"/opt/game\\root.pfs"}, {}, {}, {"/opt/game\\root.pfs", "/opt/game", ""}},
        {"the executable", {}, {}, {}, {exe, "/opt/game", ""}},
        {"folder argument with archive",
         {"/srv/novel\\veltane.pfs"},
         {"/srv/novel"},
         {{"0", "/srv/novel/"}},
         {"/srv/novel\\veltane.pfs", "/srv/novel", ""}},
        {"folder argument with root",
         {"/srv/novel\\root.pfs", "/opt/game/veltane.pfs"},
         {"/srv/novel"},
         {{"0", "/srv/novel"}},
         {"/srv/novel\\root.pfs", "/srv/novel", ""}},
        {"folder of loose files",
         {"/opt/game/veltane.pfs"},
         {"/srv/novel"},
         {{"0", "/srv/novel"}},
         {"/srv/novel\\root.pfs", "/srv/novel", ""}},
        {"archive argument",
         {"/srv/novel/data.pfs", "/opt/game/veltane.pfs"},
         {},
         {{"0", "/srv/novel/data.pfs"}},
         {"/srv/novel/data.pfs", "/srv/novel", ""}},
        {"relative archive argument",
         {"/home/me/data.pfs"},
         {},
         {{"0", "data.pfs"}},
         {"/home/me/data.pfs", "/home/me", ""}},
        {"missing argument",
         {"/opt/game\\root.pfs"},
         {},
         {{"0", "/nowhere"}},
         {"/opt/game\\root.pfs", "/opt/game", "/nowhere"}},
    };
    for (const Case &c : cases) {
        PackChoice got = choosePack(exe, c.arguments, "/home/me", inSet(c.files), inSet(c.folders));
        EXPECT_EQ(got.rootPackPath, c.expected.rootPackPath) << c.name;
        EXPECT_EQ(got.gameFolder, c.expected.gameFolder) << c.name;
        EXPECT_EQ(got.missingGame, c.expected.missingGame) << c.name;
    }
}

// The dot in "novel.d" is not taken for an extension, so the first probe appends ".pfs" to the
// full path. When nothing opens, the executable path itself becomes the root archive.
TEST(PackChoice, ExecutableWithoutExtensionProbesItsFullPath) {
    std::vector<std::string> probed;
    PathProbe opens = [&](const std::string &p) {
        probed.push_back(p);
        return false;
    };
    PackChoice got = choosePack("/usr/games/novel.d/veltane", {}, "/", opens, inSet({}));
    ASSERT_GE(probed.size(), 1u);
    EXPECT_EQ(probed[0], "/usr/games/novel.d/veltane.pfs");
    EXPECT_EQ(got.rootPackPath, "/usr/games/novel.d/veltane");
}

// An empty save path means the game folder, with nothing created. A csidl of -1 joins the path to
// the game folder; the other values (26, 0x1A, 5) join it to the user folder passed in. noSave
// only suppresses creating the folder.
TEST(SaveFolder, FromTheStartUpSettings) {
    struct Case {
        const char *savePath;
        int32_t csidl;
        bool noSave;
        SaveFolderChoice expected;
    } cases[] = {
        {"", 26, false, {"/g", false}}, // empty: the game folder, nothing made
        {"save", -1, false, {"/g\\save", true}},
        {"save", -1, true, {"/g\\save", false}},
        {"ヴェル\\save", 0x1A, false, {"/home/me/.local/share\\ヴェル\\save", true}},
        {"save", 5, true, {"/home/me/.local/share\\save", false}},
    };
    for (const Case &c : cases) {
        SaveFolderChoice got = chooseSaveFolder("/g", c.savePath, c.csidl, c.noSave, "/home/me/.local/share");
        EXPECT_EQ(got.path, c.expected.path) << c.savePath;
        EXPECT_EQ(got.createFolder, c.expected.createFolder) << c.savePath;
    }
}

// createDirectories returns false on success and true on failure. An existing folder is accepted,
// and making a subfolder neither moves nor copies the file beside it. A regular file at the target
// path fails.
TEST(SaveFolder, MakingItLeavesAPlayersFilesAlone) {
    veltane::testing::TempFolder temp;
    temp.write("save/dummy", "a player's file");
    std::string folder = temp.path() + "\\save\\セーブ";
    EXPECT_FALSE(createDirectories(temp.path() + "\\save", 2));
    EXPECT_FALSE(createDirectories(folder, 2));
    EXPECT_TRUE(temp.isFolder("save/セーブ"));
    EXPECT_TRUE(temp.exists("save/dummy"));
    EXPECT_FALSE(temp.exists("save/セーブ/dummy"));
    // A file in the way is reported.
    EXPECT_TRUE(createDirectories(temp.path() + "/save/dummy", 2));
}

// A frameless window gets only WS_POPUP (0x80000000), whatever resizable says. A resizable framed
// window gets WS_OVERLAPPEDWINDOW (0x00CF0000). A fixed one drops WS_THICKFRAME and
// WS_MAXIMIZEBOX, which leaves 0x00CA0000.
TEST(WindowStyle, FromFramelessAndResizable) {
    EXPECT_EQ(chooseWindowStyle(true, true), 0x80000000u);
    EXPECT_EQ(chooseWindowStyle(false, true), 0x00CF0000u);
    EXPECT_EQ(chooseWindowStyle(false, false), 0x00CA0000u);
}

// A second request for the same name in the same folder is turned away, while a different name
// still gets its own lock. Names containing '/' or non-ASCII text are accepted, and a folder that
// does not exist gives Unavailable.
TEST(SingleInstance, SecondHolderOfTheNameIsTurnedAway) {
    veltane::testing::TempFolder temp;
    EXPECT_EQ(acquireSingleInstanceLock(temp.path(), "ヴェルタン/game 1"), InstanceLock::Acquired);
    EXPECT_EQ(acquireSingleInstanceLock(temp.path(), "ヴェルタン/game 1"), InstanceLock::AlreadyRunning);
    EXPECT_EQ(acquireSingleInstanceLock(temp.path(), "another"), InstanceLock::Acquired);
    EXPECT_EQ(acquireSingleInstanceLock(temp.path() + "/missing", "x"), InstanceLock::Unavailable);
}

// Backslashes are shown as '/'. The archive is <OK> only if it both opens and is usable. Patches
// are listed by the numbers of the suffixes that open (.000, .002 and .003 here, .001 being
// absent), each followed by a blank. An unusable patch gets <NG>, as with "3<NG> ".
TEST(BootFailure, TextListsArchiveStateAndPatches) {
    PathProbe opens = inSet({"/g\\root.pfs", "/g\\root.pfs.000", "/g\\root.pfs.002", "/g\\root.pfs.003"});
    // Patch 3 opens but is damaged (its index or data cannot be read).
    PathProbe usable = [](const std::string &path) { return path != "/g\\root.pfs.003"; };
    std::string text = makeBootFailureText("/g\\root.pfs", "/g", "/g\\save", "main.iet", 2, opens, usable);
    EXPECT_EQ(text, "起動スクリプトの読み込みに失敗しました。\n\n"
                    "パックファイルパス: /g/root.pfs <OK>\n"
                    "パッチファイル状況: 0 2 3<NG> \n"
                    "ホームディレクトリ: /g\n"
                    "セーブディレクトリ: /g/save\n"
                    "起動スクリプトパス: main.iet\n");
    // Shift_JIS paths are shown as text; a missing archive and a damaged one are <NG>.
    std::string sjis = "/\x83\x51\x81\x5B\x83\x80"; // "/ゲーム"
    // When nothing opens, the archive is <NG> and the patch list is empty.
    text = makeBootFailureText(sjis, sjis, sjis, "main.iet", 0, inSet({}), usable);
    EXPECT_NE(text.find("パックファイルパス: /ゲーム <NG>\nパッチファイル状況: \n"), std::string::npos);
    // An archive that opens but is not usable is also <NG>.
    text = makeBootFailureText("/g\\root.pfs", "/g", "/g", "main.iet", 2, opens, inSet({}));
    EXPECT_NE(text.find("パックファイルパス: /g/root.pfs <NG>\n"), std::string::npos);
}

// The four variables are saved with a null pointer recording "unset", since a std::string cannot
// be built from a null getenv result. They are restored at the end so later tests see the original
// environment.
TEST(Locale, TextFollowsTheUserWhileNumbersKeepTheCConventions) {
    const char *names[] = {"LC_ALL", "LANG", "LC_CTYPE", "LC_NUMERIC"};
    std::vector<std::pair<std::string, const char *>> saved;
    for (const char *name : names) {
        const char *value = std::getenv(name);
        saved.emplace_back(value ? value : "", value);
    }
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", "C.UTF-8", 1);
    // Even though LC_NUMERIC asks for the user's conventions, adoptUserLocale keeps numbers at "C"
    // and takes only LC_CTYPE from the environment.
    setenv("LC_NUMERIC", "C.UTF-8", 1); // asks for the user's numbers too
    adoptUserLocale();
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    // The process locale goes back to "C" before the environment is restored.
    std::setlocale(LC_ALL, "C");
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second)
            setenv(names[i], saved[i].first.c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
