// Fuzz target of the compiled script reader: any bytes must give blocks or nothing, never a
// crash, an overread or a huge allocation.
#include <cstddef>
#include <cstdint>

#include "language/CompiledScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    if (!veltane::isCompiledScript(bytes, size))
        return 0;
    std::vector<std::unique_ptr<veltane::CScriptBlock>> blocks;
    std::unordered_map<std::string, int32_t> labels;
    veltane::readCompiledScript(bytes, size, blocks, labels);
    for (const auto &block : blocks)
        (void)block->toTagText();
    return 0;
}
