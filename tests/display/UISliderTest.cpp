// The slider: placement of the knob from the value, dragging along the track with the values
// reported, and configurations that are refused.
#include <gtest/gtest.h>

#include <cstdio>

#include "display/DisplayTestSupport.h"
#include "display/LayerSetTestSupport.h"
#include "display/UISlider.h"

namespace veltane {
namespace {

// Images named "WxH" are opaque images of that size; every other name fails to load.
class SizedImages : public CImageLoaders {
public:
    SizedImages() : CImageLoaders(nullptr) {}
    // Returns true on failure and false on success, the same convention configure uses.
    bool loadImage(std::shared_ptr<ISurface> surface, const std::string &name) override {
        int w = 0, h = 0;
        // A name such as "x" that does not hold two numbers fails to load.
        if (std::sscanf(name.c_str(), "%dx%d", &w, &h) != 2)
            return true;
        if (surface->create(w, h, SURFACE_RGB32, 0))
            return true;
        surface->fill(0xFFFFFFFFu);
        return false;
    }
};

class UISliderTest : public ::testing::Test {
protected:
    // A horizontal slider at (30, 40): a 220 x 10 track and a 20 x 10 knob, so 200 pixels to
    // slide along.
    SliderProperties horizontal(int32_t low, int32_t high, int32_t now) {
        return {{"width", int32_t(220)},
                {"x", 30.0f},
                {"y", 40.0f},
                {"background_path", std::string("220x10")},
                {"controller_path", std::string("20x10")},
                {"var_min", low},
                {"var_max", high},
                {"var_now", now},
                {"onslide", CUISlider::SlideCallback([this](int32_t v) { values.push_back(v); })}};
    }
    // Returns nullptr when configure reports failure, so a refused configuration reads as a false
    // pointer.
    std::shared_ptr<CUISlider> make(const SliderProperties &properties) {
        auto slider = std::make_shared<CUISlider>(scene.renderer, std::make_shared<SizedImages>());
        if (slider->configure(properties))
            return nullptr;
        return slider;
    }
    // One frame with the pointer at client (px, py); pressed only when the button goes down.
    void frame(CUISlider &slider, int px, int py, bool down, bool pressed = false,
               const CMatrix2D &world = CMatrix2D()) {
        // update reads the fake pointer, so its state is set first.
        pointer.moveTo(px, py);
        pointer.down = down;
        pointer.pressed = pressed;
        // The world matrix maps client coordinates back into the slider's own space.
        slider.update(world, 1.0f);
        slider.clearDirtyFlags();
    }
    float knobX(CUISlider &slider) { return slider.getControllerLayer()->getX(); }

