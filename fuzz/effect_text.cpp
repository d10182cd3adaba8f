// Fuzzes the parser of the effect text that lyshader receives (no GPU is needed to parse).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/GpuEffect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    veltane::platform::EffectSource source;
    const std::string error =
        veltane::platform::parseEffectText(std::string(reinterpret_cast<const char *>(data), size), source);
    // A text that parses has no pass outside a technique.
    if (error.empty())
        for (const auto &technique : source.techniques)
            for (const auto &pass : technique.passes)
                (void)pass.source.size();
    return 0;
}
