// The display attributes of a layer tag (position, opacity, transform, clip, blend mode,
// colour effects, shader, visibility) applied to one layer.
#pragma once

#include <map>
#include <string>

#include "display/Layer.h"
#include "language/ScriptBlock.h"

namespace veltane {

// Sets every display attribute present in attributes on layer, in a fixed order; absent and
// malformed attributes leave their property alone. Reports nothing.
void applyLayerAttributes(const AttributeMap &attributes, ILayer &layer);

// The readings of attribute text shared by the layer tags: a decimal number (0 when the text
// is none), a switch (off only for "0"), an unsigned hexadecimal number.
double attributeNumber(const std::string &text);
bool attributeSwitch(const std::string &text);
uint32_t attributeHex(const std::string &text);
// The blend mode named by text, or -1 for an unknown name.
int blendModeByName(const std::string &text);

} // namespace veltane
