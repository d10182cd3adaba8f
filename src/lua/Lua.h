// Lua host of the interpreter. This is a stand-in until the Lua subsystem is built: it
// offers the operations the interpreter calls, runs no Lua at all and says so through its
// error text, and reports "no filter installed" for every filter.
#pragma once
#include <map>
#include <string>

namespace veltane {

class CVeltane;
class CScriptBlock;

class CLua {
public:
    explicit CLua(CVeltane *owner) : owner(owner) {}
    // Virtual so that tests can put a recording double in the interpreter's place.
    virtual ~CLua() = default;
    CLua(const CLua &) = delete;
    CLua &operator=(const CLua &) = delete;

    // Compiles and runs a chunk; true on error, the message kept in errorText.
    virtual bool runString(const std::string &source);
    // Calls a dotted function with the engine object and a table; true on error.
    virtual bool callFunction(const std::string &name, const std::map<std::string, std::string> &args);
    // Calls a dotted function with only the engine object; true on error.
    virtual bool callFunctionNoArgs(const std::string &name);
    // Each filter: true on a Lua error, else result holds the filter's answer (0: none).
    virtual bool callTagFilter(const CScriptBlock &block, int &result);
    virtual bool callEventFilter(const CScriptBlock &handler, int &result);
    virtual bool callLogFilter(const std::string &line, int &result);

    // The message of the last failed call.
    std::string errorText;

protected:
    CVeltane *owner;
};

} // namespace veltane
