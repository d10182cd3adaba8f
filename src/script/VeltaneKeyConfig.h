// The interpreter's key configuration: the default role bindings and their saved form.
#pragma once
#include "input/KeyConfig.h"
#include "resource/Serializer.h"
#include "script/Veltane.h"

namespace veltane {

class CVeltane::CVeltaneKeyConfig : public CKeyConfig, public ISerializable {
public:
    // Starts with the default bindings of roles 0 to 16.
    explicit CVeltaneKeyConfig(CInputBase *input = currentInput);

    // The bindings as one integer-set map under key 1. The wheel flags are not saved.
    void serialize(CSerializer &serializer) override;
    // Replaces all bindings when the field is there, keeps them when it is not; the wheel
    // flags stay as they are.
    void deserialize(CSerializer &serializer) override;
};

} // namespace veltane
