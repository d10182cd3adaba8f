// The macroadd and macrodel tags: the list of macro files searched for undefined tags.
#include <algorithm>

#include "script/Veltane.h"

namespace veltane {

void CVeltane::tagMacroadd(CScriptBlock &block, bool) {
    std::string file = getAttribute(block, "file");
    // Macro files load when a tag of any frame calls a macro: one in the save folder would be
    // loaded for the game's own blocks too.
    if (block.foreign && namesScriptInSaveFolder(file)) {
        reportRefusedFromElsewhere(traceTagText(block));
        return;
    }
    if (std::find(macroFiles.begin(), macroFiles.end(), file) == macroFiles.end())
        macroFiles.push_back(std::move(file));
}

void CVeltane::tagMacrodel(CScriptBlock &block, bool) {
    auto it = std::find(macroFiles.begin(), macroFiles.end(), getAttribute(block, "file"));
    if (it != macroFiles.end())
        macroFiles.erase(it);
}

} // namespace veltane
