// Fuzz target: reading saved script blocks and saved variables from an object stream that
// may come from outside. The first byte picks the layout: 0 indexed keys, 1 inline keys,
// 2 untagged.
#include <cstddef>
#include <cstdint>

#include "language/ScriptBlock.h"
#include "language/VeltaneVariables.h"
#include "platform/Charset.h"
#include "resource/Serializer.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const int layout = data[0] % 3;
    auto memory = makeMemoryFromBytes(data + 1, static_cast<int32_t>(size - 1));

    auto attach = [&](CSerializer &reader) {
        reader.setUntagged(layout == 2);
        reader.attach(layout == 1 ? 1 : 0, memory);
    };
    {
        CSerializer reader;
        attach(reader);
        CScriptBlock block;
        block.deserialize(reader);
        block.toCommaText(CHARSET_UTF8);
    }
    {
        CSerializer reader;
        attach(reader);
        CVeltaneVariables variables;
        variables.deserialize(reader);
        std::map<std::string, std::string> listed;
        variables.listAsText(listed);
        variables.evaluate("1+x");
    }
    return 0;
}
