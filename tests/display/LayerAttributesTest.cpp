// Display attributes of the layer tags applied to one layer: conversions, order and the
// attributes that are ignored when malformed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "display/LayerAttributes.h"

namespace veltane {
namespace {

// Records which setters run, in order.
class SetterLog : public CLayer {
public:
    // The base is built with a null argument, as the other plain layers in these tests are, so the
    // logger needs nothing else to run.
    SetterLog() : CLayer(nullptr) {}
    // Each override first logs the attribute key it serves, then forwards to the base setter
    // through the comma operator. The base value is still stored, so the getters below see it. The
    // log reads in call order and uses the attribute names, so it compares directly with the table
    // of names.
    void setX(float v) override { note("left"), CLayer::setX(v); }
    void setY(float v) override { note("top"), CLayer::setY(v); }
    void setAlpha(float v) override { note("alpha"), CLayer::setAlpha(v); }
    void setAnchorX(float v) override { note("anchorx"), CLayer::setAnchorX(v); }
    void setAnchorY(float v) override { note("anchory"), CLayer::setAnchorY(v); }
    void setScaleX(float v) override { note("xscale"), CLayer::setScaleX(v); }
    void setScaleY(float v) override { note("yscale"), CLayer::setScaleY(v); }
    void setRotation(float v) override { note("rotate"), CLayer::setRotation(v); }
    void setReverseX(bool v) override { note("reversex"), CLayer::setReverseX(v); }
    void setReverseY(bool v) override { note("reversey"), CLayer::setReverseY(v); }
    void setClipRect(const TRect<float> &r) override { note("clip"), CLayer::setClipRect(r); }
    void setBlendMode(int v) override { note("layermode"), CLayer::setBlendMode(v); }
    void setNegative(bool v) override { note("negative"), CLayer::setNegative(v); }
    void setGrayscale(bool v) override { note("grayscale"), CLayer::setGrayscale(v); }
    void setColorMultiply(int v) override { note("colormultiply"), CLayer::setColorMultiply(v); }
    void setShader(const std::string &v) override { note("shader"), CLayer::setShader(v); }
    void setVisible(bool v) override { note("visible"), CLayer::setVisible(v); }
    void setShaderConstants(const ShaderConstants &v) override {
        note("shaderconstant"), CLayer::setShaderConstants(v);
    }
    int note(const char *name) {
        log.push_back(name);
        return 0;
    }
    // Names in call order. Tests clear it after their own setup calls, so only the calls made by
    // applyLayerAttributes remain.
    std::vector<std::string> log;
};

TEST(LayerAttributesTest, AllAttributesInTableOrder) {
    // The sequence in which applyLayerAttributes must call the setters, one call for each
    // attribute present. It is not alphabetical, so it is a fixed table order.
    const std::vector<std::string> order = {
        "left",     "top",       "alpha",         "anchorx",  "anchory", "xscale",
        "yscale",   "rotate",    "reversex",      "reversey", "clip",    "layermode",
        "negative", "grayscale", "colormultiply", "shader",   "visible", "shaderconstant"};
    // Worked values: alpha 128 becomes 128/255. Scales are percent, so 50 becomes 0.5. The clip is
    // left,top,width,height. "negative" is empty and "visible" is "false", yet both end up on. The
    // names listed in "shaderconstant" are looked up as further keys of this same map. "amp" and
    // "freq" are themselves no attributes and call no setter.
    AttributeMap attributes = {{"left", "10.5"},
                               {"top", "-4"},
                               {"alpha", "128"},
                               {"anchorx", "3"},
                               {"anchory", "7"},
                               {"xscale", "50"},
                               {"yscale", "250"},
                               {"rotate", "45"},
                               {"reversex", "1"},
                               {"reversey", "0"},
                               {"clip", "10,20,100,50"},
                               {"layermode", "screen"},
                               {"negative", ""},
                               {"grayscale", "yes"},
                               {"colormultiply", "ff8000"},
                               {"shader", "wave"},
                               {"visible", "false"},
                               {"shaderconstant", "amp,freq,missing"},
                               {"amp", "0.5"},
                               {"freq", "1,2"}};
    SetterLog layer;
    // Visibility is switched off first, so the true read later proves that the text "false" turned
    // it on. The log is then cleared so this call does not count.
    layer.setVisible(false);
    layer.log.clear();
    applyLayerAttributes(attributes, layer);
    EXPECT_EQ(layer.log, order);

    EXPECT_FLOAT_EQ(layer.getX(), 10.5f);
    EXPECT_FLOAT_EQ(layer.getY(), -4.0f);
    EXPECT_FLOAT_EQ(layer.getAlpha(), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(layer.getAnchorX(), 3.0f);
    EXPECT_FLOAT_EQ(layer.getAnchorY(), 7.0f);
    EXPECT_FLOAT_EQ(layer.getScaleX(), 0.5f);
    EXPECT_FLOAT_EQ(layer.getScaleY(), 2.5f);
    EXPECT_FLOAT_EQ(layer.getRotation(), 45.0f);
    EXPECT_TRUE(layer.getReverseX());
    EXPECT_FALSE(layer.getReverseY());
    TRect<float> clip = layer.getClipRect();
    EXPECT_EQ(clip.left, 10.0f);
    EXPECT_EQ(clip.top, 20.0f);
    // Edges are inclusive: right = 10 + 100 - 1 = 109 and bottom = 20 + 50 - 1 = 69.
    EXPECT_EQ(clip.right, 109.0f);
    EXPECT_EQ(clip.bottom, 69.0f);
    EXPECT_EQ(layer.getBlendMode(), BLEND_SCREEN);
    EXPECT_TRUE(layer.isNegative()) << "the empty text is on";
    EXPECT_TRUE(layer.isGrayscale());
    // The text "ff8000" is read as hexadecimal.
    EXPECT_EQ(layer.getColorMultiply(), 0xFF8000);
    EXPECT_EQ(layer.getShader(), "wave");
    EXPECT_TRUE(layer.isVisible()) << "only \"0\" switches off";
    // "missing" has no entry in the map and is dropped. "1,2" splits into two floats.
    ShaderConstants expected = {{"amp", {0.5f}}, {"freq", {1.0f, 2.0f}}};
    EXPECT_EQ(layer.getShaderConstants(), expected);
}

// Rejected values (a clip of three parts, the text "Normal") make no setter call and keep the
// earlier value. An unreadable number still calls its setter and reads as zero.
TEST(LayerAttributesTest, MalformedValuesLeaveOrReadAsZero) {
    SetterLog layer;
    layer.setBlendMode(BLEND_ADD);
    layer.setClipRect(TRect<float>(1, 2, 3, 4));
    layer.setX(9.0f);
    layer.log.clear();
    applyLayerAttributes({{"clip", "1,2,3"}, {"layermode", "Normal"}, {"left", "abc"}}, layer);
    // Only "left" reached a setter.
    EXPECT_EQ(layer.log, std::vector<std::string>({"left"}));
    EXPECT_TRUE(layer.getClipRect().sameEdges(TRect<float>(1, 2, 3, 4)));
    EXPECT_EQ(layer.getBlendMode(), BLEND_ADD);
    // "abc" read as 0, replacing the 9 set before.
    EXPECT_EQ(layer.getX(), 0.0f);

    // Five clip parts are rejected like three. "0" is the text that turns visibility off, and an
    // empty list leaves no shader constants.
    applyLayerAttributes({{"clip", "1,2,3,4,5"}, {"visible", "0"}, {"shaderconstant", ""}}, layer);
    EXPECT_TRUE(layer.getClipRect().sameEdges(TRect<float>(1, 2, 3, 4)));
    EXPECT_FALSE(layer.isVisible());
    EXPECT_TRUE(layer.getShaderConstants().empty());
}

// Round trip for every integer alpha: the stored n/255 times 255, truncated, must give n back. For
// example, 128 is stored as 0.50196 and reads back as 128, never as 127.999 truncated to 127.
TEST(LayerAttributesTest, EveryIntegerAlphaReadsBack) {
    CLayer layer(nullptr);
    for (int n = 0; n <= 255; ++n) {
        applyLayerAttributes({{"alpha", std::to_string(n)}}, layer);
        EXPECT_EQ(static_cast<int>(std::trunc(layer.getAlpha() * 255.0f)), n);
    }
}

} // namespace
} // namespace veltane
