// A save from elsewhere whose values make single blocks costly: a huge array size, a long
// pattern in a long text, a long list, an expression that repeats a long value. After the
// player's Yes each such block either runs in time that follows the text it really has or, past
// what one marked block may cost, does not run and is logged; frames go on ending and input is
// taken between them. Nothing here is timed: on the engine without these bounds the first frame
// after the load would not end for minutes.
#include "save/UntrustedSaveSupport.h"

namespace veltane::test {
namespace {

using namespace untrusted;

const char *const kTooCostly = "1つのブロックで扱える量の上限";

TEST_F(UntrustedSave, CostlyForeignBlocksLeaveTheGameItsFrames) {
    constexpr size_t kMiB = size_t{1} << 20;
    const std::string hay(4 * kMiB, 'a');
    const std::string pattern = std::string(256 * 1024, 'a') + "b";
    const std::string list(4 * kMiB, ',');
    const std::string big(kMiB, 'x');
    std::string repeated = "$big";
    for (int i = 0; i < 40; ++i)
        repeated += "+big";
    struct Queued {
        const char *name;
        AttributeMap attributes;
        const char *refused; // what the refusal names; nullptr: the block runs
        const char *result;  // where a block that runs leaves its result
    };
    const Queued queued[] = {
        {"joined", {{"system", "implode"}, {"source", "x"}}, "[var system=implode]", nullptr},
        {"sparse", {{"system", "implode"}, {"source", "x"}, {"delimiter", ""}}, nullptr, "sparse"},
        {"at", {{"system", "find"}, {"source", "$hay"}, {"string", "$pattern"}}, nullptr, "at"},
        {"pieces", {{"system", "explode"}, {"source", "$list"}}, "[var system=explode]", nullptr},
        {"split",
         {{"system", "explode"}, {"source", "$hay"}, {"delimiter", "$pattern"}},
         nullptr,
         "split.size"},
        {"repeated", {{"data", repeated}}, "[var] の属性 data の式", nullptr},
    };
    std::vector<CScriptBlock> blocks;
    for (const Queued &q : queued) {
        blocks.push_back(block("var", q.attributes));
        blocks.back().attributes["name"] = q.name;
    }
    // Saved as running, with the costly blocks waiting in the queue.
    saveButtonGameWithQueue(folders, blocks, [&](CVeltane &game) {
        CVeltaneVariables &variables = *game.variables;
        variables.setString("x.size", "200000000");
        variables.setString("x.0", "a");
        variables.setString("hay", hay);
        variables.setString("pattern", pattern);
        variables.setString("list", list);
        variables.setString("big", big);
        for (const Queued &q : queued)
            variables.setString(q.name, "before");
    });
    ASSERT_LT(folders.readSave("slot.dat").size(), 64 * 1024u) << "the values are cheap to carry";

    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    // The frame's budget of marked work reads a clock the test steps: every reading moves it on
    // by the whole budget, so that each marked block spends all of it and each frame runs one,
    // whatever the machine's speed.
    uint32_t clock = 5000;
    player.veltane().markedBudget.setClockForTests(
        [&clock] { return clock += trust::CMarkedBudget::kFrameBudgetMs; });
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    player.inputSampler().cursorX = 150;
    player.inputSampler().cursorY = 150;
    player.runFrame(); // the load ends its frame
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    const std::deque<CScriptBlock> &queue = player.veltane().caret.queue;
    ASSERT_EQ(queue.size(), std::size(queued));

    // Each frame runs one marked block and no other: the one at the front of the queue, refused
    // and logged or with its result in place; or, in the frame the button goes down, the
    // reaction of the button (which came with the save, marked), while the queue waits. So a
    // click is taken while blocks still wait, and the game's own line comes after the last.
    const struct {
        const char *runs; // the queued block's name; nullptr: the button's reaction
        std::set<int> keysDown;
    } frames[] = {{"joined", {}}, {"sparse", {}}, {"at", {}},      {nullptr, {KEY_LEFT_BUTTON}},
                  {"pieces", {}}, {"split", {}},  {"repeated", {}}};
    std::vector<std::string> log;
    size_t waiting = std::size(queued);
    for (const auto &f : frames) {
        SCOPED_TRACE(f.runs ? f.runs : "the click");
        const Queued *q = nullptr;
        for (const Queued &candidate : queued)
            if (f.runs && std::string(f.runs) == candidate.name)
                q = &candidate;
        if (q) {
            ASSERT_EQ(queue.front().attributes.at("name"), q->name);
            --waiting;
        }
        player.runFrame(f.keysDown);
        EXPECT_EQ(queue.size(), waiting);
        const std::vector<std::string> lines = player.takeLogLines();
        log.insert(log.end(), lines.begin(), lines.end());
        if (!q) {
            EXPECT_EQ(player.getString("clicked"), "1");
        } else if (q->refused) {
            EXPECT_TRUE(contains(lines, refusal(q->refused) + " は、"));
            EXPECT_EQ(player.getString(q->name), "before");
        } else {
            EXPECT_FALSE(contains(lines, kTooCostly));
            EXPECT_NE(player.veltane().variables->find(q->result), nullptr);
            EXPECT_NE(player.getString(q->result), "before");
        }
        if (waiting > 0) {
            EXPECT_NE(player.getString("done"), "1");
        }
    }
    for (int frame = 0; frame < 3 && player.getString("done") != "1"; ++frame)
        player.runFrame();
    EXPECT_EQ(player.getString("done"), "1") << "the game's own line after the queue";
    EXPECT_TRUE(contains(log, kTooCostly));
    EXPECT_EQ(player.getString("sparse"), "a") << "only the element that exists";
    EXPECT_EQ(player.getString("at"), "-1");
    EXPECT_EQ(player.veltane().variables->find("pieces.size"), nullptr);
    EXPECT_EQ(player.getString("split.size"), "2");
    EXPECT_TRUE(player.getString("split.0") == hay.substr(0, hay.size() - (pattern.size() - 1)));
}

} // namespace
} // namespace veltane::test
