// Layer properties written into variables, and the float text they use.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "display/DisplayTestSupport.h"
#include "display/LayerAttributes.h"
#include "display/LayerInfo.h"
#include "language/Variables.h"

namespace veltane {
namespace {

// Values are written with up to nine significant digits and no trailing zeros, and infinities are
// spelled out. For example, float 0.1 widens to 0.1000000014901… and prints as "0.100000001". 10
// prints as "10", with no point.
TEST(LayerInfo, FloatTextIsNineDigitsWithSpelledInfinities) {
    struct Case {
        double value;
        const char *text;
    } cases[] = {
        {0.5, "0.5"},
        {10, "10"},
        {static_cast<float>(0.1), "0.100000001"},
        {-2.25, "-2.25"},
        {std::numeric_limits<double>::infinity(), "infinity"},
        {-std::numeric_limits<double>::infinity(), "-infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatLayerFloat(c.value), c.text) << c.text;
}

// Every alpha from 0 to 255 applied through the tags must be stored by storeLayerInfo as the same
// integer.
TEST(LayerInfo, EveryAlphaSetByTheTagsReadsBack) {
    auto renderer = std::make_shared<test::StubRenderer>();
    std::shared_ptr<CLayer> layer = makeLayer(renderer);
    CVariables variables;
    for (int alpha = 0; alpha <= 255; ++alpha) {
        applyLayerAttributes({{"alpha", std::to_string(alpha)}}, *layer);
        storeLayerInfo(variables, "v.", *layer);
        // ASSERT stops at the first mismatch instead of reporting up to 256 failures.
        ASSERT_EQ(variables.getInt("v.alpha"), alpha);
    }
}

// surfacewidth is preset to 77 to show that storeLayerInfo leaves it alone while the layer has no
// surface.
TEST(LayerInfo, WritesTheTableOfProperties) {
    auto renderer = std::make_shared<test::StubRenderer>();
    std::shared_ptr<CLayer> layer = makeLayer(renderer);
    CVariables variables;
    variables.setInt("p.surfacewidth", 77);
    applyLayerAttributes({{"left", "-3.7"},
                          {"top", "8.9"},
                          {"xscale", "50"},
                          {"yscale", "250"},
                          {"rotate", "45.5"},
                          {"reversex", "false"},
                          {"visible", "false"},
                          {"clip", "10,20,100,50"},
                          {"layermode", "screen"},
                          {"grayscale", "1"},
                          {"colormultiply", "ff8000"},
                          {"shaderconstant", "amp,freq,none"},
                          {"amp", "0.1"},
                          {"freq", "1,2"}},
                         *layer);
    layer->setDragArea(TRect<float>(0, 0, 640, 480));
    layer->setDraggable(true);
    storeLayerInfo(variables, "p.", *layer);
    // Stored by truncation toward zero: -3.7 gives -3, where floor would give -4, and 8.9 gives 8.
    EXPECT_EQ(variables.getInt("p.left"), -3);
    EXPECT_EQ(variables.getInt("p.top"), 8);
    // Scales are written back as percent.
    EXPECT_EQ(variables.getInt("p.xscale"), 50);
    EXPECT_EQ(variables.getInt("p.yscale"), 250);
    EXPECT_EQ(variables.getInt("p.rotate"), 45);
    // "false" is not "0", so reversex is on.
    EXPECT_EQ(variables.getInt("p.reversex"), 1);
    // Only the text "0" switches visibility off.
    EXPECT_EQ(variables.getInt("p.visible"), 1);
    // Without a surface the older surfacewidth stays.
    EXPECT_EQ(variables.getInt("p.surfacewidth"), 77);
    // The clip is written in the same left,top,width,height text it was given.
    EXPECT_EQ(variables.getString("p.clip"), "10,20,100,50");
    EXPECT_EQ(variables.getInt("p.layermode"), BLEND_SCREEN);
    EXPECT_EQ(variables.getInt("p.grayscale"), 1);
    EXPECT_EQ(variables.getInt("p.colormultiply"), 0xff8000);
    // "none" has no entry, so two constants remain, each with its name and indexed data.
    EXPECT_EQ(variables.getInt("p.shaderconstant.size"), 2);
    EXPECT_EQ(variables.getString("p.shaderconstant.0.name"), "amp");
    // 0.1 is stored as a float, hence nine digits.
    EXPECT_EQ(variables.getString("p.shaderconstant.0.data.0"), "0.100000001");
    EXPECT_EQ(variables.getInt("p.shaderconstant.1.data.size"), 2);
    EXPECT_EQ(variables.getString("p.shaderconstant.1.data.1"), "2");
    EXPECT_EQ(variables.getInt("p.draggable"), 1);
    // The drag area was built with width 640 and height 480 but is written as inclusive edges: 0 +
    // 640 - 1 = 639 and 0 + 480 - 1 = 479.
    EXPECT_EQ(variables.getString("p.dragarea"), "0,0,639,479");

    // A clip of three parts leaves the clip alone.
    applyLayerAttributes({{"clip", "1,2,3"}}, *layer);
    storeLayerInfo(variables, "p.", *layer);
    EXPECT_EQ(variables.getString("p.clip"), "10,20,100,50");

    auto surface = makeSurface();
    // create reports success as false.
    ASSERT_FALSE(surface->create(30, 20, SURFACE_ARGB32, 0));
    layer->setSurface(surface);
    storeLayerInfo(variables, "p.", *layer);
    // With a surface, its size replaces the earlier 77.
    EXPECT_EQ(variables.getInt("p.surfacewidth"), 30);
    EXPECT_EQ(variables.getInt("p.surfaceheight"), 20);
    // The clip set earlier decides the layer's width.
    EXPECT_EQ(variables.getInt("p.width"), 100);
}

} // namespace
} // namespace veltane
