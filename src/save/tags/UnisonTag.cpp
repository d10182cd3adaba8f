// The unison tag: synchronises a save file with a save server and reports what went wrong.
#include "language/VeltaneVariables.h"
#include "save/SaveData.h"
#include "script/Veltane.h"

namespace veltane {

void CVeltane::tagUnison(CScriptBlock &block, bool) {
    const std::string result = saveData->syncWithServer(
        getAttribute(block, "file"), getAttribute(block, "server"), getAttribute(block, "appname"),
        getAttribute(block, "id"), getAttribute(block, "pass"));
    if (result.empty())
        return;
    // The block's tag text shows the password as "***".
    reportError(1, block, "%s", result.c_str());
    variables->setEngineString("s.result", result);
}

} // namespace veltane
