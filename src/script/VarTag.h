// Shared between the var tag's files: what one operation works with. The text operations
// live in VarTag.cpp, the clock, file and query operations in VarTagQueries.cpp.
#pragma once
#include <cstdint>
#include <string>

#include "language/ScriptBlock.h"
#include "trust/MarkedCost.h"

namespace veltane {

class CVeltane;
class CVeltaneVariables;

struct VarTagCall {
    CVeltane &veltane;
    const CScriptBlock &block;
    // Where every result goes: the top local scope (writelocal) or the interpreter's store.
    CVeltaneVariables &dest;
    // The attribute `name` ("" when absent).
    std::string name;
    // The system operation that runs ("" for data).
    const char *operation;
    // The block's account: a marked block's attributes are counted there already.
    trust::CMarkedCost &cost;

    // Counts bytes of text the operation works through (its input, and the most it may make,
    // told from the sizes it is given) in the block's account, before the work. False, with
    // the refusal logged, when a marked block would pass its bound: the operation then makes
    // nothing.
    bool spend(uint64_t bytes) const;
    // The same for array elements the operation makes at once.
    bool mayMake(uint64_t elements) const;

    bool has(const char *attribute) const;
    // The attribute's text, "" when absent.
    std::string text(const char *attribute) const;
    // The same without a copy (a long value is not copied again), valid while the block lives.
    const std::string &textRef(const char *attribute) const;
    // The attribute as the C library's atoi reads it (0 when absent).
    int32_t number(const char *attribute) const;
    // On when present and not "0".
    bool flag(const char *attribute) const;
};

// "&#NNN;" and "&#xHHHH;" decoded to UTF-8; everything else copied unchanged.
std::string decodeCharacterReferences(const std::string &source);

void varDate(VarTagCall &call);
void varUnixtime(VarTagCall &call);
void varOs(VarTagCall &call);
void varScreenWidth(VarTagCall &call);
void varScreenHeight(VarTagCall &call);
void varFullscreen(VarTagCall &call);
void varMinimize(VarTagCall &call);
void varMessageLayerMeasure(VarTagCall &call);
void varGetMessageTags(VarTagCall &call);
void varGetBacklogSize(VarTagCall &call);
void varGetBacklogTags(VarTagCall &call);
void varGetLayerInfo(VarTagCall &call);
void varGetSoundInfo(VarTagCall &call);
void varFileExists(VarTagCall &call);
void varFileUpdateTime(VarTagCall &call);
void varFileCrc(VarTagCall &call);
void varGetExeParameter(VarTagCall &call);
void varGetFont(VarTagCall &call);

} // namespace veltane
