// Fuzzes script loading as the interpreter does it and the text conversions around it: the
// encoding is detected, the text converted from it to UTF-8 and Shift_JIS, and each form
// loaded as a compiled script when it is one, else parsed as scenario text under the
// encoding it is in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "language/CompiledScript.h"
#include "language/TextEncoding.h"
#include "language/VeltaneParser.h"
#include "platform/Charset.h"

using namespace veltane;

namespace {

void load(const std::string &data, int code) {
    // The engine reads tag.ini for every file it parses; here one fixed table stands for it.
    static const std::shared_ptr<const CIni> tagIni = [] {
        std::shared_ptr<CIni> ini = makeIni();
        ini->parse("[chara]\n0=name\n1=face\n");
        return ini;
    }();
    std::vector<std::unique_ptr<CScriptBlock>> blocks;
    std::unordered_map<std::string, int32_t> labels;
    if (isCompiledScript(data.data(), data.size())) {
        readCompiledScript(data.data(), data.size(), blocks, labels);
    } else {
        CVeltaneParser parser(tagIni);
        parser.setEncoding(code);
        parser.setText(data.c_str()); // the text ends at its first 0 byte, as in the engine
        parser.parse();
        blocks = parser.takeBlocks();
        labels = parser.getLabels();
    }
    // Labels lead into the script or to its end.
    for (const auto &label : labels)
        if (label.second < 0 || static_cast<size_t>(label.second) > blocks.size())
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const platform::Encoding detected = platform::detectEncoding(text.data(), text.size());
    load(text, detected == platform::Encoding::Utf8 ? 2 : 0);
    load(convertTextEncoding(text, detected, platform::Encoding::Utf8), 2);
    load(convertTextEncoding(text, detected, platform::Encoding::ShiftJIS), 0);
    return 0;
}
