// Text forms of a script block.
#include "script/ScriptBlock.h"

#include "platform/Charset.h"

namespace veltane {

const char *const HIDDEN_GOTO = "\vgoto";
const char *const HIDDEN_INDEX = "\vindex";

std::string CScriptBlock::toTagText() const {
    std::string out = "[" + name;
    for (const auto &[key, value] : attributes) {
        out += ' ';
        out += key;
        out += "=\"";
        out += value;
        out += '"';
    }
    out += ']';
    return out;
}

std::string CScriptBlock::toCommaText(int code) const {
    std::string out = name;
    for (const auto &[key, value] : attributes) {
        out += ',';
        out += key;
        out += ',';
        // A backslash must be escaped too: the reader drops every unescaped one.
        for (size_t pos = 0; pos < value.size();) {
            size_t n = characterLengthAt(value.data(), value.size(), pos, code);
            if (n == 1 && (value[pos] == ',' || value[pos] == '\\'))
                out += '\\';
            out.append(value, pos, n);
            pos += n;
        }
    }
    return out;
}

} // namespace veltane
