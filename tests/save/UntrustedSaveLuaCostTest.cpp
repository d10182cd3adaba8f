// A save from elsewhere whose values make the game's own Lua costly inside Lua's library, where
// no count of instructions reaches: a textbook trim of a text with a long run of spaces, a
// search with a pattern that backtracks, a repetition of gigabytes. After the player's Yes each
// call stops within the marked budget, or where marked Lua would keep more memory than a foreign
// session may, and is logged; frames go on ending, a click is taken between them, and the
// player's own save is written. Nothing here is timed: on the engine without these bounds the
// first frame after the load would not end for minutes.
#include "save/UntrustedSaveSupport.h"

#include "trust/MarkedSpending.h"

namespace veltane::test {
namespace {

using namespace untrusted;

const char *const kMarkedSpent =
    "別の環境のセーブデータのために動くLuaの実行時間が上限の 100 ミリ秒を超えたため、中断しました。";
const char *const kMemoryRefused =
    "別の環境のセーブデータのために動くLuaのメモリが上限の 256 MiB を超えるため、確保を断りました。";

// The game's own helpers, as games write them.
const char *const kGameLua = "function trim(e, a) trimmed = a.s:gsub('^%s*(.-)%s*$', '%1') end\n"
                             "function search(e, a) found = string.find(a.text, a.pat) end\n"
                             "function repeated(e, a) made = string.rep(a.s, tonumber(a.n)) end\n";

TEST_F(UntrustedSave, CostlyLibraryCallsForAForeignSaveStopWithinItsBounds) {
    const std::string spaced = "a" + std::string(60000, ' ') + "a";
    std::string pattern;
    for (int i = 0; i < 28; ++i)
        pattern += "a?";
    pattern += std::string(28, 'a');
    struct Queued {
        const char *what;
        AttributeMap attributes;
    };
    const Queued queued[] = {
        {"the trim", {{"function", "trim"}, {"s", spaced}}},
        {"the search", {{"function", "search"}, {"text", std::string(28, 'a')}, {"pat", pattern}}},
        {"the repetition", {{"function", "repeated"}, {"s", "ab"}, {"n", "268435456"}}},
    };
    // Key B's reaction, which the save brings too, repeats again: the player presses the key
    // once the session keeps all but a little of the memory it may.
    constexpr int kKey = 66;
    // Saved as running, with the calls waiting in the queue.
    std::vector<CScriptBlock> calls;
    for (const Queued &q : queued)
        calls.push_back(block("calllua", q.attributes));
    saveButtonGameWithQueue(
        folders, calls,
        [&](CVeltane &game) {
            game.pushHandlers[kKey] = block("setonpush", {{"key", std::to_string(kKey)},
                                                          {"handler", "calllua"},
                                                          {"function", "repeated"},
                                                          {"s", "ab"},
                                                          {"n", "268435456"}});
        },
        HarnessLua::Real);

    becomeAnotherInstallation();
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    ASSERT_FALSE(player.luaHost().runString(kGameLua));
    player.inputSampler().cursorX = 150;
    player.inputSampler().cursorY = 150;
    player.runFrame(); // the load ends its frame
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    const std::deque<CScriptBlock> &queue = player.veltane().caret.queue;
    ASSERT_EQ(queue.size(), std::size(queued));

    const uint32_t firstFrame = player.veltane().frameCounter;
    int frames = 0;
    {
        const ::veltane::testing::Watchdog watchdog("a foreign save's costly library calls",
                                                    std::chrono::seconds(60));
        // Each frame runs one of the calls at least, and a click between them is taken.
        for (; frames < 20 && !queue.empty(); ++frames) {
            const size_t before = queue.size();
            player.runFrame();
            EXPECT_LT(queue.size(), before) << "frame " << frames;
        }
        player.press(KEY_LEFT_BUTTON);
        EXPECT_EQ(player.getString("clicked"), "1");
        for (; frames < 40 && player.getString("done") != "1"; ++frames)
            player.runFrame();
        // The game's own code collects what the calls left; then the pictures of the session
        // keep all of its memory but 1 MiB.
        ASSERT_FALSE(player.luaHost().runString("collectgarbage()"));
        trust::CMarkedSpending &spending = *player.veltane().markedSpending;
        ASSERT_TRUE(spending.keep(trust::KeptKind::Pictures, trust::CMarkedSpending::kSessionBytes -
                                                                 spending.keptInAll() -
                                                                 trust::CMarkedSpending::kMiB));
        player.press(kKey);
        frames += 2;
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(player.getString("done"), "1") << "the game's own line after the queue";
    EXPECT_EQ(player.veltane().frameCounter, firstFrame + static_cast<uint32_t>(frames) + 2);

    const std::vector<std::string> log = player.takeLogLines();
    const auto count = [&](const std::string &text) {
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string &line) { return line.find(text) != std::string::npos; });
    };
    // The queued repetition meets the time bound first where building its text is slow (as
    // under the sanitizers), the memory bound first where it is fast; the key's, with little
    // memory left, the memory bound.
    const auto spent = count(kMarkedSpent);
    const auto refused = count(kMemoryRefused);
    EXPECT_GE(spent, 2) << "the trim and the search";
    EXPECT_GE(refused, 1) << "the key's repetition";
    EXPECT_EQ(spent + refused, 4) << "each call stopped once";
    EXPECT_EQ(count("not enough memory"), refused);
    lua_State *L = player.luaHost().getState();
    for (const char *global : {"trimmed", "found", "made"}) {
        lua_getglobal(L, global);
        EXPECT_TRUE(lua_isnil(L, -1)) << global << " was never set";
        lua_pop(L, 1);
    }

    // The player's own save is written, and is the player's own.
    player.dispatchText("[save file=own.dat]");
    EXPECT_FALSE(contains(player.takeLogLines(), "[save"));
    CVeltaneHarness later(folders, 2, HarnessLua::Real);
    ASSERT_FALSE(later.boot("[load file=own.dat]\n", "start.iet"));
    later.runFrame();
    EXPECT_EQ(later.getString("done"), "1");
    EXPECT_FALSE(later.saves().lastRestoreForeign);
}

} // namespace
} // namespace veltane::test
