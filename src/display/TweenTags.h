// Pieces of the tween tags that do not need the interpreter: easing names and property setters.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "display/DisplayObject.h"

namespace veltane {

// The easing code of a curve name ("easein_quad" 1 ... "easeinout_bounce" 30); 0 (linear)
// for any other text.
int easingByName(const std::string &name);

// A setter of the property param ("left", "top", "alpha", "xscale", "yscale", "rotate") on
// target, which it holds weakly: once the target is gone the setter does nothing. Empty for
// any other param.
std::function<void(float)> makePropertySetter(const std::string &param, std::weak_ptr<IDisplayObject> target);

// A tag value of param in the property's own unit: alpha 0-255 to 0-1, scales in percent to
// factors, the others unchanged.
float propertyTweenValue(const std::string &param, float value);

} // namespace veltane
