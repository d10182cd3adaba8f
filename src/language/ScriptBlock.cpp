// Text forms of a script block.
#include "language/ScriptBlock.h"

#include <algorithm>

#include "platform/Charset.h"

namespace veltane {

const char *const HIDDEN_GOTO = "\vgoto";
const char *const HIDDEN_INDEX = "\vindex";

CScriptBlock &CScriptBlock::operator=(const CScriptBlock &other) {
    if (this != &other) {
        // kept is released and never taken from other, so after assignment the block keeps
        // nothing, like a copy-constructed one. The self check stops a block from dropping its
        // own.
        kept.release();
        name = other.name;
        attributes = other.attributes;
        file = other.file;
        line = other.line;
        marked = other.marked;
    }
    return *this;
}

std::string CScriptBlock::toTagText() const {
    std::string out = "[" + name;
    // Attributes come out in the map's byte-wise key order, with values as they are.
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
            // A multibyte character is copied whole and never escaped. The single bytes ',' and
            // '\' get a '\' in front, so the value a,b comes out as a\,b.
            size_t n = characterLengthAt(value.data(), value.size(), pos, code);
            if (n == 1 && (value[pos] == ',' || value[pos] == '\\'))
                out += '\\';
            out.append(value, pos, n);
            pos += n;
        }
    }
    return out;
}

// Field 5 is written only for marked blocks or untagged output, so a tagged save of an unmarked
// block lacks it, and reading that save leaves marked unchanged.
void CScriptBlock::serialize(CSerializer &serializer) {
    serializer.writeInt32(line, 2);
    serializer.writeString(name, 3);
    serializer.writeUInt32(static_cast<uint32_t>(attributes.size()), 4);
    for (const auto &[key, value] : attributes) {
        serializer.writeString(key, 0);
        serializer.writeString(value, 0);
    }
    // Saves of blocks without the mark stay as they always were.
    if (marked || serializer.isUntagged())
        serializer.writeBool(marked, 5);
}

void CScriptBlock::deserialize(CSerializer &serializer) {
    const bool tagged = !serializer.isUntagged();
    serializer.readInt32(line, 2);
    serializer.readString(name, 3);
    // In tagged data the attributes are replaced only when field 4 is found; untagged data always
    // carries the count.
    if (!tagged || !serializer.seekField(4, false)) {
        attributes.clear();
        uint32_t count = 0;
        serializer.readUInt32(count, 0);
        // Saves can come from outside: every pair needs at least its two lengths.
        count = serializer.takeElements(std::min(count, serializer.getStream()->remaining() / 8));
        // A count of 1000 with 80 bytes left reads at most 10 pairs.
        for (uint32_t i = 0; i < count; ++i) {
            std::pair<std::string, std::string> entry;
            serializer.readStringPair(entry);
            attributes.insert(std::move(entry));
        }
    }
    serializer.readBool(marked, 5);
    // Foreign data marks the block whatever field 5 said.
    if (serializer.readsForeignData())
        marked = true;
    if (tagged) {
        // A missing field 1 leaves 1, so only an explicit 0 turns the block into text.
        uint32_t textRecord = 1;
        serializer.readUInt32(textRecord, 1);
        if (textRecord == 0) {
            attributes["data"] = std::move(name);
            name = "print";
        }
    }
}

} // namespace veltane
