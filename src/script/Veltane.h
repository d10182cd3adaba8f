// The interpreter object. Incomplete for now: it holds only the nested input and key-configuration
// classes (defined in src/input/VeltaneInput.h and src/input/VeltaneKeyConfig.h); the interpreter
// itself, its tag table and state are added with the interpreter.
#pragma once

namespace veltane {

class CVeltane {
public:
    // The interpreter's input object: a CInput with per-frame overrides from Lua and taps as clicks.
    class CVeltaneInput;
    // The key configuration with the default role bindings and its saved form.
    class CVeltaneKeyConfig;
};

} // namespace veltane
