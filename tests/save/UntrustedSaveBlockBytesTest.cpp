// A save from elsewhere, small on disk, that would hold the engine through the bytes it unpacks
// into: a block whose literal attribute is tens of MiB, an operation whose input or output
// passes what one block may work through, a stream that inflates past what a foreign save may.
// After the player's Yes each is refused and logged before the work is done, the game draws its
// next frames and takes a click, and the same content of the player's own is taken.
#include "save/UntrustedSaveSupport.h"
#include "trust/MarkedSpending.h"

namespace veltane::test {
namespace {

using namespace untrusted;

constexpr size_t kMiB = size_t{1} << 20;
const char *const kTooCostly = "1つのブロックで扱える量の上限";
const char *const kInflatesTooFar = ": 別の環境のセーブデータは、展開すると上限の ";

// The button game of the other installation, saved as running with blocks waiting in its queue:
// the player's engine (another installation) loads it after the Yes, and the blocks run marked.
// The player's cursor rests on the button.
void saveWithQueuedBlocks(CHarnessFolders &folders, const std::vector<CScriptBlock> &queued,
                          const std::function<void(CVeltane &)> &prepare = nullptr) {
    CVeltaneHarness other(folders);
    ASSERT_FALSE(other.boot(kButtonGame));
    other.runFrame();
    ASSERT_EQ(other.status(), CVeltane::STATUS_STOP);
    if (prepare)
        prepare(other.veltane());
    other.veltane().caret.status = CVeltane::STATUS_RUN;
    for (const CScriptBlock &made : queued)
        other.veltane().caret.queue.push_back(made);
    other.dispatchText("[save file=slot.dat]");
}

void loadAsThePlayer(CVeltaneHarness &player) {
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    player.inputSampler().cursorX = 150;
    player.inputSampler().cursorY = 150;
    player.runFrame(); // the load ends its frame
    ASSERT_TRUE(player.saves().lastRestoreForeign);
}

// Three frames drawn and a click taken between them, then the queue run out to the game's own
// line after it.
void drawsFramesAndTakesAClick(CVeltaneHarness &player) {
    for (int frame = 0; frame < 3; ++frame)
        player.runFrame();
    player.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(player.getString("clicked"), "1");
    for (int frame = 0; frame < 20 && player.getString("done") != "1"; ++frame)
        player.runFrame();
    EXPECT_EQ(player.getString("done"), "1") << "the game's own line after the queue";
}

TEST_F(UntrustedSave, ABlockThatWouldWorkThroughTensOfMiBIsRefusedBeforeTheWork) {
    const veltane::testing::Watchdog watchdog("the foreign blocks' work", std::chrono::seconds(600));
    // Past what one block may work through by its attribute alone, within what a foreign save
    // may inflate to.
    constexpr size_t literal = 24 * kMiB;
    std::string references;
    while (references.size() < literal)
        references += "&#12354;";
    std::string sixMiBOfDawn;
    while (sixMiBOfDawn.size() < 6 * kMiB)
        sixMiBOfDawn += "あ";
    struct Case {
        const char *what;
        AttributeMap attributes; // of a var block whose result goes to "out"
        const char *refused;     // what the refusal names
        // Variables the other game had when it saved.
        std::function<void(CVeltane &)> prepare;
    };
    const Case cases[] = {
        {"convert_encoding of a literal",
         {{"system", "convert_encoding"}, {"to", "sjis"}, {"source", std::string(literal, 'a')}},
         "[var] の属性 source",
         nullptr},
        {"url_encode of a literal",
         {{"system", "url_encode"}, {"source", std::string(literal, '%')}},
         "[var] の属性 source",
         nullptr},
        {"base64_encode of a literal",
         {{"system", "base64_encode"}, {"source", std::string(literal, 'b')}},
         "[var] の属性 source",
         nullptr},
        {"character_reference_to_utf8 of a literal",
         {{"system", "character_reference_to_utf8"}, {"source", references}},
         "[var] の属性 source",
         nullptr},
        // 6 MiB carried and read, three times as much made.
        {"url_encode whose output passes the bound",
         {{"system", "url_encode"}, {"source", sixMiBOfDawn}},
         "[var system=url_encode]",
         nullptr},
        // 5 bytes carried, 10 MiB once worked out, read again by the conversion.
        {"convert_encoding of a long value named by an expression",
         {{"system", "convert_encoding"}, {"to", "utf8"}, {"from", "sjis"}, {"source", "$big"}},
         "[var system=convert_encoding]",
         [](CVeltane &v) { v.variables->setString("big", std::string(10 * kMiB, 'c')); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CScriptBlock queued = block("var", c.attributes);
        queued.attributes["name"] = "out";
        CHarnessFolders caseFolders;
        saveWithQueuedBlocks(caseFolders, {queued}, c.prepare);
        ASSERT_LT(caseFolders.readSave("slot.dat").size(), 128 * 1024u) << "cheap to carry";

        caseFolders.playerData = caseFolders.game + "/another-player";
        CVeltaneHarness player(caseFolders);
        loadAsThePlayer(player);
        drawsFramesAndTakesAClick(player);
        const std::vector<std::string> log = player.takeLogLines();
        EXPECT_TRUE(contains(log, refusal(c.refused) + " は、" + kTooCostly));
        EXPECT_EQ(player.veltane().variables->find("out"), nullptr) << "nothing was made";
    }
}

TEST_F(UntrustedSave, AForeignSaveThatInflatesPastItsBoundIsRefusedAndThePlayersOwnLoads) {
    const veltane::testing::Watchdog watchdog("the inflating save", std::chrono::seconds(600));
    const std::string big(trust::CMarkedSpending::kForeignSaveBytes + kMiB, 'z');
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot("[var name=kept data=theirs]\n[stop]\n"));
        other.runFrame();
        other.veltane().variables->setString("big", big);
        other.dispatchText("[save file=slot.dat]");
    }
    ASSERT_LT(folders.readSave("slot.dat").size(), 256 * 1024u) << "small on disk";

    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    logFromTheStart();
    ASSERT_FALSE(
        player.boot("[lyc id=btn file=none width=200 height=200 color=ff0000]"
                    "[lyprop id=btn left=100 top=100][flip]\n"
                    "[setonclick id=btn handler=var name=clicked data=1]\n"
                    "[var name=kept data=mine]\n[load file=slot.dat]\n[var name=done data=1]\n[stop]\n",
                    "start.iet"));
    player.inputSampler().cursorX = 150;
    player.inputSampler().cursorY = 150;
    for (int frame = 0; frame < 3; ++frame)
        player.runFrame();
    player.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(player.getString("clicked"), "1");
    EXPECT_EQ(player.getString("done"), "1") << "the game goes on as after a damaged save";
    EXPECT_EQ(player.getString("kept"), "mine") << "nothing of the save was read";
    EXPECT_EQ(player.veltane().variables->find("big"), nullptr);
    EXPECT_TRUE(contains(player.takeLogLines(), std::string("slot.dat") + kInflatesTooFar));

    // The player's own save of the same content keeps the container's own limit.
    player.veltane().variables->setString("big", big);
    player.dispatchText("[save file=own.dat]");
    player.veltane().variables->setString("big", "changed");
    player.dispatchText("[load file=own.dat]");
    player.runFrame();
    EXPECT_FALSE(player.saves().lastRestoreForeign);
    EXPECT_TRUE(player.getString("big") == big);
    EXPECT_FALSE(contains(player.takeLogLines(), kInflatesTooFar));
}

} // namespace
} // namespace veltane::test
