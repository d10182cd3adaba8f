// The macroadd and macrodel tags: the list of macro files searched for undefined tags.
#include <algorithm>

#include "script/Veltane.h"
#include "trust/GamePaths.h"

namespace veltane {

void CVeltane::tagMacroadd(CScriptBlock &block, bool) {
    std::string file = getAttribute(block, "file");
    // No script of the save folder loads: a macro file there would only fail at every macro.
    if (trust::mayRunAsScript(file, scriptEncoding) == trust::ScriptVerdict::InSaveFolder) {
        reportScriptInSaveFolder(file, traceTagText(block), block.marked);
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
