// Handler tags and lyevent with synthetic pointer input.
#include "display/LayerTagsTestSupport.h"
#include "display/VideoLayer.h"

namespace veltane::test {
namespace {

// In a.iet the label hit sits at index 1 and in b.iet at index 2, so the caret index after a jump
// shows which file the jump used.
class EventTagsTest : public LayerTagsTest {
protected:
    EventTagsTest() {
        harness.writeFile("a.iet", "[vibrate]\n*hit\n[trophy]\n");
        harness.writeFile("b.iet", "[vibrate]\n[vibrate]\n*hit\n[trophy]\n");
        for (const char *name : {"a", "b"}) {
            std::string file = name;
            // Both scripts are loaded up front so that a jump can resolve hit in either file.
            EXPECT_FALSE(v().loadScript(file));
        }
        // The caret starts in a.iet, so handlers set in these tests record a.iet as their file
        // unless they name another.
        v().caret = CVeltane::CCaret("a.iet", 0);
        // The pointer is placed at 400,300, where makeButton puts the top-left corner of its
        // layers.
        harness.inputSampler().cursorX = 400;
        harness.inputSampler().cursorY = 300;
    }
    // One frame with the primary button held or not: input, then the stage's update pass.
    void frame(bool buttonDown) {
        // Resets the per-frame click and rollover limits as a new frame would; without this, a
        // handler that ran in the last frame would block this one.
        v().clickHandledThisFrame = 0;
        v().rolloverHandledThisFrame = 0;
        harness.sampleInput(buttonDown ? std::set<int>{1} : std::set<int>{});
        stage().update();
    }
    // A frame with the button up and then one with it down, so the second frame sees the button
    // change.
    void click() {
        frame(false);
        frame(true);
    }
    // A full-screen layer below the pointer.
    void makeButton(const std::string &id) {
        // lyc creates an 800x600 layer and lyprop moves its top-left corner onto the pointer, so
        // the pointer is over it.
        harness.dispatchText("[lyc id=" + id + " file=x width=800 height=600 color=ffffff][lyprop id=" + id +
                             " left=400 top=300]");
    }
};

TEST_F(EventTagsTest, SetonclickWithALabelJumpsIntoTheDefiningFile) {
    // setonclick stores the file that was current when it ran, so the click jumps to a.iet at
    // index 1 even though the caret was in b.iet.
    makeButton("btn");
    harness.dispatchText("[setonclick id=btn label=hit][flip]");
    // The three records are lyc, lyprop and setonclick.
    ASSERT_EQ(records()["btn"].size(), 3u);
    EXPECT_EQ(records()["btn"][2].attributes.at("file"), "a.iet");
    v().caret = CVeltane::CCaret("b.iet", 0);
    click();
    EXPECT_EQ(v().caret.fileName, "a.iet");
    EXPECT_EQ(v().caret.index, 1);

    // lyevent keeps the label as it is: the current file decides.
    harness.dispatchText("[lyevent id=btn type=click mode=init label=hit]");
    v().caret = CVeltane::CCaret("b.iet", 0);
    click();
    EXPECT_EQ(v().caret.fileName, "b.iet");
    EXPECT_EQ(v().caret.index, 2);
}

// The upper button is added later and acts first. The click limit then stops the lower one, until
// penetration lets the click pass through to it, and the lower one's jump to a.iet is the one left
// standing.
TEST_F(EventTagsTest, OneClickPerFrameUnlessPenetration) {
    makeButton("lower");
    makeButton("upper");
    harness.dispatchText(
        "[setonclick id=lower label=hit file=a.iet][setonclick id=upper label=hit file=b.iet][flip]");
    v().caret = CVeltane::CCaret("main.iet", 0);
    click();
    // Children are updated from the last name down: upper acts, lower is limited.
    EXPECT_EQ(v().caret.fileName, "b.iet");

    // Setting the handler again replaces upper's handler with one that has penetration.
    harness.dispatchText("[setonclick id=upper label=hit file=b.iet penetration=1]");
    v().caret = CVeltane::CCaret("main.iet", 0);
    click();
    EXPECT_EQ(v().caret.fileName, "a.iet");
}

TEST_F(EventTagsTest, DelonclickRemovesAndIsRecorded) {
    makeButton("btn");
    harness.dispatchText("[setonclick id=btn label=hit][flip][delonclick id=btn]");
    EXPECT_FALSE(layer("btn")->getEventHandler(ILayer::EVENT_CLICK));
    EXPECT_EQ(records()["btn"].back().name, "delonclick");
    // A missing layer is silently ignored.
    harness.collectLog(1);
    harness.dispatchText("[setonclick id=none label=hit][delonclick id=none]");
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(records().count("none"), 0u);
}

// The ids with dots create the nodes g and g.h along the way. A disable on g reaches every node
// below it, and each node gets a lyevent record under its own id; enable removes those records
// again.
TEST_F(EventTagsTest, LyeventDisableAndEnableAcrossASubtree) {
    harness.dispatchText(
        "[lyc id=g.a file=x width=4 height=4 color=ffffff][lyc id=g.h.b file=x width=4 height=4 "
        "color=ffffff][lyevent id=g type=click mode=disable]");
    for (const char *name : {"g.a", "g.h.b"})
        EXPECT_FALSE(layer(name)->isEventEnabled(ILayer::EVENT_CLICK)) << name;
    for (const char *name : {"g", "g.a", "g.h", "g.h.b"}) {
        ASSERT_FALSE(records()[name].empty()) << name;
        const CScriptBlock &last = records()[name].back();
        EXPECT_EQ(last.name, "lyevent") << name;
        EXPECT_EQ(last.attributes.at("id"), name);
        EXPECT_EQ(last.attributes.at("mode"), "disable");
    }
    // A second disable merges into the same records.
    harness.dispatchText("[lyevent id=g type=click mode=disable]");
    // g has only the one merged lyevent record, because g was never made by lyc itself.
    EXPECT_EQ(records()["g"].size(), 1u);

    harness.dispatchText("[lyevent id=g type=click mode=enable]");
    for (const char *name : {"g.a", "g.h.b"})
        EXPECT_TRUE(layer(name)->isEventEnabled(ILayer::EVENT_CLICK)) << name;
    for (const char *name : {"g", "g.h"})
        EXPECT_TRUE(records()[name].empty()) << name;
    for (const char *name : {"g.a", "g.h.b"})
        EXPECT_EQ(records()[name].back().name, "lyc") << name;
}

TEST_F(EventTagsTest, LyeventResetKeepsSetonclickRecords) {
    makeButton("btn");
    harness.dispatchText("[setonclick id=btn label=hit][lyevent id=btn type=click mode=init label=hit]"
                         "[lyevent id=btn type=rollover mode=init label=hit]");
    // The five records are lyc, lyprop, setonclick and one lyevent each for click and rollover.
    ASSERT_EQ(records()["btn"].size(), 5u);
    // reset removes the click handler and only the click lyevent record. The setonclick record and
    // the rollover record stay, and the event stays enabled.
    harness.dispatchText("[lyevent id=btn type=click mode=reset]");
    EXPECT_FALSE(layer("btn")->getEventHandler(ILayer::EVENT_CLICK));
    EXPECT_TRUE(layer("btn")->isEventEnabled(ILayer::EVENT_CLICK));
    std::vector<std::string> names;
    for (const CScriptBlock &block : records()["btn"])
        names.push_back(block.name + ":" + v().getAttribute(block, "type"));
    EXPECT_EQ(names, (std::vector<std::string>{"lyc:", "lyprop:", "setonclick:", "lyevent:rollover"}));
    // Unknown types and modes do nothing.
    harness.dispatchText("[lyevent id=btn type=tap mode=init label=hit][lyevent id=btn type=drag mode=Init]");
    EXPECT_EQ(records()["btn"].size(), 4u);
}

TEST_F(EventTagsTest, InterpreterHandlers) {
    // keyrepeat=1 puts the handler in the repeat map, while keyrepeat=0 or no keyrepeat puts it in
    // the plain map. delonpush then removes a key from whichever map holds it.
    harness.dispatchText("[setonpush key=13 label=hit][setonpush key=14 keyrepeat=1 label=hit]"
                         "[setonpush key=15 keyrepeat=0 label=hit]");
    EXPECT_EQ(v().pushHandlers.count(13), 1u);
    EXPECT_EQ(v().pushHandlers.count(15), 1u);
    EXPECT_EQ(v().pushRepeatHandlers.count(14), 1u);
    EXPECT_EQ(v().pushHandlers[13].attributes.at("file"), "a.iet");
    harness.dispatchText("[delonpush key=14][delonpush key=13]");
    EXPECT_EQ(v().pushHandlers.count(13), 0u);
    EXPECT_EQ(v().pushRepeatHandlers.count(14), 0u);

    // Each kind is paired with the interpreter member it fills: seton stores a block with that
    // tag's name, and delon empties the name.
    struct Mode {
        const char *kind;
        CScriptBlock CVeltane::*block;
    } modes[] = {
        {"automodein", &CVeltane::onAutoModeIn},
        {"automodeout", &CVeltane::onAutoModeOut},
        {"commandskipin", &CVeltane::onCommandSkipIn},
        {"commandskipout", &CVeltane::onCommandSkipOut},
        {"controlskipin", &CVeltane::onControlSkipIn},
        {"controlskipout", &CVeltane::onControlSkipOut},
        {"hidein", &CVeltane::onHideIn},
        {"hideout", &CVeltane::onHideOut},
        {"backlogin", &CVeltane::onBackLogIn},
        {"backlogout", &CVeltane::onBackLogOut},
        {"dirchg", &CVeltane::directionHandler},
        {"windowbutton", &CVeltane::defaultWindowButtonHandler},
    };
    for (const Mode &mode : modes) {
        harness.dispatchText(std::string("[seton") + mode.kind + " label=hit]");
        EXPECT_EQ((v().*mode.block).name, std::string("seton") + mode.kind);
        harness.dispatchText(std::string("[delon") + mode.kind + "]");
        EXPECT_TRUE((v().*mode.block).name.empty()) << mode.kind;
    }
    // Window-button handlers are kept per button number.
    harness.dispatchText("[setonwindowbutton button=2 label=hit]");
    EXPECT_EQ(v().windowButtonHandlers.count(2), 1u);
    harness.dispatchText("[delonwindowbutton button=2]");
    EXPECT_EQ(v().windowButtonHandlers.count(2), 0u);
    // Sounds and videos that do not exist are left alone.
    harness.collectLog(1);
    // Handlers for a sound or video that does not exist, and a setonsoundfinish with no id,
    // produce no log output.
    harness.dispatchText(
        "[setonsoundfinish id=se1 label=hit][delonsoundfinish id=se1][setonsoundfinish label=hit]"
        "[setonvideofinish id=none label=hit][delonvideofinish id=none]");
    EXPECT_EQ(takeLog(), "");
}

// A video source that only keeps its end callback.
class FakeVideo : public IVideoLayer {
public:
    bool open(std::shared_ptr<ISurface>, std::shared_ptr<CFile>, bool) override { return false; }
    bool update() override { return false; }
    bool isPlaying() override { return true; }
    void setDelayMargin(int32_t) override {}
    void setEndCallback(std::function<void()> callback) override { end = std::move(callback); }
    std::function<void()> end;
};

TEST_F(EventTagsTest, VideoFinishHandlersReachTheLayersVideo) {
    auto video = std::make_shared<FakeVideo>();
    const std::shared_ptr<IGraphicsRenderer> &renderer = stage().getRenderer();
    // The root layer gets a layer that wraps the fake video, so setonvideofinish can reach that
    // video.
    stage().getRootLayer()->setChild(
        "movie", std::make_shared<CVeltaneLayer>(renderer, stage().getRootLayer()->getSurfaceManager(),
                                                 renderer->createLayer(), video));
    harness.dispatchText("[setonvideofinish id=movie label=hit]");
    ASSERT_TRUE(video->end);
    v().caret = CVeltane::CCaret("b.iet", 0);
    // The end is reported as a click that the frame's click limit does not hold back.
    v().clickHandledThisFrame = 1;
    video->end();
    // The handler waits for the frame's deferred calls (the end is reported while drawing).
    EXPECT_EQ(v().caret.fileName, "b.iet");
    // Running the deferred calls performs the jump to hit in a.iet, the file that was current when
    // the handler was set.
    v().runDeferredCalls();
    EXPECT_EQ(v().caret.fileName, "a.iet");
    EXPECT_EQ(v().caret.index, 1);
    // Removing the handler clears the video's callback and leaves no record for the layer.
    harness.dispatchText("[delonvideofinish id=movie]");
    EXPECT_FALSE(video->end);
    EXPECT_EQ(records().count("movie"), 0u);
}

TEST_F(EventTagsTest, LydragReportsAMissingLayer) {
    harness.collectLog(1);
    makeButton("btn");
    // lydrag on a layer that exists writes nothing to the log; on a missing id it logs the
    // missing-layer message.
    harness.dispatchText("[lydrag id=btn]");
    EXPECT_EQ(takeLog(), "");
    harness.dispatchText("[lydrag id=none]");
    EXPECT_NE(takeLog().find("指定されたレイヤーが見つかりません。"), std::string::npos);
}

} // namespace
} // namespace veltane::test
