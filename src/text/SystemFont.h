// The system font of message layers, last in each font list.
// INCOMPLETE: an empty font until the text subsystem finds faces through fontconfig.
#pragma once

#include "text/Font.h"

namespace veltane {

class CSystemFont : public CFont {
public:
    CSystemFont();
};

} // namespace veltane
