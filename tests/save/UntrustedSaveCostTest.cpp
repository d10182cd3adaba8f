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
    };
    const Queued queued[] = {
        {"joined", {{"system", "implode"}, {"source", "x"}}, "[var system=implode]"},
        {"sparse", {{"system", "implode"}, {"source", "x"}, {"delimiter", ""}}, nullptr},
        {"at", {{"system", "find"}, {"source", "$hay"}, {"string", "$pattern"}}, nullptr},
        {"pieces", {{"system", "explode"}, {"source", "$list"}}, "[var system=explode]"},
        {"split", {{"system", "explode"}, {"source", "$hay"}, {"delimiter", "$pattern"}}, nullptr},
        {"repeated", {{"data", repeated}}, "[var] の属性 data の式"},
    };
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot(kButtonGame));
        other.runFrame();
        ASSERT_EQ(other.status(), CVeltane::STATUS_STOP);
        CVeltaneVariables &variables = *other.veltane().variables;
        variables.setString("x.size", "200000000");
        variables.setString("x.0", "a");
        variables.setString("hay", hay);
        variables.setString("pattern", pattern);
        variables.setString("list", list);
        variables.setString("big", big);
        for (const Queued &q : queued)
            variables.setString(q.name, "before");
        // Saved as running, with the costly blocks waiting in the queue.
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        for (const Queued &q : queued) {
            CScriptBlock made = block("var", q.attributes);
            made.attributes["name"] = q.name;
            other.veltane().caret.queue.push_back(made);
        }
        other.dispatchText("[save file=slot.dat]");
    }
    ASSERT_LT(folders.readSave("slot.dat").size(), 64 * 1024u) << "the values are cheap to carry";

    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    player.inputSampler().cursorX = 150;
    player.inputSampler().cursorY = 150;
    player.runFrame(); // the load ends its frame
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    const std::deque<CScriptBlock> &queue = player.veltane().caret.queue;
    ASSERT_EQ(queue.size(), std::size(queued));

    // The game draws three frames: each runs one costly block at least, and a click between
    // them is taken.
    for (int frame = 0; frame < 3; ++frame) {
        const size_t before = queue.size();
        player.runFrame();
        EXPECT_TRUE(queue.empty() || queue.size() < before) << "frame " << frame;
    }
    player.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(player.getString("clicked"), "1");

    for (int frame = 0; frame < 20 && player.getString("done") != "1"; ++frame)
        player.runFrame();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(player.getString("done"), "1") << "the game's own line after the queue";

    const std::vector<std::string> log = player.takeLogLines();
    for (const Queued &q : queued) {
        SCOPED_TRACE(q.name);
        if (q.refused) {
            EXPECT_TRUE(contains(log, refusal(q.refused) + " は、"));
            EXPECT_EQ(player.getString(q.name), "before");
        }
    }
    EXPECT_TRUE(contains(log, kTooCostly));
    EXPECT_EQ(player.getString("sparse"), "a") << "only the element that exists";
    EXPECT_EQ(player.getString("at"), "-1");
    EXPECT_EQ(player.veltane().variables->find("pieces.size"), nullptr);
    EXPECT_EQ(player.getString("split.size"), "2");
    EXPECT_TRUE(player.getString("split.0") == hay.substr(0, hay.size() - (pattern.size() - 1)));
}

} // namespace
} // namespace veltane::test
