// Tween tags: lytween, lytweendel, tweenset and /tweenset, with their records.
#include "display/TweenTags.h"
#include "display/LayerTagsTestSupport.h"
#include "platform/Clock.h"
#include "text/LinkableTextLayer.h"

namespace veltane::test {
namespace {

// Each test starts with layer a, 4x4 and white, created and flipped onto the shown page.
class TweenTagsTest : public LayerTagsTest {
protected:
    TweenTagsTest() { harness.dispatchText("[lyc id=a file=x width=4 height=4 color=ffffff][flip]"); }
    // One frame of the tween registry at the harness clock plus ms.
    void advance(uint32_t ms) {
        // Moves the test clock forward and runs one update of the tween registry at the new time;
        // advance(0) is the first update, which tests make before timing a tween.
        platform::advanceTestTimeMs(ms);
        updateTweens(platform::getTimeMs());
    }
    // Returns the first block in the layer's records with the given tag name, or null if there is
    // none.
    const CScriptBlock *record(const std::string &id, const std::string &name) {
        for (const CScriptBlock &block : records()[id])
            if (block.name == name)
                return &block;
        return nullptr;
    }
};

TEST(TweenTagNames, EasingNamesInTableOrder) {
    // Each easing name maps to its index in the table, so these three fix the positions of the
    // first, fifteenth and last entries.
    EXPECT_EQ(easingByName("easein_quad"), 1);
    EXPECT_EQ(easingByName("easeinout_expo"), 15);
    EXPECT_EQ(easingByName("easeinout_bounce"), 30);
    EXPECT_EQ(easingByName("linear"), 0);
    // Names are matched case for case: a differently cased name gives 0, the same as linear.
    EXPECT_EQ(easingByName("EaseIn_Quad"), 0);
}

TEST_F(TweenTagsTest, AlphaStartsAtOnceAndTheRecordIsWhereItEnds) {
    harness.dispatchText("[lytween id=a param=alpha from=0 to=255 time=1000]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    // alpha 0..255 maps to 0.0..1.0, and the from value is applied at the dispatch, before any
    // frame.
    EXPECT_FLOAT_EQ(a->getAlpha(), 0.0f);
    advance(0);
    advance(500);
    EXPECT_NEAR(a->getAlpha(), 0.5f, 0.01f);
    // 500 + 600 = 1100 ms, past the 1000 ms tween, so alpha has reached its end value.
    advance(600);
    EXPECT_FLOAT_EQ(a->getAlpha(), 1.0f);
    const CScriptBlock *prop = record("a", "lyprop");
    ASSERT_TRUE(prop);
    // Once the tween ends, its record is replaced by an lyprop holding the end value, and the
    // lytween block is gone.
    EXPECT_EQ(prop->attributes.at("alpha"), "255");
    EXPECT_EQ(prop->attributes.at("id"), "a");
    EXPECT_FALSE(record("a", "lytween"));
}

TEST_F(TweenTagsTest, RecordsFollowLoopsAndLegs) {
    struct Case {
        const char *extra;
        const char *recorded; // the lyprop value, or null when the lytween block is kept
    } cases[] = {
        {"yoyo=1", "10"},        {"yoyo=2", "90"},     {"loop=2", "90"},      {"repeat=3 yoyo=1", "90"},
        {"loop=-1", nullptr},    {"yoyo=-1", nullptr}, {"delete=1", nullptr}, {"delete=0", "90"},
        {"loop=0 yoyo=1", "90"}, // only loop is read, so the tween ends at to
    };
    for (const Case &c : cases) {
        // Clears the records of a before each case so that one case's blocks cannot satisfy the
        // next case's checks.
        records().erase("a");
        harness.dispatchText(std::string("[lytween id=a param=left from=10 to=90 time=100 ") + c.extra + "]");
        if (c.recorded) {
            const CScriptBlock *prop = record("a", "lyprop");
            ASSERT_TRUE(prop) << c.extra;
            EXPECT_EQ(prop->attributes.at("left"), c.recorded) << c.extra;
            EXPECT_FALSE(record("a", "lytween")) << c.extra;
        } else {
            EXPECT_FALSE(record("a", "lyprop")) << c.extra;
            ASSERT_TRUE(record("a", "lytween")) << c.extra;
        }
    }
}

TEST_F(TweenTagsTest, TimeWinsOverMsecAndScalesArePercent) {
    // time=100 is used and msec=1000 ignored; scales are in percent, so 100 to 300 moves the scale
    // from 1.0 to 3.0.
    harness.dispatchText("[lytween id=a param=xscale from=100 to=300 time=100 msec=1000]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    EXPECT_FLOAT_EQ(a->getScaleX(), 1.0f);
    advance(0);
    advance(100);
    EXPECT_FLOAT_EQ(a->getScaleX(), 3.0f);
    harness.dispatchText("[lytween id=a param=top from=0 to=100 msec=200]");
    advance(0);
    advance(100);
    // With msec alone the duration is 200 ms, so after 100 ms top is halfway from 0 to 100: 50.
    EXPECT_NEAR(a->getY(), 50.0f, 0.01f);
}

TEST_F(TweenTagsTest, UnknownTargetsAndParams) {
    harness.collectLog(1);
    harness.dispatchText("[lytween id=none param=left to=1]");
    // An unknown layer id logs that the layer was not found.
    EXPECT_NE(takeLog().find("指定されたレイヤーが見つかりません。"), std::string::npos);
    // An unsupported param and an lytweendel for an unknown layer log nothing.
    harness.dispatchText("[lytween id=a param=width to=1][lytweendel id=none]");
    EXPECT_EQ(takeLog(), "");
    EXPECT_TRUE(records()["a"].size() == 1u); // only the lyc record
}

TEST_F(TweenTagsTest, LytweendelCompletesEndlessTweensAndDropsTheirRecords) {
    harness.dispatchText("[lytween id=a param=left from=0 to=50 time=100 loop=-1]"
                         "[lytween id=a param=top from=0 to=70 time=100 yoyo=-1]");
    advance(0);
    advance(30);
    ASSERT_TRUE(record("a", "lytween"));
    harness.dispatchText("[lytweendel id=a]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    // lytweendel puts the endless tweens at their end values at once: left 50 and top 70.
    EXPECT_FLOAT_EQ(a->getX(), 50.0f);
    EXPECT_FLOAT_EQ(a->getY(), 70.0f);
    EXPECT_FALSE(record("a", "lytween"));
    // After the delete, later frames no longer move the layer.
    advance(50);
    EXPECT_FLOAT_EQ(a->getX(), 50.0f);
}

TEST_F(TweenTagsTest, DeleteRemovesTheLayerWhenTheTweenEnds) {
    harness.dispatchText("[lytween id=a param=left from=0 to=50 time=100 delete=1]");
    advance(0);
    advance(150);
    // delete=1 removes the layer once the tween has run past its 100 ms, and its records go with
    // it.
    EXPECT_FALSE(layer("a"));
    EXPECT_EQ(records().count("a"), 0u);
}

TEST_F(TweenTagsTest, TweenSetRunsItsTweensInTurn) {
    // A stray close and a second open come before the tweens, which are queued rather than
    // started.
    harness.dispatchText("[/tweenset][tweenset][tweenset]"
                         "[lytween id=a param=left from=10 to=20 time=100]"
                         "[lytween id=a param=top from=30 to=40 time=100]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    // Nothing is applied while the set is open.
    EXPECT_FLOAT_EQ(a->getX(), 0.0f);
    EXPECT_FLOAT_EQ(a->getY(), 0.0f);
    harness.dispatchText("[/tweenset]");
    // Closing the set clears the open queue and the list of layers that joined it.
    EXPECT_FALSE(v().openTweenQueue);
    EXPECT_TRUE(v().openTweenLayerIds.empty());
    // The queue's id is recorded once for the layer.
    ASSERT_EQ(a->getTweenIds().size(), 1u);
    advance(0);
    EXPECT_FLOAT_EQ(a->getX(), 10.0f);
    advance(100);
    // 100 ms plus one more brings the first tween past its end, so left is 20 before top starts
    // moving.
    advance(1);
    EXPECT_FLOAT_EQ(a->getX(), 20.0f);
    advance(100);
    EXPECT_FLOAT_EQ(a->getY(), 40.0f);
}

// A set whose layer is deleted before it closes, or replaced by a new layer of the same id, is run
// over five 40 ms frames; the test asserts only that layer a is gone.
TEST_F(TweenTagsTest, QueuedTweensOfADeletedLayerTouchNothing) {
    harness.dispatchText(
        "[tweenset][lytween id=a param=left from=10 to=20 time=100][lydel id=a][flip][/tweenset]");
    EXPECT_FALSE(layer("a"));
    for (int i = 0; i < 5; ++i)
        advance(40);
    // Replacing the layer before the set closes is just as clean.
    harness.dispatchText("[lyc id=b file=x width=4 height=4 color=ffffff][tweenset]"
                         "[lytween id=b param=left from=10 to=20 time=100]"
                         "[lyc id=b file=x width=4 height=4 color=000000][flip][/tweenset]");
    for (int i = 0; i < 5; ++i)
        advance(40);
}

TEST_F(TweenTagsTest, MessageLayerTweensSurviveACopyOfTheLayer) {
    stage().activateMessageLayer("msg", 1);
    harness.dispatchText("[lytween id=~msg param=left from=0 to=100 time=100]");
    std::shared_ptr<CLinkableTextLayer> first = stage().getMessageLayers()["msg"].layer;
    // A message layer is addressed with a ~ before its name, and its tween is kept in the stage's
    // list for that name.
    EXPECT_EQ(stage().getMessageLayerTweens()["msg"].size(), 1u);
    advance(0);
    advance(50);
    // Re-attaching replaces the message layer with a copy; the old one is gone.
    stage().activateMessageLayer("msg", 1);
    std::weak_ptr<CLinkableTextLayer> old = first;
    first.reset();
    // Once activating again has replaced it, the first layer is freed, so neither the tween nor
    // the stage keeps it alive.
    EXPECT_TRUE(old.expired());
    // The tween keeps running and is then deleted with only the copy in place.
    advance(20);
    advance(100);
    harness.dispatchText("[lytweendel id=~msg]");
}

TEST_F(TweenTagsTest, SyncWaitsUntilTheTweenEnds) {
    harness.dispatchText("[lytween id=a param=left from=0 to=10 time=100 sync=1]");
    // sync=1 makes the interpreter wait until the tween has run past its end, then it runs on.
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_WAIT);
    advance(0);
    advance(150);
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_RUN);
}

TEST_F(TweenTagsTest, AHandlerRunsWhenTheTweenEnds) {
    harness.writeFile("a.iet", "[vibrate]\n*done\n[trophy]\n");
    std::string name = "a";
    ASSERT_FALSE(v().loadScript(name));
    v().caret = CVeltane::CCaret("a.iet", 0);
    // The click limit of the frame does not hold the handler back.
    v().clickHandledThisFrame = 1;
    harness.dispatchText("[lytween id=a param=left from=0 to=10 time=50 file=a.iet label=done]");
    advance(0);
    EXPECT_EQ(v().caret.index, 0);
    advance(60);
    // When the 50 ms tween ends the caret moves from index 0 to 1, the place of the label done.
    EXPECT_EQ(v().caret.index, 1);
}

TEST_F(TweenTagsTest, ReplayRecordsNothing) {
    records().clear();
    CScriptBlock block("lytween");
    block.attributes = {{"id", "a"}, {"param", "left"}, {"from", "0"}, {"to", "5"}, {"time", "10"}};
    // Dispatched with the first argument true, as a replay, the tween leaves no record.
    v().dispatchTag(true, block);
    EXPECT_TRUE(records().empty());
}

} // namespace
} // namespace veltane::test
