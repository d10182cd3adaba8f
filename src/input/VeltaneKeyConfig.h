// The interpreter's key configuration: the default role bindings.
#pragma once
#include "input/KeyConfig.h"
#include "script/Veltane.h"

namespace veltane {

class CVeltane::CVeltaneKeyConfig : public CKeyConfig {
public:
    // Starts with the default bindings of roles 0 to 16.
    explicit CVeltaneKeyConfig(CInputBase *input = currentInput);
};

} // namespace veltane
