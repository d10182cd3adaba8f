// Lua host of the interpreter: one Lua 5.1 state with the standard libraries, the engine
// object (the Lua class "CLua"), the socket core and the tag, event and log filters.
#pragma once
#include <iosfwd>
#include <map>
#include <string>

#include <luabind/lua_state_fwd.hpp>
#include <luabind/object_fwd.hpp>

namespace veltane {

class CVeltane;
class CScriptBlock;

class CLua {
public:
    // Builds the state. Every step runs protected: a step that fails (no memory, the socket
    // core missing) leaves what it would have added out, keeps its message in errorText and
    // writes it to standard error; the host stays usable for what was built.
    explicit CLua(CVeltane *owner);
    // Virtual so that tests can put a recording double in the interpreter's place.
    virtual ~CLua();
    CLua(const CLua &) = delete;
    CLua &operator=(const CLua &) = delete;

    // Runs a chunk (the text before the first NUL); true on error, the message in errorText.
    virtual bool runString(const std::string &source);
    // Calls the function found by indexing the globals with each dot-separated part of the
    // name, with the engine object and, when args is not empty, a table of args; results are
    // dropped. True on error, the message (or the not-found text) in errorText.
    virtual bool callFunction(const std::string &name, const std::map<std::string, std::string> &args);
    // callFunction with the engine object alone.
    virtual bool callFunctionNoArgs(const std::string &name);
    // Each filter: true on a Lua error (message in errorText); otherwise result holds the
    // filter's answer as a 32-bit integer, 0 when there is no filter or its answer is no
    // number. A failing log filter is removed.
    virtual bool callTagFilter(const CScriptBlock &block, int &result);
    virtual bool callEventFilter(const CScriptBlock &handler, int &result);
    virtual bool callLogFilter(const std::string &line, int &result);

    // Debug output of Lua code and of the operations: written when debug mode is on and the
    // debug level admits the level, indented by call depth; unless raw, prefixed with the
    // calling Lua file and line ("Lua: " for code without a file). Never offered to the
    // log filter.
    void printDebug(int level, const std::string &text, bool raw);
    // printDebug of an engine message (UTF-8 here; Shift_JIS under character-set code 0).
    void reportMessage(int level, const std::string &message);

    // Operations of the engine object (one untyped argument each; a wrong type is reported
    // as "<name>の引数が不正です" and changes nothing).
    void setEventHandler(const luabind::object &table);
    void setTagFilter(const luabind::object &table);
    void setEventFilter(const luabind::object &function);
    void setLogFilter(const luabind::object &function);

    // The state, for code that drives Lua directly (nullptr when it could not be created).
    lua_State *getState() const { return state; }

    // The message of the last failed call; only ever overwritten.
    std::string errorText;

protected:
    CVeltane *owner;

private:
    struct CallContext;
    // Runs body protected with context as its light userdata; true on a Lua error, with the
    // error value as text in errorText. The stack is left as it was.
    bool runProtected(int (*body)(lua_State *), void *context);
    // A construction step; a failure is reported on standard error.
    void buildStep(const char *what, int (*body)(lua_State *));
    void openSocketCore();
    // An engine message in the encoding the host reports in.
    std::string convertMessage(const std::string &utf8) const;
    void pushEngineObject(lua_State *L) const;
    // Replaces a filter's registry reference with the value on top of L's stack (popped).
    void replaceFilter(lua_State *L, int &reference);
    void releaseFilter(int &reference);
    bool isPresent(int reference) const;
    static int callBody(lua_State *L);
    static int tagFilterBody(lua_State *L);
    static int eventFilterBody(lua_State *L);
    static int logFilterBody(lua_State *L);

    lua_State *state = nullptr;
    int tagFilter;
    int eventFilter;
    int logFilter;
    // The engine object every call hands to Lua (one userdata, so Lua may compare it).
    int engineObject;
};

// The engine object's text in Lua ("Engine Object").
std::ostream &operator<<(std::ostream &out, const CLua &lua);

} // namespace veltane
