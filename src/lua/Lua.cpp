// Stand-in Lua host: no virtual machine is linked yet, so every chunk and call fails
// honestly and no filter is ever installed.
#include "lua/Lua.h"

namespace veltane {

namespace {
const char *const NO_LUA = "Lua is not available in this build";
}

bool CLua::runString(const std::string &) {
    errorText = NO_LUA;
    return true;
}

bool CLua::callFunction(const std::string &, const std::map<std::string, std::string> &) {
    errorText = NO_LUA;
    return true;
}

bool CLua::callFunctionNoArgs(const std::string &) {
    errorText = NO_LUA;
    return true;
}

bool CLua::callTagFilter(const CScriptBlock &, int &result) {
    result = 0;
    return false;
}

bool CLua::callEventFilter(const CScriptBlock &, int &result) {
    result = 0;
    return false;
}

bool CLua::callLogFilter(const std::string &, int &result) {
    result = 0;
    return false;
}

} // namespace veltane
