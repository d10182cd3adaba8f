// A save from elsewhere, small on disk, that would hold the engine through the bytes it unpacks
// into: a block whose literal attribute is tens of MiB, an operation whose input or output
// passes what one block may work through, a stream that inflates past what a foreign save may,
// a picture whose header declares hundreds of millions of pixels. After the player's Yes each
// is refused and logged before the work is done, the game draws its next frames and takes a
// click; the same content of the player's own, or a picture within the bound, is taken.
#include "common/OneColourPng.h"
#include "display/SurfaceManager.h"
#include "save/UntrustedSaveSupport.h"
#include "trust/MarkedSpending.h"

namespace veltane::test {
namespace {

using namespace untrusted;

constexpr size_t kMiB = size_t{1} << 20;
const char *const kTooCostly = "1つのブロックで扱える量の上限";
const char *const kInflatesTooFar = ": 別の環境のセーブデータは、展開すると上限の ";
const char *const kPictureRefused = "別の環境のセーブデータから来た処理が読み込もうとした画像 ";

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
        saveButtonGameWithQueue(caseFolders, {queued}, c.prepare);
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

// The bytes the heap hands out on this thread while a CAllocationCount lives (the sanitizers'
// allocator tells of each allocation; without a sanitizer nothing is counted).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *))
    __attribute__((weak));
thread_local uint64_t *countedAllocations = nullptr;

class CAllocationCount {
public:
    CAllocationCount() {
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(
                                                             [](const volatile void *, size_t size) {
                                                                 if (countedAllocations)
                                                                     *countedAllocations += size;
                                                             },
                                                             [](const volatile void *) {}) != 0;
        available = installed;
        countedAllocations = &bytes;
    }
    ~CAllocationCount() { countedAllocations = nullptr; }
    CAllocationCount(const CAllocationCount &) = delete;
    CAllocationCount &operator=(const CAllocationCount &) = delete;

