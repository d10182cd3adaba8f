// The trust module's decisions as tables: names against the layouts of the save folder (the
// game folder itself, a folder inside it, a link inside it that leads elsewhere, a folder of the
// player's data), for what may run as a script (Lua's require among the askers), what a marked
// block may read and write, and the identity a game's saves are signed for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lua.h"

#include "common/TempFolder.h"
#include "lua/Lua.h"
#include "platform/Charset.h"
#include "platform/InstallationKey.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"
#include "resource/PackFile.h"
#include "resource/PackWriter.h"
#include "resource/ReadJudge.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveContainer.h"
#include "trust/Trust.h"

namespace veltane::trust {
namespace {

namespace fs = std::filesystem;

// The layouts of the save folder.
enum class Layout { IsGame, Inside, LinkInside, PlayerData };

const char *nameOf(Layout layout) {
    switch (layout) {
    case Layout::IsGame:
        return "the game folder";
    case Layout::Inside:
        return "a folder inside the game";
    case Layout::LinkInside:
        return "a link inside the game leading elsewhere";
    default:
        return "a folder of the player's data";
    }
}

void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

platform::InstallationKey keyOf(uint8_t seed) {
    platform::InstallationKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(seed + i * 3);
    return key;
}

// A root folder holding "game/" and "elsewhere/" (outside the game), with the game data folder
// and the save folder set for one layout. The save folder holds a few files and links dropped
// there; the game folder holds main.iet and a link "alias" to the save folder.
class CLayoutFolders {
    // Made first, and removed last with everything in it.
    const ::veltane::testing::TempFolder temporary;

public:
    explicit CLayoutFolders(Layout layout) : root(temporary.path()) {
        game = root / "game";
        fs::create_directories(game);
        fs::create_directories(root / "elsewhere");
        writeFile(game / "main.iet", "[stop]\n");
        writeFile(root / "elsewhere" / "outside.iet", "[lua script=\"x()\"]\n");
        switch (layout) {
        case Layout::IsGame:
            save = game;
            break;
        case Layout::Inside:
            save = game / "save";
            fs::create_directories(save);
            break;
        case Layout::LinkInside:
            save = game / "save";
            fs::create_directories(root / "synced");
            fs::create_directory_symlink(root / "synced", save);
            break;
        case Layout::PlayerData:
            save = root / "data" / "dawn";
            fs::create_directories(save);
            break;
        }
        if (layout != Layout::IsGame)
            fs::create_directory_symlink(save, game / "alias");
        writeFile(save / "evil.iet", "[lua script=\"x()\"]\n");
        fs::create_symlink(root / "elsewhere" / "outside.iet", save / "dropped.iet");
        fs::create_symlink(root / "elsewhere" / "outside.iet", save / "dropped.iet.iet");
        previousGame = platform::getGameDataFolder();
        platform::setGameDataFolder(game.string());
        CDynamicVariables::instance().setString("SaveDataPath", save.string());
        clearPackCaches();
    }
    ~CLayoutFolders() {
        platform::setGameDataFolder(previousGame);
        CDynamicVariables::instance().setString("SaveDataPath", "");
        clearPackCaches();
    }
    CLayoutFolders(const CLayoutFolders &) = delete;
    CLayoutFolders &operator=(const CLayoutFolders &) = delete;

    fs::path root, game, save;

private:
    std::string previousGame;
};

constexpr Layout kLayouts[] = {Layout::IsGame, Layout::Inside, Layout::LinkInside, Layout::PlayerData};

// Which script names run, for anyone who asks, in each layout. "R" runs, "S" is refused as a
// script of the save folder, "N" is no name of the game's at all.
TEST(TrustDecisions, WhatMayRunAsAScriptInEachLayout) {
    struct Case {
        const char *name;
        const char *verdicts; // IsGame, Inside, LinkInside, PlayerData
    };
    const Case cases[] = {
        {"main.iet", "RRRR"},
        {"main", "RRRR"},
        {"save/evil.iet", "RSSR"},
        {"save/evil", "RSSR"},
        {"SAVE/Evil.iet", "RSSR"},
        {"./save//evil.iet", "RSSR"},
        {"save\\evil.iet", "RSSR"},
        {"save/nothing-there.iet", "RSSR"},
        // Links dropped in the save folder are never followed to a script.
        {"save/dropped.iet", "RSSR"},
        {"save/dropped", "RSSR"},
        // A way through a link of the game's that leads into the save folder.
        {"alias/evil.iet", "RSSS"},
        {"alias/dropped", "RSSS"},
        // The game's link door.iet leads to a script of the save folder: asked for as "door",
        // the name the loader opens next ("door.iet") is judged too.
        {"door", "RSSS"},
        {"door.iet", "RSSS"},
        {"/etc/passwd", "NNNN"},
        {"../elsewhere/outside.iet", "NNNN"},
        {"", "NNNN"},
        {"C:/x.iet", "NNNN"},
    };
    for (size_t l = 0; l < 4; ++l) {
        CLayoutFolders folders(kLayouts[l]);
        fs::create_symlink(folders.save / "evil.iet", folders.game / "door.iet");
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(nameOf(kLayouts[l])) + ": " + c.name);
            const ScriptVerdict verdict = mayRunAsScript(c.name, 2);
            const char got = verdict == ScriptVerdict::Runs ? 'R' : verdict == ScriptVerdict::InSaveFolder ? 'S' : 'N';
            EXPECT_EQ(got, c.verdicts[l]);
        }
        // What was opened decides too: a file whose real path lies in the save folder, under
        // whatever name it was opened.
        const ScriptVerdict opened = mayRunAsScript("main.iet", 2, (folders.save / "evil.iet").string());
        EXPECT_EQ(opened, kLayouts[l] == Layout::IsGame ? ScriptVerdict::Runs : ScriptVerdict::InSaveFolder)
            << nameOf(kLayouts[l]);
        EXPECT_EQ(mayRunAsScript("main.iet", 2, (folders.game / "main.iet").string()), ScriptVerdict::Runs);
    }
}

