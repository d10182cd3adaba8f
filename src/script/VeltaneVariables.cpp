// The interpreter's variable store.
#include "script/VeltaneVariables.h"

namespace veltane {

namespace {
// True when name starts with the two-character prefix; a name shorter than two characters never
// matches.
bool hasPrefix(const std::string &name, const char (&prefix)[3]) { return name.compare(0, 2, prefix) == 0; }
} // namespace

CVeltaneVariables::CVeltaneVariables() = default;

CVeltaneVariables::~CVeltaneVariables() = default;

// Reads look in the innermost local scope only, then in this store's own variables; scopes pushed
// before the innermost one are skipped. Null when neither holds the name.
CVariant *CVeltaneVariables::find(const std::string &name) {
    if (!scopes_.empty())
        if (CVariant *local = scopes_.back()->CVariables::find(name))
            return local;
    return CVariables::find(name);
}

// A missing variable reads as 0, and as an empty string in getString.
int32_t CVeltaneVariables::getInt(const std::string &name) {
    CVariant *value = find(name);
    return value ? value->getInt() : 0;
}

std::string CVeltaneVariables::getString(const std::string &name) {
    CVariant *value = find(name);
    return value ? value->getString() : std::string();
}

// Writes go to this store's own variables, never to a local scope. Writing the value already held
// changes nothing and leaves globalDirty as it is; any other write to a "g." name sets it.
bool CVeltaneVariables::setInt(const std::string &name, int32_t value) {
    CVariant *existing = CVariables::find(name);
    if (existing && existing->equalsInt(value))
        return false;
    if (hasPrefix(name, "g."))
        globalDirty = true;
    if (existing)
        existing->setInt(value);
    else
        variables_[name].setInt(value);
    return false;
}

bool CVeltaneVariables::setString(const std::string &name, const std::string &value) {
    CVariant *existing = CVariables::find(name);
    if (existing && existing->getString() == value)
        return false;
    if (hasPrefix(name, "g."))
        globalDirty = true;
    if (existing)
        existing->setString(value);
    else
        variables_[name].setString(value);
    return false;
}

// An empty name clears every variable except the "s." ones.
void CVeltaneVariables::erase(const std::string &name) {
    if (name.empty())
        eraseUnless([](const std::string &key) { return hasPrefix(key, "s."); });
    else
        CVariables::erase(name);
}

void CVeltaneVariables::clearGameVariables() {
    eraseUnless([](const std::string &key) { return hasPrefix(key, "g.") || hasPrefix(key, "s."); });
}

// This store owns the scope; the returned pointer stays valid until popLocalScope removes it.
// Popping with no scope open does nothing.
CVeltaneVariables *CVeltaneVariables::pushLocalScope() {
    scopes_.push_back(std::make_unique<CVeltaneVariables>());
    return scopes_.back().get();
}

void CVeltaneVariables::popLocalScope() {
    if (!scopes_.empty())
        scopes_.pop_back();
}

// Only this store's own variables, each in its string form; an entry already in out under the same
// name is overwritten.
void CVeltaneVariables::listAsText(std::map<std::string, std::string> &out) const {
    for (const auto &[name, value] : variables_)
        out[name] = value.getString();
}

} // namespace veltane