    bool available = false;
    uint64_t bytes = 0;
};

// A marked var operation on a long value that would pass what one block may work through, told
// from the sizes it is given (the value's, and the most the operation makes of it), is refused
// before any of its work: the block takes from the heap the copy of the value its expression
// gives, and nothing of what the operation would make (as long as the value, or longer), which
// doing the work first would make before refusing to keep it. The same value's length, which
// makes nothing, is taken.
TEST_F(UntrustedSave, AMarkedOperationPastTheBoundIsRefusedBeforeItMakesAnything) {
    // A third of the bound: the value worked out and read, with what the operation makes of it,
    // passes the bound.
    const std::string value(trust::CMarkedCost::kMarkedTextBytes / 3 + kMiB / 4, '%');
    struct Case {
        const char *operation;
        AttributeMap more;
    };
    const Case cases[] = {
        {"length", {}},
        {"url_encode", {}},
        {"url_decode", {}},
        {"base64_encode", {}},
        {"character_reference_to_utf8", {}},
        {"to_utf8", {}},
        {"to_sjis", {}},
        {"convert_encoding", {{"from", "utf8"}, {"to", "sjis"}}},
        {"explode", {}},
        {"substr", {{"position", "0"}, {"length", std::to_string(value.size())}}},
    };
    std::vector<CScriptBlock> queued;
    for (const Case &c : cases) {
        queued.push_back(block("var", c.more));
        queued.back().attributes["name"] = c.operation;
        queued.back().attributes["system"] = c.operation;
        queued.back().attributes["source"] = "$value";
    }
    saveButtonGameWithQueue(folders, queued,
                            [&](CVeltane &game) { game.variables->setString("value", value); });
    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    // Each frame runs one marked block: the budget's clock moves by the whole budget at each
    // reading.
    uint32_t clock = 5000;
    player.veltane().markedBudget.setClockForTests(
        [&clock] { return clock += trust::CMarkedBudget::kFrameBudgetMs; });
    loadAsThePlayer(player);
    ASSERT_EQ(player.veltane().caret.queue.size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        CAllocationCount allocated;
        if (!allocated.available)
            GTEST_SKIP() << "the heap's allocations are counted under a sanitizer only";
        player.runFrame();
        const std::vector<std::string> log = player.takeLogLines();
        if (c.operation == std::string("length")) {
            EXPECT_EQ(player.getString("length"), std::to_string(value.size()));
            continue;
        }
        EXPECT_TRUE(contains(log, refusal("[var system=") + c.operation + "] は、" + kTooCostly));
        EXPECT_EQ(player.veltane().variables->find(c.operation), nullptr) << "nothing was made";
        EXPECT_LT(allocated.bytes, value.size() + value.size() / 2) << "bytes taken from the heap";
    }
    EXPECT_TRUE(player.veltane().caret.queue.empty());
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

TEST_F(UntrustedSave, AMarkedPictureIsBoundedInPixelsAndItsBytesGoBackWithItsLayer) {
    const veltane::testing::Watchdog watchdog("the foreign pictures", std::chrono::seconds(600));
    // 256 MiB of one grey in a file of a few hundred KiB, under a name for each road a marked
    // block decodes a picture by, beside a small picture.
    const std::string bomb = oneColourPng(16384, 16384, 0x40);
    ASSERT_LT(bomb.size(), 512 * 1024u);
    folders.writeSave("dawn.png", oneColourPng(64, 32, 0xC0, true));
    struct Road {
        const char *name; // the picture is save/bomb-NAME.png
        const char *tag;
        AttributeMap attributes; // the picture's name given as BOMB
    };
    const Road roads[] = {
        {"lyc", "lyc", {{"id", "bomb"}, {"file", "BOMB"}}},
        {"mask", "lyc", {{"id", "masked"}, {"file", "save/dawn.png"}, {"mask", "BOMB"}}},
        {"anime", "anime", {{"id", "bird"}, {"mode", "init"}, {"file", "BOMB"}}},
        {"intermediate", "lyprop", {{"id", "dawn"}, {"intermediate_render_mask", "BOMB"}}},
        {"blend", "lyedit", {{"id", "dawn"}, {"mode", "blend"}, {"file", "BOMB"}}},
        {"rule", "trans", {{"type", "2"}, {"rule", "BOMB"}, {"time", "100"}}},
        {"slider",
         "slider",
         {{"id", "s"},
          {"width", "100"},
          {"background_path", "BOMB"},
          {"controller_path", "save/dawn.png"},
          {"var_name", "v"},
          {"var_min", "0"},
          {"var_max", "10"}}},
        {"avoid", "avoid", {{"file", "BOMB"}}},
    };
    // The small picture's layer first: the roads that change a layer change this one.
    std::vector<CScriptBlock> queued = {block("lyc", {{"id", "dawn"}, {"file", "save/dawn.png"}})};
    for (const Road &road : roads) {
        const std::string name = std::string("bomb-") + road.name + ".png";
        folders.writeSave(name, bomb);
        CScriptBlock made = block(road.tag, road.attributes);
        for (auto &attribute : made.attributes)
            if (attribute.second == "BOMB")
                attribute.second = "save/" + name;
        queued.push_back(made);
    }
    queued.push_back(block("var", {{"name", "queued"}, {"data", "1"}}));
    saveButtonGameWithQueue(folders, queued);

    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    loadAsThePlayer(player);
    drawsFramesAndTakesAClick(player);
    ASSERT_EQ(player.getString("queued"), "1") << "the whole queue ran";
    CVeltane &v = player.veltane();
    // The avoid picture a marked block named is marked work's whenever the avoid screen shows.
    v.setAvoid(true);
    v.setAvoid(false);
    player.runFrame();

    const std::vector<std::string> log = player.takeLogLines();
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        EXPECT_TRUE(contains(log, std::string(kPictureRefused) + "save/bomb-" + road.name +
                                      ".png は 16384×16384 ピクセルあり"));
    }
    EXPECT_EQ(v.findLayer("bomb"), nullptr);
    EXPECT_EQ(v.findLayer("bird"), nullptr);
    ASSERT_NE(v.findLayer("dawn"), nullptr);
    EXPECT_EQ(v.findLayer("dawn")->getWidth(), 64.0f);
    // Only the small picture was decoded (shared by the layers and the slider), and only it is
    // counted beside the button of one colour that the save's scene rebuilds.
    const std::shared_ptr<CSurfaceManager> &surfaces = v.stage->getSurfaceManager();
    const uint64_t dawnBytes = 64 * 32 * 4;
    const uint64_t button = 200 * 200 * 4;
    EXPECT_EQ(v.markedSpending->kept(trust::KeptKind::Pictures), button + dawnBytes);
    EXPECT_LT(static_cast<uint64_t>(surfaces->getHeldBytes()), 16 * kMiB);

    // The layers go (the game's own tags): the bytes go back.
    player.dispatchText("[lydel id=dawn]");
    player.runFrame();
    EXPECT_EQ(v.markedSpending->kept(trust::KeptKind::Pictures), button);

    // The game's own decode of the same picture, a file of the save folder, is bounded and
    // counted as marked work's too.
    player.dispatchText("[lyc id=own file=save/dawn.png]");
    EXPECT_NE(v.findLayer("own"), nullptr);
    EXPECT_EQ(v.markedSpending->kept(trust::KeptKind::Pictures), button + dawnBytes);

    // In the player's own save that follows, the avoid picture stays marked work's.
    player.dispatchText("[save file=own.dat]");
    player.dispatchText("[load file=own.dat]");
    player.runFrame();
    ASSERT_FALSE(player.saves().lastRestoreForeign);
    player.takeLogLines();
    v.setAvoid(true);
    v.setAvoid(false);
    player.runFrame();
    EXPECT_TRUE(contains(player.takeLogLines(), std::string(kPictureRefused) + "save/bomb-avoid.png は"));
}

// A layer of one colour that marked work makes holds its pixels as a decoded picture does: past
// the pixels of one marked picture it is not made, and within them its bytes are kept while the
// layer lives; the game's own is neither bounded nor counted.
TEST_F(UntrustedSave, AMarkedLayerOfOneColourCountsAsAPicture) {
    const auto colour = [](const char *id, int width, int height) {
        return block("lyc", {{"id", id},
                             {"width", std::to_string(width)},
                             {"height", std::to_string(height)},
                             {"color", "ff204080"}});
    };
    saveButtonGameWithQueue(folders, {colour("wide", 4097, 4096), colour("small", 64, 32),
                                      block("var", {{"name", "queued"}, {"data", "1"}})});

    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    loadAsThePlayer(player);
    drawsFramesAndTakesAClick(player);
    ASSERT_EQ(player.getString("queued"), "1") << "the whole queue ran";
    CVeltane &v = player.veltane();
    EXPECT_TRUE(contains(player.takeLogLines(),
                         std::string(kPictureRefused) + "[lyc id=wide] は 4097×4096 ピクセルあり"));
    EXPECT_EQ(v.findLayer("wide"), nullptr);
    ASSERT_NE(v.findLayer("small"), nullptr);
    // The button that the save's scene rebuilds is marked work's too.
    const uint64_t button = 200u * 200u * 4u;
    EXPECT_EQ(v.markedSpending->kept(trust::KeptKind::Pictures), button + 64u * 32u * 4u);

    player.dispatchText("[lydel id=small]");
    EXPECT_EQ(v.markedSpending->kept(trust::KeptKind::Pictures), button);
    player.dispatchText("[lyc id=own width=4097 height=4096 color=ff204080]");
    EXPECT_NE(v.findLayer("own"), nullptr);
    EXPECT_EQ(v.markedSpending->kept(trust::KeptKind::Pictures), button);
}

} // namespace
} // namespace veltane::test
