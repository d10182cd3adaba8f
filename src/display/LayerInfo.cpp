// Layer properties into scenario variables.
#include "display/LayerInfo.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "language/Variables.h"
#include "platform/Numbers.h"

namespace veltane {

namespace {

// Cuts the fraction towards zero; values beyond int32 (or NaN) give INT32_MIN, the value an
// out-of-range conversion always produced here.
int32_t truncate(double value) {
    // The open bounds admit every value whose truncation fits in int32, so -2147483648.9 still
    // gives -2147483648. NaN fails both comparisons and takes the INT32_MIN branch.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Four values joined by commas with no spaces, each formatted by formatLayerFloat.
std::string joinFloats(float a, float b, float c, float d) {
    return formatLayerFloat(a) + "," + formatLayerFloat(b) + "," + formatLayerFloat(c) + "," +
           formatLayerFloat(d);
}

} // namespace

std::string formatLayerFloat(double value) {
    // The sign of a NaN is kept, so a negative NaN reads "-nan".
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-infinity" : "infinity";
    // Finite values go to formatDouble with 9, the precision the header gives as "%.9g".
    return formatDouble(value, 9);
}

void storeLayerInfo(CVariables &variables, const std::string &prefix, ILayer &layer) {
    // Every key gets the caller's prefix, so prefix "l." stores the left edge as "l.left".
    auto setInt = [&](const std::string &key, int32_t value) { variables.setInt(prefix + key, value); };
    auto setText = [&](const std::string &key, const std::string &value) {
        variables.setString(prefix + key, value);
    };
    setInt("left", truncate(layer.getX()));
    setInt("top", truncate(layer.getY()));
    setInt("width", truncate(layer.getWidth()));
    setInt("height", truncate(layer.getHeight()));
    // The opacity is 0-1 in single precision; scaling it in float keeps every n/255 that the
    // layer tags set reading back as n.
    setInt("alpha", truncate(layer.getAlpha() * 255.0f));
    setInt("anchorx", truncate(layer.getAnchorX()));
    setInt("anchory", truncate(layer.getAnchorY()));
    // Scales are stored as percentages: 1.5 becomes 150 and 0.333 becomes 33.
    setInt("xscale", truncate(layer.getScaleX() * 100.0f));
    setInt("yscale", truncate(layer.getScaleY() * 100.0f));
    setInt("rotate", truncate(layer.getRotation()));
    setInt("reversex", layer.getReverseX() ? 1 : 0);
    setInt("reversey", layer.getReverseY() ? 1 : 0);
    setInt("visible", layer.isVisible() ? 1 : 0);
    // Without a surface these two keys are not written at all, so whatever they held before is
    // left untouched.
    if (std::shared_ptr<ISurface> surface = layer.getSurface()) {
        setInt("surfacewidth", surface->getWidth());
        setInt("surfaceheight", surface->getHeight());
    }
    const TRect<float> &clip = layer.getClipRect();
    // The clip is written as left, top, width, height, while dragarea below is written as left,
    // top, right, bottom.
    setText("clip", joinFloats(clip.getLeft(), clip.getTop(), clip.getWidth(), clip.getHeight()));
    setInt("layermode", layer.getBlendMode());
    setInt("negative", layer.isNegative() ? 1 : 0);
    setInt("grayscale", layer.isGrayscale() ? 1 : 0);
    setInt("colormultiply", layer.getColorMultiply());
    setText("shader", layer.getShader());
    ShaderConstants constants = layer.getShaderConstants();
    // Constants are laid out as shaderconstant.size, then shaderconstant.N.name,
    // shaderconstant.N.data.size and shaderconstant.N.data.M. For example, the second value of the
    // first constant lands under prefix + "shaderconstant.0.data.1".
    setInt("shaderconstant.size", static_cast<int32_t>(constants.size()));
    for (size_t n = 0; n < constants.size(); ++n) {
        std::string base = "shaderconstant." + std::to_string(n) + ".";
        setText(base + "name", constants[n].first);
        const std::vector<float> &data = constants[n].second;
        setInt(base + "data.size", static_cast<int32_t>(data.size()));
        for (size_t m = 0; m < data.size(); ++m)
            setText(base + "data." + std::to_string(m), formatLayerFloat(data[m]));
    }
    setInt("clickablethreshold", layer.getClickableThreshold());
    setInt("draggable", layer.isDraggable() ? 1 : 0);
    TRect<float> area = layer.getDragArea();
    setText("dragarea", joinFloats(area.getLeft(), area.getTop(), area.getRight(), area.getBottom()));
}

} // namespace veltane