    test::SoftwareScene scene{300, 100};
    test::FakePointer pointer;
    std::vector<int32_t> values;
};

TEST_F(UISliderTest, KnobStartsAtTheValueAndDragsToBothEnds) {
    auto slider = make(horizontal(0, 100, 50));
    ASSERT_TRUE(slider);
    EXPECT_FALSE(slider->isVertical());
    EXPECT_FLOAT_EQ(slider->getTrackLength(), 200.0f);
    EXPECT_FLOAT_EQ(knobX(*slider), 130.0f) << "track start + 100";
    EXPECT_FLOAT_EQ(slider->getControllerLayer()->getY(), 40.0f);

    frame(*slider, 140, 45, true, true); // press on the knob: the drag starts, nothing moves
    EXPECT_TRUE(slider->isDragging());
    EXPECT_TRUE(values.empty());
    frame(*slider, 400, 45, true); // past the far end
    EXPECT_FLOAT_EQ(knobX(*slider), 230.0f);
    frame(*slider, 90, 45, true); // knob centred on 90.5: 80.5, a quarter of the way
    EXPECT_FLOAT_EQ(knobX(*slider), 80.5f);
    frame(*slider, 90, 45, true); // no movement, no report
    frame(*slider, 0, 45, true);  // before the start
    EXPECT_FLOAT_EQ(knobX(*slider), 30.0f);
    // A value is reported only when it changes: 100 at the far end, (80.5 - 30) / 200 * 100 =
    // 25.25 reported as 25, and 0.
    EXPECT_EQ(values, (std::vector<int32_t>{100, 25, 0}));

    frame(*slider, 400, 45, false); // released: the drag ends
    EXPECT_FALSE(slider->isDragging());
    EXPECT_EQ(values.size(), 3u);
}

TEST_F(UISliderTest, OffsetRangeReportsItsEnds) {
    // With a range of 10..20 at 10, the knob sits at the track start, 30.
    auto slider = make(horizontal(10, 20, 10));
    ASSERT_TRUE(slider);
    EXPECT_FLOAT_EQ(knobX(*slider), 30.0f);
    // The press falls on the knob, which covers x 30..50 and y 40..50.
    frame(*slider, 45, 40, true, true);
    frame(*slider, 1000, 40, true);
    frame(*slider, -50, 49, true);
    // The ends of the track report the ends of the range, 20 and 10.
    EXPECT_EQ(values, (std::vector<int32_t>{20, 10}));
}

TEST_F(UISliderTest, APressOutsideTheTrackNeverDrags) {
    auto slider = make(horizontal(0, 100, 0));
    ASSERT_TRUE(slider);
    // y 39 is one row above the track top at 40.
    frame(*slider, 140, 39, true, true); // just above the track
    EXPECT_FALSE(slider->isDragging());
    // Moving onto the track with the button held is not a press, so no drag begins.
    frame(*slider, 140, 45, true); // moved over the track with the button held
    frame(*slider, 200, 45, true);
    EXPECT_FALSE(slider->isDragging());
    EXPECT_TRUE(values.empty());
    EXPECT_FLOAT_EQ(knobX(*slider), 30.0f);
}

TEST_F(UISliderTest, VerticalSliderFollowsTheWorldMatrix) {
    SliderProperties properties = horizontal(0, 50, 25);
    // With height given instead of width, the slider is vertical; the 120-pixel track image and
    // the 20-pixel knob leave 100 pixels to slide along.
    properties.erase("width");
    properties["height"] = int32_t(1);
    properties["background_path"] = std::string("10x120");
    properties["controller_path"] = std::string("10x20");
    auto slider = make(properties);
    ASSERT_TRUE(slider);
    EXPECT_TRUE(slider->isVertical());
    // 25 of 50 puts the knob halfway: 40 + 50 = 90.
    EXPECT_FLOAT_EQ(slider->getControllerLayer()->getY(), 90.0f);
    EXPECT_FLOAT_EQ(slider->getControllerLayer()->getX(), 30.0f);

    // The game screen drawn 100 pixels to the right (a side bar): the client x is mapped back.
    CMatrix2D shifted(1.0f, 0.0f, 100.0f, 0.0f, 1.0f, 0.0f);
    frame(*slider, 35, 100, true, true, shifted);
    EXPECT_FALSE(slider->isDragging()) << "x 35.5 - 100 lies left of the track";
    // Release, then press again at client 135, which maps to 35.5, inside the track's x range of
    // 30..40.
    frame(*slider, 135, 100, false, false, shifted);
    frame(*slider, 135, 100, true, true, shifted);
    EXPECT_TRUE(slider->isDragging());
    // Far below the end, the knob is held at 40 + 100 = 140 and the value reported is 50.
    frame(*slider, 135, 500, true, false, shifted);
    EXPECT_FLOAT_EQ(slider->getControllerLayer()->getY(), 140.0f);
    EXPECT_EQ(values, (std::vector<int32_t>{50}));
}

TEST_F(UISliderTest, DrawsTrackThenKnob) {
    auto slider = make(horizontal(0, 100, 0));
    ASSERT_TRUE(slider);
    // The two fills tell the layers apart in the drawn pixels.
    slider->getBackgroundLayer()->getSurface()->fill(0xFF0000FFu);
    slider->getControllerLayer()->getSurface()->fill(0xFFFF0000u);
    scene.draw(*slider);
    EXPECT_EQ(scene.pixel(35, 45), 0xFF0000u) << "knob on top";
    EXPECT_EQ(scene.pixel(100, 45), 0x0000FFu);
    // Nothing is drawn above the track.
    EXPECT_EQ(scene.pixel(100, 20), 0u);
}

TEST_F(UISliderTest, RefusedConfigurations) {
    struct Case {
        const char *what;
        std::function<void(SliderProperties &)> change;
    };
    // Each case changes one property of a configuration that is accepted as it stands.
    const Case cases[] = {
        {"neither width nor height", [](SliderProperties &p) { p.erase("width"); }},
        {"no x", [](SliderProperties &p) { p.erase("x"); }},
        {"no callback", [](SliderProperties &p) { p.erase("onslide"); }},
        {"a value of the wrong type", [](SliderProperties &p) { p["var_min"] = std::string("0"); }},
        {"a track that cannot be loaded",
         [](SliderProperties &p) { p["background_path"] = std::string("x"); }},
        {"a knob that cannot be loaded",
         [](SliderProperties &p) { p["controller_path"] = std::string("x"); }},
        {"an empty range", [](SliderProperties &p) { p["var_max"] = int32_t(0); }},
        {"a knob as long as the track",
         [](SliderProperties &p) { p["controller_path"] = std::string("220x10"); }},
    };
    for (const Case &c : cases) {
        SliderProperties properties = horizontal(0, 100, 0);
        c.change(properties);
        EXPECT_FALSE(make(properties)) << c.what;
    }
}

TEST_F(UISliderTest, FullRangeOfIntegersDoesNotOverflow) {
    // The span INT32_MAX - INT32_MIN does not fit in an int32_t.
    auto slider = make(horizontal(INT32_MIN, INT32_MAX, 0));
    ASSERT_TRUE(slider);
    frame(*slider, 140, 45, true, true);
    frame(*slider, 1000, 45, true);
    frame(*slider, -1000, 45, true);
    ASSERT_EQ(values.size(), 2u);
    // Far past the start, the slider still reports exactly INT32_MIN.
    EXPECT_EQ(values[1], INT32_MIN);
}

TEST_F(UISliderTest, CloneCarriesTheDragState) {
    auto slider = make(horizontal(0, 100, 50));
    ASSERT_TRUE(slider);
    frame(*slider, 140, 45, true, true);
    // clone(true) shares the knob layer and carries on the drag already under way.
    auto copy = std::dynamic_pointer_cast<CUISlider>(slider->clone(true));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isDragging());
    EXPECT_EQ(copy->getControllerLayer(), slider->getControllerLayer());
    // The copy's drag reports through the same callback.
    frame(*copy, 400, 45, true);
    EXPECT_EQ(values, (std::vector<int32_t>{100}));
    // clone(false) gets a knob layer of its own and no drag.
    auto blank = std::dynamic_pointer_cast<CUISlider>(slider->clone(false));
    EXPECT_FALSE(blank->isDragging());
    EXPECT_NE(blank->getControllerLayer(), slider->getControllerLayer());
}

} // namespace
} // namespace veltane
