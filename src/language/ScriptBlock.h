// One unit of a scenario: a tag with its attributes, a piece of text ("print") or a click
// wait ("@"). Blocks are plain values; they are also part of saved state.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "resource/Serializer.h"
#include "trust/KeptObject.h"

namespace veltane {

// Attribute names to values, ordered byte-wise by name; one value per name.
using AttributeMap = std::map<std::string, std::string>;

// Names that begin with 0x0B are made by the parser for compiled conditions and loops and
// are never traced.
extern const char *const HIDDEN_GOTO;  // "\vgoto": always jumps to its HIDDEN_INDEX
extern const char *const HIDDEN_INDEX; // "\vindex": the jump target, decimal block index

class CScriptBlock : public ISerializable {
public:
    std::string name;
    AttributeMap attributes;
    // Script file of a negative line; empty for blocks that come from a parsed file.
    std::string file;
    // > 0: line of the script the caret is in; < 0: -line of `file`; 0: no position.
    int32_t line = 0;
    // Marked: brought by a foreign save (one this installation did not sign), or run on behalf
    // of such a block. The dispatcher runs it only when its tag acts inside the game alone, and
    // what it installs or records keeps the mark, through later saves too.
    bool marked = false;
    // What the session's account keeps for this block while it lives, when it is a marked block
    // that the engine keeps (a reaction, a record, a back-log entry: trust::keepBlock). A copy
    // is a block of its own and starts with nothing kept: its keeper charges it.
    trust::CKeptObject kept;

    CScriptBlock() = default;
    explicit CScriptBlock(std::string blockName) : name(std::move(blockName)) {}
    CScriptBlock(std::string blockName, int32_t blockLine) : name(std::move(blockName)), line(blockLine) {}
    // The form used for text: "print" with "data".
    CScriptBlock(std::string blockName, const std::string &attribute, std::string value, int32_t blockLine)
        : name(std::move(blockName)), line(blockLine) {
        attributes.emplace(attribute, std::move(value));
    }
    ~CScriptBlock() override = default;
    CScriptBlock(const CScriptBlock &other)
        : ISerializable(other), name(other.name), attributes(other.attributes), file(other.file),
          line(other.line), marked(other.marked) {}
    CScriptBlock(CScriptBlock &&) = default;
    // What this block held goes, and what it kept with it.
    CScriptBlock &operator=(const CScriptBlock &other);
    CScriptBlock &operator=(CScriptBlock &&) = default;

    // "[name a=\"1\" b=\"2\"]" in attribute order, values unescaped; for error messages.
    std::string toTagText() const;
    // "name,a,1,b,2": every ',' and '\' inside a value gets a '\' in front (multibyte-aware
    // under the given character-set code), so splitting at ',' with '\' as escape gives the
    // values back unchanged.
    std::string toCommaText(int code) const;

    // Fields 2 (line), 3 (name), 4 (attribute count, then name and value strings) and, for a
    // marked block, 5 (the mark; always written when untagged); the file is not saved.
    void serialize(CSerializer &serializer) override;
    // Fields that are absent keep what the block had. A record of the older text form
    // (field 1 holding 0) becomes a "print" block whose "data" is the name read. Every block
    // read from foreign data is marked.
    void deserialize(CSerializer &serializer) override;
};

} // namespace veltane
