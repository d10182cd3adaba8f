// A layer's current properties written into scenario variables (the var tag's layer queries).
#pragma once
#include <string>

#include "display/Layer.h"

namespace veltane {

class CVariables;

// Writes left, top, width, height, alpha, anchor, scale, rotation, flips, visibility, the
// surface size (only with a surface), clip, blend mode, colour effects, shader and its
// constants, clickable threshold, draggable and drag area, each as prefix + key.
void storeLayerInfo(CVariables &variables, const std::string &prefix, ILayer &layer);

// A float as the layer queries write it: "%.9g" in the C locale, "nan", and "infinity" with a
// leading '-' when negative.
std::string formatLayerFloat(double value);

} // namespace veltane
