// slider and uidel through scenario text, with the pointer and the left button injected
// through the harness's input sampler.
#include "display/LayerTagsTestSupport.h"
#include "display/UISlider.h"
#include "language/VeltaneVariables.h"

namespace veltane::test {
namespace {

const char *const kBadParameters = "パラメータが不足しているか、間違っています。";

class SliderTagsTest : public LayerTagsTest {
protected:
    void SetUp() override {
        harness.collectLog(1);
        // A 220 x 10 track and a 20 x 10 knob: 200 pixels to slide along.
        writePng("track.png", 220, 10, SURFACE_RGB32, 0xFF808080u);
        writePng("knob.png", 20, 10, SURFACE_RGB32, 0xFFFFFFFFu);
    }
    std::string sliderTag(const std::string &id, const std::string &range,
                          const std::string &extra = "width=220") {
        return "[slider id=" + id + " x=30 y=40 " + extra +
               " background_path=track.png controller_path=knob.png " + range + " var_name=f.vol]";
    }
    CUISlider *slider(const std::string &id) {
        auto &overlays = stage().getOverlayObjects();
        auto it = overlays.find(id);
        return it == overlays.end() ? nullptr : dynamic_cast<CUISlider *>(it->second.get());
    }
    // One frame: the pointer at (x, y), the left button held or not, then the stage's update.
    void frame(int x, int y, bool buttonDown) {
        harness.inputSampler().cursorX = x;
        harness.inputSampler().cursorY = y;
        harness.sampleInput(buttonDown ? std::set<int>{1} : std::set<int>{});
        stage().update();
    }
    int32_t vol() { return v().variables->getInt("f.vol"); }
};

TEST_F(SliderTagsTest, KnobFollowsTheVariableAndDraggingWritesIt) {
    v().variables->setInt("f.vol", 50);
    harness.dispatchText(sliderTag("s", "var_min=0 var_max=100"));
    EXPECT_EQ(takeLog(), "");
    CUISlider *s = slider("s");
    ASSERT_TRUE(s);
    EXPECT_FLOAT_EQ(s->getControllerLayer()->getX(), 130.0f) << "track start + 100";

    frame(140, 45, true); // pressed on the knob
    frame(400, 45, true); // dragged past the far end
    EXPECT_EQ(vol(), 100);
    frame(140, 45, true); // the knob centred on 140.5: halfway
    EXPECT_EQ(vol(), 50);
    frame(140, 45, false);
    frame(0, 45, false); // released: moving changes nothing
    EXPECT_EQ(vol(), 50);

    harness.dispatchText("[uidel id=other][uidel id=s]");
    EXPECT_EQ(slider("s"), nullptr);
    EXPECT_EQ(takeLog(), "");
}

// A slider that a marked block made (one a save from elsewhere brought) writes as that block
// would whenever it is dragged: the game's session variables, but none of the player's global
// values ("g.", "s."), which stay as they were, each refusal logged.
TEST_F(SliderTagsTest, AMarkedSliderWritesNoGlobalValue) {
    const struct {
        const char *name;
        bool marked;
        int32_t dragged;
    } cases[] = {
        {"g.vol", true, 50},
        {"s.vol", true, 50},
        {"f.vol", true, 100},
        {"g.vol", false, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.marked ? " marked" : " the game's own"));
        v().variables->setInt(c.name, 50);
        CScriptBlock made("slider", 1);
        made.attributes = {{"id", "s"},
                           {"x", "30"},
                           {"y", "40"},
                           {"width", "220"},
                           {"var_min", "0"},
                           {"var_max", "100"},
                           {"var_name", c.name},
                           {"background_path", "track.png"},
                           {"controller_path", "knob.png"}};
        made.marked = c.marked;
        harness.dispatch(made);
        ASSERT_TRUE(slider("s"));
        frame(140, 45, true);
        frame(400, 45, true);
        frame(400, 45, false);
        EXPECT_EQ(v().variables->getInt(c.name), c.dragged);
        EXPECT_EQ(takeLog().find(std::string("変数 ") + c.name + " を変えられない") != std::string::npos,
                  c.dragged == 50);
        harness.dispatchText("[uidel id=s]");
    }
}

TEST_F(SliderTagsTest, OffsetRangeWritesItsEnds) {
    v().variables->setInt("f.vol", 15);
    harness.dispatchText(sliderTag("s", "var_min=10 var_max=20"));
    ASSERT_TRUE(slider("s"));
    EXPECT_FLOAT_EQ(slider("s")->getControllerLayer()->getX(), 130.0f);
    frame(140, 45, true);
    frame(700, 45, true);
    EXPECT_EQ(vol(), 20);
    frame(0, 45, true);
    EXPECT_EQ(vol(), 10);
}

TEST_F(SliderTagsTest, APressOutsideTheTrackNeverDrags) {
    v().variables->setInt("f.vol", 7);
    harness.dispatchText(sliderTag("s", "var_min=0 var_max=100"));
    frame(140, 70, true); // below the track
    frame(140, 45, true); // then over it with the button still held
    frame(300, 45, true);
    EXPECT_EQ(vol(), 7);
    EXPECT_FALSE(slider("s")->isDragging());
}

TEST_F(SliderTagsTest, BadSlidersReportAndLeaveNothing) {
    const std::string cases[] = {
        sliderTag("s", "var_min=0 var_max=100", ""), // no size
        "[slider id=s x=30 y=40 width=220 background_path=none.png controller_path=knob.png var_min=0 "
        "var_max=100 var_name=f.vol]",
        "[slider id=s x=30 y=40 width=220 background_path=track.png controller_path=none.png var_min=0 "
        "var_max=100 var_name=f.vol]",
        sliderTag("s", "var_min=5 var_max=5"), // empty range
    };
    for (const std::string &tag : cases) {
        harness.dispatchText(tag);
        EXPECT_NE(takeLog().find(kBadParameters), std::string::npos) << tag;
        EXPECT_EQ(slider("s"), nullptr) << tag;
    }
    // A vertical slider needs only the height; the same id is replaced.
    harness.dispatchText(sliderTag("s", "var_min=0 var_max=100"));
    CUISlider *first = slider("s");
    harness.dispatchText(sliderTag("s", "var_min=0 var_max=100", "height=1 width=0"));
    EXPECT_NE(slider("s"), first);
    EXPECT_FALSE(slider("s")->isVertical()) << "width wins when both are given";
}

} // namespace
} // namespace veltane::test
