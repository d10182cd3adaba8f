// Tag attributes onto a layer, in the order the layer tags have always applied them.
#include "display/LayerAttributes.h"

#include <vector>

#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/StringFunctions.h"

namespace veltane {

// Text that parseDouble rejects reads as 0, so a malformed number sets the property to 0 instead
// of leaving it alone.
double attributeNumber(const std::string &text) {
    double value = 0.0;
    if (!parseDouble(text.c_str(), value))
        return 0.0;
    return value;
}

// Only the exact text "0" is off; "", "false" and "00" all read as on.
bool attributeSwitch(const std::string &text) {
    return text != "0";
}

uint32_t attributeHex(const std::string &text) {
    return strtoul32(text.c_str(), nullptr, 16);
}

// Colour-key mode has no name here, so attributes can never select it.
int blendModeByName(const std::string &text) {
    if (text == "normal")
        return BLEND_NORMAL;
    if (text == "add")
        return BLEND_ADD;
    if (text == "screen")
        return BLEND_SCREEN;
    if (text == "multiply")
        return BLEND_MULTIPLY;
    return -1;
}

namespace {

std::vector<std::string> splitAtCommas(const std::string &text) {
    std::vector<std::string> parts;
    splitString(text, parts, ",", getCharsetCode());
    return parts;
}

float number(const std::string &text) {
    return static_cast<float>(attributeNumber(text));
}

} // namespace

void applyLayerAttributes(const AttributeMap &attributes, ILayer &layer) {
    // This yields a pointer instead of a copy, so an absent attribute (null) stays distinct from
    // one with empty text.
    auto value = [&](const char *name) -> const std::string * {
        auto it = attributes.find(name);
        return it == attributes.end() ? nullptr : &it->second;
    };
    if (auto v = value("left"))
        layer.setX(number(*v));
    if (auto v = value("top"))
        layer.setY(number(*v));
    // Alpha is given on a 0-255 scale: 255 becomes 1.0 and 128 about 0.502.
    if (auto v = value("alpha"))
        layer.setAlpha(static_cast<float>(attributeNumber(*v) / 255.0));
    if (auto v = value("anchorx"))
        layer.setAnchorX(number(*v));
    if (auto v = value("anchory"))
        layer.setAnchorY(number(*v));
    // Scale is a percentage: 150 becomes 1.5.
    if (auto v = value("xscale"))
        layer.setScaleX(static_cast<float>(attributeNumber(*v) / 100.0));
    if (auto v = value("yscale"))
        layer.setScaleY(static_cast<float>(attributeNumber(*v) / 100.0));
    if (auto v = value("rotate"))
        layer.setRotation(number(*v));
    if (auto v = value("reversex"))
        layer.setReverseX(attributeSwitch(*v));
    if (auto v = value("reversey"))
        layer.setReverseY(attributeSwitch(*v));
    if (auto v = value("clip")) {
        // Anything other than exactly four comma-separated numbers leaves the clip alone.
        std::vector<std::string> parts = splitAtCommas(*v);
        if (parts.size() == 4)
            layer.setClipRect(
                TRect<float>(number(parts[0]), number(parts[1]), number(parts[2]), number(parts[3])));
    }
    if (auto v = value("layermode")) {
        int mode = blendModeByName(*v);
        if (mode >= 0)
            layer.setBlendMode(mode);
    }
    if (auto v = value("negative"))
        layer.setNegative(attributeSwitch(*v));
    if (auto v = value("grayscale"))
        layer.setGrayscale(attributeSwitch(*v));
    if (auto v = value("colormultiply"))
        layer.setColorMultiply(static_cast<int>(attributeHex(*v)));
    if (auto v = value("shader"))
        layer.setShader(*v);
    // Visibility goes through setVisible, so showing a layer under the pointer also syncs its
    // rollout state.
    if (auto v = value("visible"))
        layer.setVisible(attributeSwitch(*v));
    if (auto v = value("shaderconstant")) {
        ShaderConstants constants;
        // Each listed name refers to another attribute that holds that constant's comma-separated
        // floats. For example, shaderconstant "a,b" with a "1,2" and no b gives [("a", [1, 2])].
        // The new list replaces the old one, even when it ends up empty.
        for (const std::string &name : splitAtCommas(*v)) {
            auto data = attributes.find(name);
            if (data == attributes.end())
                continue;
            std::vector<float> floats;
            for (const std::string &part : splitAtCommas(data->second))
                floats.push_back(number(part));
            constants.emplace_back(name, std::move(floats));
        }
        layer.setShaderConstants(constants);
    }
}

} // namespace veltane
