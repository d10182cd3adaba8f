// A save folder that a bundle of shared saves filled can hold links to the player's folders: a
// foreign save's marked reads follow none of them out of the game, while it still shows the
// game's pictures and those it wrote itself.
#include <chrono>
#include <thread>

#include "display/LayerTagsTestSupport.h"
#include "display/SurfaceManager.h"
#include "save/UntrustedSaveSupport.h"

namespace veltane::test {
namespace {

using namespace untrusted;

// The game's Lua that a foreign save's blocks call: it reads texts and asks for pictures by
// the names it is given, and keeps what it got.
const char *const kGameLua = "peeks = {}\n"
                             "function peek(e, args)\n"
                             "  peeks[#peeks + 1] = tostring(e:file(args.text))\n"
                             "  e:bindSurfaceAsync(args.picture)\n"
                             "end\n";

// In each layout of the save folder (a folder in the game, a link to a folder the player
// syncs), the player's folder outside the game holds a picture and a diary, and the bundle
// that brought the foreign save left links in the save folder: "pics" to that folder and
// "face.png" to its picture. The foreign save's marked blocks and the game's Lua
// they call read none of them (nothing of that folder is even opened), whether they name the
// way through the link or leave the extension for the loader to add, on the main thread or
// the image loader's; its restored avoid picture names one too and is dropped. Its lysave of
// what it tried to show writes nothing. Its reads of the game's own picture and text, of a
// picture behind the game's own link out of the game folder, and of the picture its own lysave
// wrote in the session still work.
TEST_F(UntrustedSave, LinksInTheSaveFolderLeadAForeignSaveNowhereOutsideTheGame) {
    const std::string secretPng = pngBytes(4, 4, 1, 0xFF00FF00u);
    const std::string gamePng = pngBytes(6, 6, 1, 0xFF3366CCu);
    for (bool syncedSaveFolder : {false, true}) {
        SCOPED_TRACE(syncedSaveFolder ? "the save folder is a link to a synced folder"
                                      : "a save folder in the game");
        CHarnessFolders game;
        COutside outside, synced, art;
        if (syncedSaveFolder) {
            fs::remove_all(game.save);
            fs::create_directory_symlink(synced.folder, game.save);
        }
        writeFile(outside.folder + "/secret.png", secretPng);
        writeFile(outside.folder + "/secret.txt", "the player's diary");
        // The game's own link out of its folder, outside the save folder: the maker's choice.
        writeFile(art.folder + "/art.png", gamePng);
        fs::create_directory_symlink(art.folder, game.game + "/shared");
        const std::string playerData = game.playerData;
        game.playerData = game.game + "/another-player";
        {
            CVeltaneHarness other(game);
            other.writeFile("data/bg.png", gamePng);
            ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            std::deque<CScriptBlock> &queue = other.veltane().caret.queue;
            // Through the bundle's links.
            queue.push_back(block("lyc", {{"id", "stolen"}, {"file", "save/pics/secret.png"}}));
            queue.push_back(block("lysave", {{"id", "stolen"}, {"file", "stolen"}}));
            queue.push_back(block("lyc", {{"id", "face"}, {"file", "save/face"}}));
            queue.push_back(block("lysave", {{"id", "face"}, {"file", "face-copy"}}));
            queue.push_back(
                block("calllua",
                      {{"function", "peek"}, {"text", "save/pics/secret.txt"}, {"picture", "save/face"}}));
            // The game's and its own.
            queue.push_back(block("lyc", {{"id", "bg"}, {"file", "data/bg.png"}}));
            queue.push_back(block("lysave", {{"id", "bg"}, {"file", "made"}}));
            queue.push_back(block("lyc", {{"id", "again"}, {"file", "save/made.png"}}));
            queue.push_back(block("lyc", {{"id", "shared"}, {"file", "shared/art.png"}}));
            queue.push_back(block(
                "calllua", {{"function", "peek"}, {"text", "data/notes.txt"}, {"picture", "data/bg.png"}}));
            other.veltane().avoidImage = "save/pics/secret.png";
            other.dispatchText("[save file=slot.dat]");
        }
        game.playerData = playerData;
        fs::create_directory_symlink(outside.folder, game.save + "/pics");
        fs::create_symlink(outside.folder + "/secret.png", game.save + "/face.png");

        CVeltaneHarness player(game, 2, HarnessLua::Real);
        player.writeFile("data/bg.png", gamePng);
        player.writeFile("data/notes.txt", "the game's notes");
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
        ASSERT_FALSE(player.luaHost().runString(kGameLua));
        lua_State *L = player.luaHost().getState();
        const auto peeked = [L](int n) {
            lua_getglobal(L, "peeks");
            lua_rawgeti(L, -1, n);
            const std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 2);
            return text;
        };
        const std::shared_ptr<CSurfaceManager> &surfaces = player.veltane().stage->getSurfaceManager();
        // The image loader waits while the load runs, so that the picture the game's Lua asks for
        // marked is seen to reach its queue.
        surfaces->stopLoader();
        COpenWatch watch(outside.folder);
        player.dispatchText("[load file=slot.dat]");
        ASSERT_TRUE(player.saves().lastRestoreForeign);
        for (int frame = 0; frame < 20 && player.getString("after") != "1"; ++frame)
            player.runFrame();
        EXPECT_EQ(player.getString("after"), "1");
        EXPECT_TRUE(surfaces->isQueued("save/face"));
        // Then it takes the asked pictures in turn: once it has bound a picture of the game's
        // asked after them, it has taken every one before.
        player.writeFile("data/late.png", gamePng);
        surfaces->requestSurface("data/late.png", CSurfaceManager::LOAD_QUEUED);
        surfaces->startLoader();
        for (int wait = 0; wait < 60000 && surfaces->getBoundSurfaces().count("data/late.png") == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(surfaces->getBoundSurfaces().count("data/late.png"), 1u) << "the image loader never ran";
        EXPECT_FALSE(surfaces->isQueued("save/face"));

        EXPECT_EQ(watch.opened(), std::set<std::string>());
        EXPECT_EQ(peeked(1), "nil");
        EXPECT_EQ(player.veltane().findLayer("stolen"), nullptr);
        EXPECT_EQ(player.veltane().findLayer("face"), nullptr);
        EXPECT_EQ(surfaces->getBoundSurfaces().count("save/face"), 0u);
        EXPECT_FALSE(game.hasSave("stolen.png"));
        EXPECT_FALSE(game.hasSave("face-copy.png"));
        EXPECT_EQ(player.veltane().avoidImage, "");
        const std::vector<std::string> log = player.takeLogLines();
        std::string lines;
        for (const std::string &line : log)
            lines += line + "\n";
        EXPECT_TRUE(contains(log, refusal("[lyc file=\"save/pics/secret.png\" id=\"stolen\"]"))) << lines;
        EXPECT_TRUE(contains(log, refusal("e:file"))) << lines;
        EXPECT_TRUE(
            contains(log, "別の環境のセーブデータにある save/face.png は、ゲームの外のファイルを指すため"))
            << lines;
        EXPECT_TRUE(contains(log, "別の環境のセーブデータにある avoid file=save/pics/secret.png は"))
            << lines;

        // What a friend's save may read.
        EXPECT_EQ(peeked(2), "the game's notes");
        EXPECT_EQ(surfaces->getBoundSurfaces().count("data/bg.png"), 1u);
        for (const char *id : {"bg", "again", "shared"})
            EXPECT_NE(player.veltane().findLayer(id), nullptr) << id;
        const std::shared_ptr<CSurface> made = readPngFile(game.save + "/made.png");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->getWidth(), 6);
        EXPECT_FALSE(contains(log, refusal("[lyc file=\"save/made.png\"")));
        EXPECT_FALSE(contains(log, "shared/art.png"));
    }
}

// Marked Lua queues a picture for the image loader, whose thread opens it after the call has
// returned: a name the loader tries there that leads out of the game through a link in the save
// folder is not opened, and that refusal is logged at the next frame as one on the main thread is.
TEST_F(UntrustedSave, AReadRefusedOnTheImageLoadersThreadIsLogged) {
    CHarnessFolders game;
    COutside outside;
    writeFile(outside.folder + "/secret.png", pngBytes(4, 4, 1, 0xFF00FF00u));
    const std::string playerData = game.playerData;
    game.playerData = game.game + "/another-player";
    {
        CVeltaneHarness other(game);
        ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        other.veltane().caret.queue.push_back(
            block("calllua", {{"function", "ask"}, {"picture", "save/face"}}));
        other.dispatchText("[save file=slot.dat]");
    }
    game.playerData = playerData;
    fs::create_symlink(outside.folder + "/secret.png", game.save + "/face.png");

    CVeltaneHarness player(game, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
    ASSERT_FALSE(player.luaHost().runString("function ask(e, args) e:bindSurfaceAsync(args.picture) end\n"));
    const std::shared_ptr<CSurfaceManager> &surfaces = player.veltane().stage->getSurfaceManager();
    COpenWatch watch(outside.folder);
    player.dispatchText("[load file=slot.dat]");
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    for (int frame = 0; frame < 20 && player.getString("after") != "1"; ++frame)
        player.runFrame();
    for (int wait = 0; wait < 2000 && surfaces->isLoading(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(contains(player.takeLogLines(), "save/face.png")) << "not refused on the main thread";
    player.runFrame();
    EXPECT_EQ(watch.opened(), std::set<std::string>());
    EXPECT_EQ(surfaces->getBoundSurfaces().count("save/face"), 0u);
    EXPECT_TRUE(contains(player.takeLogLines(),
                         "別の環境のセーブデータにある save/face.png は、ゲームの外のファイルを指すため"));
}

} // namespace
} // namespace veltane::test
