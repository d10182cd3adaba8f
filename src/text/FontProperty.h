// The font property record of message layers. Stand-in until the text subsystem is built:
// only the face names exist, with no defaults and no serialised form.
#pragma once
#include <string>

namespace veltane {

class CFontProperty {
public:
    std::string face;
    std::string rubyFace;
};

} // namespace veltane
