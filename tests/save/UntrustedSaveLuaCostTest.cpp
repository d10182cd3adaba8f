// A save from elsewhere whose values make the game's own Lua costly inside Lua's library, where
// no count of instructions reaches: a textbook trim of a text with a long run of spaces, a
// search with a pattern that backtracks, a repetition of gigabytes. After the player's Yes each
// call stops within the marked budget, or where marked Lua would keep more memory than a foreign
// session may, and is logged; frames go on ending, a click is taken between them, and the
// player's own save is written. Nothing here is timed: on the engine without these bounds the
// first frame after the load would not end for minutes.
#include "save/UntrustedSaveSupport.h"

#include "platform/Clock.h"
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

// The budget keeps watching after it stopped a call while the foreign session's account was
// full: its error is made whatever the session keeps, and the calls that follow are stopped
// within the budget, inside Lua's library too. The game's own helpers: a wait that fills what is
// left of the account, from large to small, before it spins (what a session may do with its
// pictures and variables), and a search that backtracks over a text the game made, which the
// save's key reaction calls. On the engine whose budget one refusal switched off, the search
// runs to its end (15 s and more on a text of 40,000 bytes in a Release build).
TEST_F(UntrustedSave, TheBudgetStopsMarkedCallsAfterItFiredWhileTheAccountWasFull) {
    const char *const kHelpers = "text = ('a'):rep(10000) searched = false\n"
                                 "function spin(e)\n"
                                 "  local chars, kept, n, size = {}, {}, 0, 2^16\n"
                                 "  for i = 1, 90 do chars[i] = string.char(32 + i) kept[i] = false end\n"
                                 "  while size >= 2 and n < 90 do\n"
                                 "    local ok, s = pcall(string.rep, chars[n + 1], size)\n"
                                 "    if ok then n = n + 1 kept[n] = s else size = size / 2 end\n"
                                 "  end\n"
                                 "  while true do end\n"
                                 "end\n"
                                 "function search(e) string.find(text, '.-b') searched = true end\n";
    constexpr int kKey = 66;
    saveButtonGameWithQueue(
        folders, {block("calllua", {{"function", "spin"}})},
        [&](CVeltane &game) {
            game.pushHandlers[kKey] = block(
                "setonpush", {{"key", std::to_string(kKey)}, {"handler", "calllua"}, {"function", "search"}});
        },
        HarnessLua::Real);

    becomeAnotherInstallation();
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    ASSERT_FALSE(player.luaHost().runString(kHelpers));
    player.runFrame(); // the load ends its frame
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    // The session keeps all of its memory but 64 KiB in pictures.
    trust::CMarkedSpending &spending = *player.veltane().markedSpending;
    ASSERT_TRUE(spending.keep(trust::KeptKind::Pictures,
                              trust::CMarkedSpending::kSessionBytes - spending.keptInAll() - (64 << 10)));
    player.takeLogLines();

    const ::veltane::testing::Watchdog watchdog("a search after the budget fired with the account full",
                                                std::chrono::seconds(120));
    player.runFrame();
    EXPECT_TRUE(player.veltane().caret.queue.empty());
    EXPECT_LT(trust::CMarkedSpending::kSessionBytes - spending.keptInAll(), 256u)
        << "the spin left no room for the budget's message";
    std::vector<std::string> log = player.takeLogLines();
    EXPECT_TRUE(contains(log, kMarkedSpent)) << "the spin";
    EXPECT_FALSE(contains(log, "not enough memory"));
    // What the spin kept goes, and the reaction searches.
    ASSERT_FALSE(player.luaHost().runString("collectgarbage()"));
    player.press(kKey);
    log = player.takeLogLines();
    EXPECT_TRUE(contains(log, kMarkedSpent)) << "the search";
    lua_State *L = player.luaHost().getState();
    lua_getglobal(L, "searched");
    EXPECT_FALSE(lua_toboolean(L, -1)) << "the search ran to its end";
    lua_pop(L, 1);
}

// Work of a foreign save's Lua that no count of instructions sees, each in a call of the game's
// own helpers, which a foreign save's values drive: a full collection of the game's memory again
// and again (by "collect" and by a large "step"), the compiling of a chain that the code
// generator walks again at each link (a game that runs text a save brought, which the makers'
// rules forbid), and a search whose pattern fails at once at each of the text's starts. Each is
// counted, and stopped by the marked budget. The clock moves on with each reading, so what stops
// a call is how often the budget looks, not how fast this machine runs: the engine that counted
// none of it let each call run to its end.
TEST_F(UntrustedSave, WorkOfTheCollectorTheCompilerAndTheMatcherForAForeignSaveIsCounted) {
    const char *const kHelpers = "bigText = ('a'):rep(2^22) done = {}\n"
                                 "function collect(e, a)\n"
                                 "  for i = 1, tonumber(a.n) do collectgarbage(a.how, tonumber(a.size)) end\n"
                                 "  done[a.how] = true\n"
                                 "end\n"
                                 "function compile(e, a) done.compile = loadstring(a.code) end\n"
                                 "function search(e) done.search = string.find(bigText, '$') end\n";
    std::string chain = "return a";
    for (int i = 0; i < 4000; ++i)
        chain += " or a";
    const struct {
        const char *what;
        const char *done; // the helper's entry in done once it ran to its end
        AttributeMap attributes;
    } queued[] = {
        {"full collections", "collect", {{"function", "collect"}, {"how", "collect"}, {"n", "1000"}}},
        {"large steps",
         "step",
         {{"function", "collect"}, {"how", "step"}, {"size", "1048576"}, {"n", "1000"}}},
        {"a long chain compiled", "compile", {{"function", "compile"}, {"code", chain}}},
        {"a pattern that fails at each start", "search", {{"function", "search"}}},
    };
    std::vector<CScriptBlock> calls;
    for (const auto &q : queued)
        calls.push_back(block("calllua", q.attributes));
    saveButtonGameWithQueue(folders, calls, nullptr, HarnessLua::Real);

    becomeAnotherInstallation();
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    ASSERT_FALSE(player.luaHost().runString(kHelpers));
    player.runFrame(); // the load ends its frame
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    player.takeLogLines();

    const std::deque<CScriptBlock> &queue = player.veltane().caret.queue;
    {
        const ::veltane::testing::Watchdog watchdog("uncounted work for a foreign save",
                                                    std::chrono::seconds(120));
        platform::setTestTimeStepMs(4);
        for (int frames = 0; frames < 10 && !queue.empty(); ++frames)
            player.runFrame();
        platform::setTestTimeStepMs(0);
    }
    EXPECT_TRUE(queue.empty());
    const std::vector<std::string> log = player.takeLogLines();
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const std::string &line) { return line.find(kMarkedSpent) != std::string::npos; }),
        static_cast<std::ptrdiff_t>(std::size(queued)));
    lua_State *L = player.luaHost().getState();
    lua_getglobal(L, "done");
    for (const auto &q : queued) {
        lua_getfield(L, -1, q.done);
        EXPECT_TRUE(lua_isnil(L, -1)) << q.what << " ran to its end";
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

} // namespace
} // namespace veltane::test