// Which files a picture is decoded from within the bounds of marked work, whoever asks: those
// an open found in the save folder (by their real path: a loose file, or the archive an entry
// came from), in every layout but the one where the save folder is the game's own. "M" within
// the bounds, "-" the game's.
TEST(TrustDecisions, WhichOpenedFilesLieInTheSaveFolderInEachLayout) {
    struct Case {
        const char *what;
        std::function<std::string(const CLayoutFolders &)> opened; // as the open's real path
        const char *verdicts;                                      // IsGame, Inside, LinkInside, PlayerData
    };
    const Case cases[] = {
        {"a file of the save folder", [](auto &f) { return resolvePath((f.save / "evil.iet").string()); },
         "-MMM"},
        {"one in a folder below it",
         [](auto &f) { return resolvePath((f.save / "pics" / "a.png").string()); }, "-MMM"},
        {"a file of the game", [](auto &f) { return resolvePath((f.game / "main.iet").string()); }, "----"},
        {"a file outside both",
         [](auto &f) { return resolvePath((f.root / "elsewhere" / "outside.iet").string()); }, "----"},
        {"what cannot be told", [](auto &) { return std::string(); }, "----"},
    };
    for (size_t l = 0; l < 4; ++l) {
        CLayoutFolders folders(kLayouts[l]);
        const SaveFolderGeometry geometry = saveFolderGeometry(2);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(nameOf(kLayouts[l])) + ": " + c.what);
            EXPECT_EQ(liesInSaveFolder(geometry, c.opened(folders)) ? 'M' : '-', c.verdicts[l]);
        }
    }
}

// What Lua's require finds in each layout, for the game's own code: never a Lua module or a
// native module of the save folder, whether its name spells a place there, passes through a
// link to it, or package.cpath names the folder itself; the same file is the game's where the
// save folder is the game folder. "L" loads, "S" is refused as a file of the save folder, "N"
// is not found. The native module is the tests' own, named so that its open function is found.
TEST(TrustDecisions, WhatRequireLoadsInEachLayout) {
    struct Case {
        const char *setUp; // Lua run before the require (SAVE is the save folder's path)
        const char *module;
        const char *verdicts; // IsGame, Inside, LinkInside, PlayerData
    };
    const Case cases[] = {
        {"", "gamemod", "LLLL"},
        {"", "evil", "LNNN"},
        {"", "save.evil", "NSSN"},
        {"", "SAVE.evil", "NSSN"},
        {"", "alias.evil", "NSSS"},
        {"", "x-luanative", "LNNN"},
        {"", "save.x-luanative", "NSSN"},
        {"", "alias.x-luanative", "NSSS"},
        {"package.cpath = SAVE .. '/?.so'", "x-luanative", "LSSS"},
        // A library that holds other modules: looked for by the name's root.
        {"package.cpath = SAVE .. '/?.so'", "x-luanative.sub", "NSSS"},
    };
    const fs::path native = fs::path(VELTANE_BINARY_DIR) / "native" / "libluanative.so";
    // Lua's messages in UTF-8, as the names are spelled.
    const int previousCode = getCharsetCode();
    setCharsetCode(2);
    for (size_t l = 0; l < 4; ++l) {
        const Layout layout = kLayouts[l];
        CLayoutFolders folders(layout);
        writeFile(folders.game / "gamemod.lua", "return 'gamemod'");
        writeFile(folders.save / "evil.lua", "return 'evil'");
        fs::copy_file(native, folders.save / "x-luanative.so");
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(nameOf(layout)) + ": " + c.setUp + " require " + c.module);
            // A new state each time: require keeps what it loaded.
            CLua lua(nullptr);
            ASSERT_FALSE(lua.runString("SAVE = '" + folders.save.string() + "' " + c.setUp + "\n"
                                       "ok, result = pcall(require, '" + c.module + "')\n"
                                       "result = tostring(result)"))
                << lua.errorText;
            lua_State *L = lua.getState();
            lua_getglobal(L, "ok");
            const bool loaded = lua_toboolean(L, -1) != 0;
            lua_getglobal(L, "result");
            const std::string result = lua_tostring(L, -1);
            lua_pop(L, 2);
            const bool refused = result.find("セーブフォルダにあるファイルはスクリプトとして読み込みません。") !=
                                 std::string::npos;
            const char got = loaded ? 'L' : refused ? 'S' : 'N';
            EXPECT_EQ(got, c.verdicts[l]) << result;
        }
    }
    setCharsetCode(previousCode);
}

// What a marked block may read, by the text of the name (the game's own blocks are not judged
// at all); where a name leads is judged in each layout below.
TEST(TrustDecisions, WhatAMarkedBlockMayRead) {
    struct Case {
        const char *name;
        bool may;
    };
    const Case cases[] = {
        {"", true}, {"bg.png", true}, {"save/shot.png", true}, {"画像/背景.png", true},
        {"/etc/passwd", false}, {"..\\x.png", false}, {"a/../../x.png", false}, {"C:x.png", false},
        {"\\x.png", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mayMarkedRead(c.name), c.may) << c.name;
}

// A judge of marked reads that, once it has judged a name before its open, swaps the file
// (once): what a link changed between a judgement and an open would do.
class CSwapAfterJudging : public IReadJudge {
public:
    explicit CSwapAfterJudging(std::function<void()> swap) : marked(2), swap(std::move(swap)) {}
    bool mayOpen(const std::string &name, int charset) override {
        const bool may = marked.mayOpen(name, charset);
        if (may && swaps++ == 0)
            swap();
        return may;
    }
    bool mayRead(const std::string &name, int charset, const std::string &openedRealPath) override {
        return marked.mayRead(name, charset, openedRealPath);
    }
    CMarkedReadJudge marked;
    int swaps = 0;

private:
    std::function<void()> swap;
};

// Where a marked read may lead, in each layout: into the game folder, the save folder (itself a
// link to a synced folder in one layout) or through a link of the game's own data, never out
// of both through a link that lies in the save folder or a way that passes through it. $S/ is
// the save folder as the game's names reach it: the game folder itself, "save/", or the game's
// link "alias/" to the player's data folder. Beside the names, the real path of what an open
// found decides: a file of the save folder that became a link out after its name was judged
// is refused, however the name looked.
TEST(TrustDecisions, WhereAMarkedReadMayLeadInEachLayout) {
    struct Case {
        const char *name;
        const char *verdicts; // IsGame, Inside, LinkInside, PlayerData: Y may, N may not
    };
    const Case cases[] = {
        {"", "YYYY"},
        {"data/bg.png", "YYYY"},
        {"$S/own.png", "YYYY"},
        {"$S/nothing-there.png", "YYYY"},
        // The save folder's link to a folder of the player's, the file there or not, in any
        // spelling the file layer finds.
        {"$S/pics/secret.png", "NNNN"},
        {"$S/pics/nothing-there.png", "NNNN"},
        {"$S/PICS/Secret.png", "NNNN"},
        {"./$S/pics/secret.png", "NNNN"},
        // A link of the save folder to one file of the player's.
        {"$S/secret.png", "NNNN"},
        // The save folder's link to another place inside the game.
        {"$S/ingame/bg.png", "YYYY"},
        // The game's own link out, outside the save folder: the maker's choice, except where
        // the game folder is the save folder and so holds the links a bundle brings.
        {"shared/secret.png", "NYYY"},
        {"/etc/passwd", "NNNN"},
        {"../elsewhere/secret.png", "NNNN"},
    };
    const char *const spelled[] = {"", "save/", "save/", "alias/"};
    for (size_t l = 0; l < 4; ++l) {
        const Layout layout = kLayouts[l];
        CLayoutFolders folders(layout);
        const fs::path elsewhere = folders.root / "elsewhere";
        writeFile(elsewhere / "secret.png", "\x89PNG the player's own picture");
        writeFile(folders.game / "data" / "bg.png", "\x89PNG the game's picture");
        writeFile(folders.save / "own.png", "\x89PNG a picture of the session");
        fs::create_directory_symlink(elsewhere, folders.save / "pics");
        fs::create_symlink(elsewhere / "secret.png", folders.save / "secret.png");
        fs::create_directory_symlink(folders.game / "data", folders.save / "ingame");
        fs::create_directory_symlink(elsewhere, folders.game / "shared");
        const auto nameOfCase = [&](const std::string &name) {
            const size_t at = name.find("$S/");
            return at == std::string::npos ? name : name.substr(0, at) + spelled[l] + name.substr(at + 3);
        };
        for (const Case &c : cases) {
            const std::string name = nameOfCase(c.name);
            SCOPED_TRACE(std::string(nameOf(layout)) + ": " + name);
            EXPECT_EQ(mayMarkedRead(name, 2), c.verdicts[l] == 'Y');
        }
        // What an open found: the real path, in the save folder or out of both.
        const std::string own = nameOfCase("$S/own.png");
        const std::string outside = (elsewhere / "secret.png").string();
        EXPECT_TRUE(mayMarkedRead(own, 2, (folders.save / "own.png").string())) << nameOf(layout);
        EXPECT_FALSE(mayMarkedRead(own, 2, outside)) << nameOf(layout);
        EXPECT_TRUE(mayMarkedRead("data/bg.png", 2, (folders.game / "data" / "bg.png").string()));
        // The game's name opened a file out of both: only by the game's own way.
        EXPECT_EQ(mayMarkedRead("data/bg.png", 2, outside), layout != Layout::IsGame) << nameOf(layout);

        // The file layer judges the name as an open begins and then what that open found, and
        // reads from that same open. A picture of the save folder swapped for a link out
        // before the open is not opened; one swapped between the judgement of its name and
        // the open (the seam: a judge that swaps it once it has judged the name) is opened
        // and refused; the game's own open of it reads it.
        const auto swapForLinkOut = [&] {
            fs::remove(folders.save / "own.png");
            fs::create_symlink(elsewhere / "secret.png", folders.save / "own.png");
            clearPackCaches();
        };
        const auto putBack = [&] {
            fs::remove(folders.save / "own.png");
            writeFile(folders.save / "own.png", "\x89PNG a picture of the session");
            clearPackCaches();
        };
        swapForLinkOut();
        auto judge = std::make_shared<CMarkedReadJudge>(2);
        {
            IReadJudge::CScope judged(judge);
            EXPECT_TRUE(CVeltanePackFile().open(own)) << nameOf(layout);
            EXPECT_TRUE(CFile().open(own)) << nameOf(layout);
            // A scope without a judge inside it keeps the judge.
            IReadJudge::CScope unjudged(nullptr);
            EXPECT_TRUE(CVeltanePackFile().open(own)) << nameOf(layout);
            EXPECT_FALSE(CVeltanePackFile().open("data/bg.png")) << nameOf(layout);
        }
        EXPECT_EQ(judge->takeRefused(), std::vector<std::string>{own}) << nameOf(layout);
        EXPECT_FALSE(CVeltanePackFile().open(own)) << nameOf(layout);
        for (bool packed : {true, false}) {
            putBack();
            auto swapping = std::make_shared<CSwapAfterJudging>(swapForLinkOut);
            IReadJudge::CScope judged(swapping);
            std::shared_ptr<CFile> file = packed ? makeVeltanePackFile() : makeFile();
            EXPECT_TRUE(file->open(own)) << nameOf(layout) << (packed ? " packed" : " plain");
            EXPECT_EQ(swapping->swaps, 1);
            EXPECT_EQ(swapping->marked.takeRefused(), std::vector<std::string>{own});
        }
    }
}

// What a marked block may write below the save folder, in each layout, with the player's key
// and without one alike: only a free name of its kind (".dat" for a save, ".png" for a
// picture) that no file of the game's answers to under any name a loader tries, or a file
// that marked code of the same running game wrote; never over a file already there, signed
// or not (the player's own slots made before saves were signed among them), nor under the
// engine's own names. A save with no name would write the player's global files alone.
TEST(TrustDecisions, WhatAMarkedBlockMayWriteInEachLayout) {
    const platform::InstallationKey mine = keyOf(1), theirs = keyOf(77);
    CDynamicVariables &settings = CDynamicVariables::instance();
    settings.setString("ini.Boot", "start.iet");
    settings.setString("ini.SidePicture", "side");
    const std::string previousArchive = getRootPackPath();
    for (size_t column = 0; column < 4; ++column) {
        const Layout layout = kLayouts[column];
        SCOPED_TRACE(nameOf(layout));
        CLayoutFolders folders(layout);
        CSaveTrust trust(nullptr, false), keyless(nullptr, false);
        trust.useInstallationKey(&mine);
        keyless.useInstallationKey(nullptr);
        const auto container = [&](const platform::InstallationKey *key, const std::string &name) {
            std::vector<uint8_t> bytes;
            const uint8_t stream[] = {1, 2, 3};
            EXPECT_FALSE(encodeSaveContainer(SAVE_KIND_STATE, stream, sizeof stream, bytes));
            if (key) {
                EXPECT_FALSE(signSaveBytes(bytes, *key, trust.signedForName(name)));
            }
            return std::string(bytes.begin(), bytes.end());
        };
        writeFile(folders.save / "mine.dat", container(&mine, "mine.dat"));
        writeFile(folders.save / "theirs.dat", container(&theirs, "theirs.dat"));
        // The player's own slot, written before saves were signed or while the key was unusable.
        writeFile(folders.save / "unsigned.dat", container(nullptr, "unsigned.dat"));
        writeFile(folders.save / "notes.txt", "the player's notes");
        writeFile(folders.save / "shot.png", "\x89PNG....");
        fs::create_directories(folders.save / "folder.dat");
        ASSERT_EQ(mkfifo((folders.save / "pipe.dat").c_str(), 0600), 0);
        fs::create_symlink(folders.save / "theirs.dat", folders.save / "link.dat");
        // Game files that a name without their extension finds ("sub" for "sub.iet", "bg.png"
        // for "bg.jpg"), and an archive with a shipped save and a script.
        writeFile(folders.game / "sub.iet", "[stop]\n");
        writeFile(folders.game / "x.dat.iet", "[stop]\n");
        writeFile(folders.game / "bg.jpg", "\xff\xd8 the game's picture");
        const fs::path archive = folders.root / "root.pfs";
        ASSERT_FALSE(writePackArchive(archive.string(),
                                      {PackWriterEntry{"shipped.dat", "a save the game ships", ""},
                                       PackWriterEntry{"arch.iet", "[stop]\n", ""}},
                                      PackWriterOptions()));
        setRootPackPath(archive.string());
        clearPackCaches();
        struct Case {
            const char *name;
            MarkedWrite kind;
            const char *verdicts; // IsGame, Inside, LinkInside, PlayerData: Y may, N may not
        };
        const Case cases[] = {
            {"new.dat", MarkedWrite::Save, "YYYY"},
            {"slots/new.dat", MarkedWrite::Save, "YYYY"},
            {"", MarkedWrite::Save, "NNNN"},
            {"mine.dat", MarkedWrite::Save, "NNNN"},
            {"unsigned.dat", MarkedWrite::Save, "NNNN"},
            {"theirs.dat", MarkedWrite::Save, "NNNN"},
            // Where the game's names reach the save folder, the player's "mine.dat" answers
            // to it; in the player's data it is another file.
            {"MINE.DAT", MarkedWrite::Save, "NNNY"},
            {"notes.txt", MarkedWrite::Save, "NNNN"},
            {"folder.dat", MarkedWrite::Save, "NNNN"},
            {"pipe.dat", MarkedWrite::Save, "NNNN"},
            {"link.dat", MarkedWrite::Save, "NNNN"},
            {"shot.png", MarkedWrite::Save, "NNNN"},
            {"../x.dat", MarkedWrite::Save, "NNNN"},
            {".dat", MarkedWrite::Save, "NNNN"},
            {"autosave.dat", MarkedWrite::Save, "NNNN"},
            {"saveg.dat", MarkedWrite::Save, "NNNN"},
            {"SYSTEM.DAT", MarkedWrite::Save, "NNNN"},
            {"shipped.dat", MarkedWrite::Save, "NNNN"},
            // A name beside the game's NAME.iet, found first by the game's [call file=NAME].
            {"sub", MarkedWrite::Save, "NNNN"},
            {"x.dat", MarkedWrite::Save, "NYYY"},
            // What the engine looks for by itself in the game folder, whether the game has it
            // or not.
            {"main.iet", MarkedWrite::Save, "NNNN"},
            {"MAIN.IET", MarkedWrite::Save, "NNNN"},
            {"system.ini", MarkedWrite::Save, "NNNN"},
            {"tag.ini", MarkedWrite::Save, "NNNN"},
            {"macro.iet", MarkedWrite::Save, "NNNN"},
            {"rclick.iet", MarkedWrite::Save, "NNNN"},
            {"root.pfs", MarkedWrite::Save, "NNNN"},
            {"root.pfs.001", MarkedWrite::Save, "NNNN"},
            {"native.so", MarkedWrite::Save, "NNNN"},
            {"start.dat", MarkedWrite::Save, "NYYY"},
            {"_font_cache/index.dat", MarkedWrite::Save, "NYYY"},
            {"new.png", MarkedWrite::Picture, "YYYY"},
            {"NEW.PNG", MarkedWrite::Picture, "YYYY"},
            {"", MarkedWrite::Picture, "NNNN"},
            {"shot.png", MarkedWrite::Picture, "NNNN"},
            {"theirs.dat", MarkedWrite::Picture, "NNNN"},
            {"new.jpg", MarkedWrite::Picture, "NNNN"},
            {"main.iet", MarkedWrite::Picture, "NNNN"},
            {"bg.png", MarkedWrite::Picture, "NYYY"},
            {"arch.png", MarkedWrite::Picture, "NYYY"},
            {"side.png", MarkedWrite::Picture, "NYYY"},
            {"_font_cache/0.png", MarkedWrite::Picture, "NYYY"},
        };
        for (CSaveTrust *judge : {&trust, &keyless})
            for (const Case &c : cases)
                EXPECT_EQ(judge->mayMarkedWrite(c.name, c.kind, 2), c.verdicts[column] == 'Y')
                    << c.name << (c.kind == MarkedWrite::Save ? " as a save" : " as a picture")
                    << (judge == &keyless ? " without a key" : "");

        // What marked code wrote it may write again, until anyone else writes there; another
        // running game never may.
        ASSERT_TRUE(trust.mayMarkedWrite("made.dat", MarkedWrite::Save, 2));
        writeFile(folders.save / "made.dat", container(&mine, "made.dat"));
        trust.rememberMarkedWrite("made.dat");
        EXPECT_TRUE(trust.mayMarkedWrite("made.dat", MarkedWrite::Save, 2));
        EXPECT_FALSE(keyless.mayMarkedWrite("made.dat", MarkedWrite::Save, 2));
        writeFile(folders.save / "made.dat", container(&mine, "made.dat") + "the player's save since");
        EXPECT_FALSE(trust.mayMarkedWrite("made.dat", MarkedWrite::Save, 2));
        setRootPackPath(previousArchive);
        clearPackCaches();
    }
    settings.setString("ini.Boot", "");
    settings.setString("ini.SidePicture", "");
}

// The identity a game's saves are signed for: the same game keeps it however its folder is
// spelled and after it is moved or renamed together with its saves; two games never share it by
// the accident of a spelling; a folder of the player's data is named by SAVEPATH whatever
// SAVEPATH_CSIDL's non-negative value.
TEST(TrustDecisions, AGamesIdentityHoldsWhateverItsFolderIsCalled) {
    const platform::InstallationKey key = keyOf(5);
    const ::veltane::testing::TempFolder temporary;
    const fs::path root = temporary.path();
    const std::string previousGame = platform::getGameDataFolder();
    CDynamicVariables &store = CDynamicVariables::instance();
    // The identity of the game in folder (spelled as given) with saves in its folder "save".
    const auto identityOf = [&](const std::string &folder, const std::string &savePath, int32_t csidl,
                                const std::string &saveFolder) {
        platform::setGameDataFolder(folder);
        store.setString("ini.SavePath", savePath);
        store.setInt("ini.SavePathCSIDL", csidl);
        store.setString("SaveDataPath", saveFolder);
        CSaveTrust trust(nullptr, false);
        trust.useInstallationKey(&key);
        return trust.gameIdentity();
    };
    fs::create_directories(root / "dawn" / "save");
    fs::create_directories(root / "dusk" / "save");
    const std::string dawn = (root / "dawn").string();
    const std::string first = identityOf(dawn, "save", -1, dawn + "/save");
    EXPECT_FALSE(first.empty());
    fs::create_directory_symlink(root / "dawn", root / "shortcut");
    struct Spelling {
        const char *what;
        std::string folder;
    };
    const Spelling spellings[] = {
        {"a trailing /.", dawn + "/."},
        {"a trailing /", dawn + "/"},
        {"through a link", (root / "shortcut").string()},
        {"from inside as ..", dawn + "/save/.."},
    };
    for (const Spelling &s : spellings)
        EXPECT_EQ(identityOf(s.folder, "save", -1, s.folder + "/save"), first) << s.what;
    // Renamed with its saves.
    fs::rename(root / "dawn", root / "dawn-renamed");
    const std::string renamed = (root / "dawn-renamed").string();
    EXPECT_EQ(identityOf(renamed, "save", -1, renamed + "/save"), first) << "renamed";
    // Another game, whatever its folder is called, is another identity.
    const std::string dusk = (root / "dusk").string();
    EXPECT_NE(identityOf(dusk, "save", -1, dusk + "/save"), first);
    EXPECT_NE(identityOf(dusk + "/.", "save", -1, dusk + "/./save"), first);
    // Saves in the player's data: SAVEPATH, for every non-negative SAVEPATH_CSIDL, wherever the
    // game lies.
    for (int32_t csidl : {0, 5, 26})
        EXPECT_EQ(identityOf(renamed, "Dawn", csidl, (root / "data" / "Dawn").string()), "Dawn") << csidl;
    EXPECT_EQ(identityOf(dusk, "Dawn", 0, (root / "data" / "Dawn").string()), "Dawn");
    platform::setGameDataFolder(previousGame);
    store.setString("ini.SavePath", "");
    store.setInt("ini.SavePathCSIDL", -1);
    store.setString("SaveDataPath", "");
}

// The log lines of a trust module, formatted.
class CCollectedLog : public ITrustLog {
public:
    void logTrust(int, const char *format, va_list args) override {
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        lines.emplace_back(line);
    }
    bool has(const std::string &part) const {
        for (const std::string &line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// A plain file's bytes ("" for anything else).
std::string readWhole(const fs::path &path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return std::string();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A game "dawn" whose saves lie in its folder "save", and the player's data folder (where the
// installation remembers its identities), for one key.
class CIdentityFolders {
    // Made first, and removed last with everything in it.
    const ::veltane::testing::TempFolder temporary;

public:
    CIdentityFolders() : root(temporary.path()) {
        game = root / "dawn";
        save = game / "save";
        player = root / "player";
        fs::create_directories(save);
        fs::create_directories(player);
        previousGame = platform::getGameDataFolder();
        previousData = platform::setEngineDataFolder(player.string());
        platform::setGameDataFolder(game.string());
        CDynamicVariables &store = CDynamicVariables::instance();
        store.setString("ini.SavePath", "");
        store.setInt("ini.SavePathCSIDL", -1);
        store.setString("SaveDataPath", save.string());
    }
    ~CIdentityFolders() {
        platform::setGameDataFolder(previousGame);
        platform::setEngineDataFolder(previousData);
        CDynamicVariables::instance().setString("SaveDataPath", "");
    }
    CIdentityFolders(const CIdentityFolders &) = delete;
    CIdentityFolders &operator=(const CIdentityFolders &) = delete;

    // The identity a new start of the game takes, and whether the save name then is the
    // player's own.
    std::string identity(bool noSave = false, CCollectedLog *log = nullptr) {
        CSaveTrust trust(log, noSave);
        trust.useInstallationKey(&key);
        return trust.gameIdentity();
    }
    // A save container under name, signed with the key for that identity and the name's role.
    void sign(const std::string &name, const std::string &identity) const {
        std::vector<uint8_t> bytes;
        const uint8_t stream[] = {4, 5, 6};
        const uint8_t kind = saveRoleOfName(name) == SaveRole::Global   ? SAVE_KIND_GLOBAL
                             : saveRoleOfName(name) == SaveRole::System ? SAVE_KIND_SYSTEM
                                                                        : SAVE_KIND_STATE;
        ASSERT_FALSE(encodeSaveContainer(kind, stream, sizeof stream, bytes));
        ASSERT_FALSE(signSaveBytes(bytes, key, SaveSignedFor{identity, saveRoleOfName(name)}));
        writeFile(save / name, std::string(bytes.begin(), bytes.end()));
    }
    fs::path idFile() const { return save / CSaveTrust::GAME_ID_FILE; }
    fs::path record() const { return player / CGameIdentities::FILE_NAME; }

    const platform::InstallationKey key = keyOf(9);
    fs::path root, game, save, player;

private:
    std::string previousGame, previousData;
};

// Whatever stands at the identity file's name, the game keeps the identity the installation
// remembers for its save folder, and the player's save there stays the player's own: the file
// is written anew as a plain file (a link replaced, never followed; a folder that holds
// something is left, and the identity serves from memory). Under "ini.NoSave" the same identity
// serves and nothing is written.
TEST(TrustDecisions, WhateverStandsAtTheIdentityFileTheGameKeepsItsIdentity) {
    CIdentityFolders folders;
    const std::string own = folders.identity();
    ASSERT_EQ(own.rfind("game-", 0), 0u) << own;
    ASSERT_EQ(readWhole(folders.idFile()), own + "\n");
    folders.sign("saveg.dat", own);
    const fs::path theirs = folders.root / "their-id";
    const std::string theirLine = "game-00112233445566778899aabbccddeeff\n";
    writeFile(theirs, theirLine);
    enum class After { Taken, Restored, CannotBeRestored };
    struct Case {
        const char *state;
        std::function<void(const fs::path &)> make;
        After after;
    };
    const Case cases[] = {
        {"as the player's engine wrote it", [&](const fs::path &at) { writeFile(at, own + "\n"); },
         After::Taken},
        {"missing", [](const fs::path &) {}, After::Restored},
        {"empty", [](const fs::path &at) { writeFile(at, ""); }, After::Restored},
        {"another installation's", [&](const fs::path &at) { writeFile(at, theirLine); }, After::Restored},
        {"a link to another installation's", [&](const fs::path &at) { fs::create_symlink(theirs, at); },
         After::Restored},
        {"a link to the player's own line",
         [&](const fs::path &at) {
             writeFile(folders.root / "copy-of-own", own + "\n");
             fs::create_symlink(folders.root / "copy-of-own", at);
         },
         After::Restored},
        {"an empty folder", [](const fs::path &at) { fs::create_directory(at); }, After::Restored},
        {"a folder holding a file", [](const fs::path &at) { writeFile(at / "x", "x"); },
         After::CannotBeRestored},
        {"too large to be a line", [&](const fs::path &at) { writeFile(at, own + std::string(300, ' ')); },
         After::Restored},
        {"a pipe", [](const fs::path &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, After::Restored},
    };
    for (const Case &c : cases) {
        for (bool noSave : {true, false}) {
            SCOPED_TRACE(std::string(c.state) + (noSave ? ", NoSave" : ""));
            fs::remove_all(folders.idFile());
            c.make(folders.idFile());
            const fs::file_type typeBefore = fs::symlink_status(folders.idFile()).type();
            const std::string recordBefore = readWhole(folders.record());
            CCollectedLog log;
            EXPECT_EQ(folders.identity(noSave, &log), own);
            CSaveTrust trust(nullptr, noSave);
            trust.useInstallationKey(&folders.key);
            const std::string global = readWhole(folders.save / "saveg.dat");
            EXPECT_EQ(trust.originOf("saveg.dat", reinterpret_cast<const uint8_t *>(global.data()),
                                     global.size(), false),
                      SaveOrigin::Own);
            EXPECT_EQ(readWhole(theirs), theirLine) << "a link is never written through";
            EXPECT_EQ(readWhole(folders.record()), recordBefore)
                << "the folder's identity is remembered already";
            if (noSave || c.after != After::Restored) {
                EXPECT_EQ(fs::symlink_status(folders.idFile()).type(), typeBefore) << "nothing written";
                EXPECT_FALSE(log.has("書き直しました"));
                EXPECT_EQ(log.has("ゲームの識別ファイル .veltane-game-id "
                                  "を書き直せないため、この起動ではこのインストールが"
                                  "覚えている識別を使います。"),
                          !noSave && c.after == After::CannotBeRestored);
            } else {
                EXPECT_EQ(fs::symlink_status(folders.idFile()).type(), fs::file_type::regular);
                EXPECT_EQ(readWhole(folders.idFile()), own + "\n");
                EXPECT_TRUE(log.has(
                    "ゲームの識別ファイル .veltane-game-id がないか、使えないか、別のものに置き換えられていた"
                    "ため、このインストールがこのフォルダのセーブデータに使っていた識別で書き直しました。"));
            }
        }
    }
}

// Where the file does not hold the identity remembered for the folder, the identity is the one
// a save of the folder proves ("saveg.dat", "system.dat" or a slot, each for its role): the
// folder's remembered one, the file's, another this installation made, or the folder name saves
// were signed under before identities were kept. When nothing proves one: the folder's
// remembered one, else the file's, else a new one. The record's set-aside copies stand in for it
// where it does not know the folder. Whatever is taken is written to the file and remembered for
// the folder.
TEST(TrustDecisions, WhichIdentityTheFoldersOwnFilesProve) {
    enum Taken { Mine, TheFiles, Theirs, Other, Legacy, New };
    struct Case {
        const char *what;
        std::vector<Taken> remembered; // the folder's own record (Mine), then other folders' (Other)
        std::optional<Taken> inFile;   // what the identity file holds, if anything
        std::vector<std::pair<const char *, Taken>> signedFor;
        Taken expected;
        std::vector<Taken> setAside = {}; // records only in a set-aside copy of the record
    };
    const Case cases[] = {
        {"the folder's record, another installation's file, no saves", {Mine}, Theirs, {}, Mine},
        {"the folder's record, another identity of this installation's in the file, saves proving the record",
         {Mine, Other},
         Other,
         {{"saveg.dat", Mine}},
         Mine},
        {"moved with its saves: no record for the folder, the file lost, saves proving another record",
         {Other},
         std::nullopt,
         {{"system.dat", Other}},
         Other},
        {"moved with its saves and its file", {Other}, Other, {}, Other},
        {"an earlier engine's file, nothing remembered yet",
         {},
         TheFiles,
         {{"saveg.dat", TheFiles}},
         TheFiles},
        {"an earlier engine's file proving nothing, nothing remembered", {}, TheFiles, {}, TheFiles},
        {"saves from before identities were kept, proved by saveg.dat",
         {},
         std::nullopt,
         {{"saveg.dat", Legacy}},
         Legacy},
        {"saves from before identities were kept, proved by system.dat alone",
         {},
         std::nullopt,
         {{"system.dat", Legacy}},
         Legacy},
        {"the same with the folder's record lost to another identity",
         {Other},
         std::nullopt,
         {{"system.dat", Legacy}},
         Legacy},
        {"a slot proves it as the global files do", {}, std::nullopt, {{"slot.dat", Legacy}}, Legacy},
        {"moved with its slots alone: no record for the folder, the file lost, a slot proving another record",
         {Other},
         std::nullopt,
         {{"スロット 1.dat", Other}},
         Other},
        {"nothing to go by", {}, std::nullopt, {}, New},
        {"the folder's record only in a set-aside copy, the file lost, no saves",
         {},
         std::nullopt,
         {},
         Mine,
         {Mine}},
        {"the same with another installation's file", {Other}, Theirs, {}, Mine, {Mine}},
        {"moved with its saves, the file lost, the other folder's record only in a set-aside copy",
         {},
         std::nullopt,
         {{"saveg.dat", Other}},
         Other,
         {Other}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CIdentityFolders folders;
        const std::string folderPath = fs::canonical(folders.save).string();
        const auto identityOf = [](Taken taken) -> std::string {
            switch (taken) {
            case Mine:
                return "game-mine";
            case TheFiles:
                return "game-in-the-file";
            case Theirs:
                return "game-theirs";
            case Other:
                return "game-other";
            case Legacy:
                return "dawn";
            default:
                return "";
            }
        };
        for (Taken taken : c.remembered) {
            CGameIdentities record;
            ASSERT_FALSE(
                record.remember(folders.player.string(),
                                {taken == Mine ? folderPath : "/old/place/save", identityOf(taken), {}}));
        }
        std::string copy = "veltane game identities 1\n";
        for (Taken taken : c.setAside)
            copy += (taken == Mine ? folderPath : "/old/place/save") + " " + identityOf(taken) + "\n";
        if (!c.setAside.empty()) {
            writeFile(folders.player /
                          (std::string(CGameIdentities::FILE_NAME) + CGameIdentities::SET_ASIDE_SUFFIX),
                      copy);
            fs::permissions(folders.player / "game-identities.set-aside",
                            fs::perms::owner_read | fs::perms::owner_write);
        }
        if (c.inFile)
            writeFile(folders.idFile(), identityOf(*c.inFile) + "\n");
        for (const auto &[name, taken] : c.signedFor)
            folders.sign(name, identityOf(taken));
        const std::string taken = folders.identity();
        if (c.expected == New) {
            EXPECT_EQ(taken.rfind("game-", 0), 0u) << taken;
            EXPECT_EQ(taken.size(), 5u + 32u) << taken;
        } else {
            EXPECT_EQ(taken, identityOf(c.expected));
        }
        EXPECT_EQ(readWhole(folders.idFile()), taken + "\n");
        CGameIdentities after;
        ASSERT_EQ(after.read(folders.player.string()), CGameIdentities::ReadResult::Read);
        ASSERT_NE(after.find(folderPath), nullptr);
        EXPECT_EQ(after.find(folderPath)->identity, taken);
        // The next start takes it as it is.
        EXPECT_EQ(folders.identity(), taken);
    }
}

// The record of identities is the player's alone and bounded, and loses nothing for what stands
// at its name: one behind a link or open to others is read and written back private, as the log
// says; one that cannot be read whole (damaged, too large, a pipe, a folder) is reported, set
// aside as it was, and written anew with what could be read of it. The game goes by its files
// all the same, and another folder's entry that could be read is still there afterwards.
TEST(TrustDecisions, WhateverStandsAtTheRecordsNameItLosesNothing) {
    // A record of another folder's identity, and one of this folder's that its files disprove.
    const auto goodText = [](CIdentityFolders &f) {
        CGameIdentities good;
        EXPECT_FALSE(good.remember(f.root.string(), {"/elsewhere/save", "game-other", {"theirs.dat"}}));
        EXPECT_FALSE(good.remember(f.root.string(), {fs::canonical(f.save).string(), "game-stale", {}}));
        return readWhole(f.root / CGameIdentities::FILE_NAME);
    };
    struct Case {
        const char *what;
        std::function<void(CIdentityFolders &)> make;
        std::vector<std::string> logged;
        bool otherKept;
        bool setAside;
    };
    const Case cases[] = {
        {"garbage",
         [](CIdentityFolders &f) { writeFile(f.record(), std::string("\0\xff garbage\n\n", 13)); },
         {"の壊れている部分を読み飛ばしました。",
          "を使えないため(壊れています)、そのまま game-identities.set-aside として残し、"
          "読み込めた分で書き直しました。"},
         false,
         true},
        {"a link to a good record",
         [&](CIdentityFolders &f) {
             goodText(f);
             fs::create_symlink(f.root / CGameIdentities::FILE_NAME, f.record());
         },
         {"を(シンボリックリンクです)、読み込んだうえで所有者だけが読み書きできる"
          "ファイルとして書き直しました。"},
         true,
         false},
        {"others may read it",
         [&](CIdentityFolders &f) {
             writeFile(f.record(), goodText(f));
             fs::permissions(f.record(), fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
         },
         {"を(所有者以外にもアクセス権があるか、所有者が別のアカウントです)、"
          "読み込んだうえで所有者だけが読み書きできるファイルとして書き直しました。"},
         true,
         false},
        {"too large",
         [&](CIdentityFolders &f) {
             writeFile(f.record(), goodText(f) + std::string(CGameIdentities::MAX_FILE_BYTES, 'x'));
         },
         {"の壊れている部分を読み飛ばしました。",
          "を使えないため(大きすぎます)、そのまま game-identities.set-aside として残し"},
         true,
         true},
        {"a pipe",
         [](CIdentityFolders &f) { ASSERT_EQ(mkfifo(f.record().c_str(), 0600), 0); },
         {"を使えないため(通常のファイルではありません)、読み込みませんでした。",
          "を使えないため(通常のファイルではありません)、そのまま game-identities.set-aside として残し"},
         false,
         true},
        {"a folder",
         [](CIdentityFolders &f) { fs::create_directories(f.record() / "x"); },
         {"を使えないため(通常のファイルではありません)、そのまま game-identities.set-aside として残し"},
         false,
         true},
    };
    // The log's arguments are in the script's encoding.
    const int previousCode = getCharsetCode();
    setCharsetCode(CHARSET_UTF8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CIdentityFolders folders;
        folders.sign("saveg.dat", "dawn");
        c.make(folders);
        if (fs::is_regular_file(fs::symlink_status(folders.record())) &&
            std::string(c.what) != "others may read it")
            fs::permissions(folders.record(), fs::perms::owner_read | fs::perms::owner_write);
        const std::string linkedBefore = readWhole(folders.root / CGameIdentities::FILE_NAME);
        CCollectedLog log;
        EXPECT_EQ(folders.identity(false, &log), "dawn");
        for (const std::string &logged : c.logged)
            EXPECT_TRUE(
                log.has(std::string("ゲームの識別の記録 ") + folders.record().string() + " " + logged))
                << logged << "\n"
                << (log.lines.empty() ? "" : log.lines.front());
        EXPECT_FALSE(log.has("を書き込めませんでした。"));
        EXPECT_EQ(fs::exists(fs::symlink_status(folders.player / "game-identities.set-aside")), c.setAside);
        EXPECT_EQ(readWhole(folders.root / CGameIdentities::FILE_NAME), linkedBefore)
            << "a link's file is left";
        EXPECT_EQ(fs::symlink_status(folders.record()).type(), fs::file_type::regular);
        EXPECT_EQ(fs::status(folders.record()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        CGameIdentities after;
        ASSERT_EQ(after.read(folders.player.string()), CGameIdentities::ReadResult::Read);
        ASSERT_NE(after.find(fs::canonical(folders.save).string()), nullptr);
        EXPECT_EQ(after.find(fs::canonical(folders.save).string())->identity, "dawn");
        const CGameIdentities::Folder *other = after.find("/elsewhere/save");
        EXPECT_EQ(other != nullptr, c.otherKept);
        if (other) {
            EXPECT_EQ(other->identity, "game-other");
            EXPECT_EQ(other->declined, std::vector<std::string>{"theirs.dat"});
        }
    }
    setCharsetCode(previousCode);
}

// One block's account: a marked block's text work adds up over its operations and may reach
// the bound exactly; past it, the block stays over whatever comes after. The game's own blocks
// count nothing, however much.
TEST(MarkedCost, AMarkedBlockWorksUpToItsBoundsAndNoFurther) {
    constexpr uint64_t bound = CMarkedCost::kMarkedTextBytes;
    struct Step {
        bool text; // spendText, else mayMakeElements
        uint64_t amount;
        bool allowed;
    };
    struct Case {
        const char *what;
        bool marked;
        std::vector<Step> steps;
        bool overAfter;
    };
    const Case cases[] = {
        {"up to the bound in parts", true, {{true, bound - 1, true}, {true, 1, true}, {true, 0, true}}, false},
        {"one byte past it, then nothing more", true, {{true, bound, true}, {true, 1, false}, {true, 0, false}}, true},
        {"a single sum past it", true, {{true, bound + 1, false}}, true},
        {"a sum that would wrap", true, {{true, 1, true}, {true, UINT64_MAX, false}}, true},
        {"elements up to the bound", true, {{false, CMarkedCost::kMarkedArrayElements, true}}, false},
        {"elements past it end the block's text too",
         true,
         {{false, CMarkedCost::kMarkedArrayElements + 1, false}, {true, 1, false}},
         true},
        {"the game's own block", false, {{true, UINT64_MAX, true}, {true, UINT64_MAX, true}, {false, UINT64_MAX, true}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CMarkedCost cost(c.marked);
        for (const Step &step : c.steps)
            EXPECT_EQ(step.text ? cost.spendText(step.amount) : cost.mayMakeElements(step.amount), step.allowed)
                << step.amount;
        EXPECT_EQ(cost.overBound(), c.overAfter);
    }
}

} // namespace
} // namespace veltane::trust
