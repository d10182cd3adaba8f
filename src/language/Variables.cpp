// The plain variable map.
#include "language/Variables.h"

namespace veltane {

// The pointer is into the map's own entry, so a caller can change the stored value through it; it
// stays usable as long as that entry is not erased, even while other names are added.
CVariant *CVariables::find(const std::string &name) {
    auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : &it->second;
}

int32_t CVariables::getInt(const std::string &name) {
    CVariant *value = find(name);
    return value ? value->getInt() : 0;
}

std::string CVariables::getString(const std::string &name) {
    CVariant *value = find(name);
    return value ? value->getString() : std::string();
}

// operator[] makes a default integer-0 entry for a new name before setInt overwrites it; the
// constant false result is what the header promises.
bool CVariables::setInt(const std::string &name, int32_t value) {
    variables_[name].setInt(value);
    return false;
}

bool CVariables::setString(const std::string &name, const std::string &value) {
    variables_[name].setString(value);
    return false;
}

void CVariables::erase(const std::string &name) {
    // The empty name is the wildcard that empties the whole map.
    if (name.empty()) {
        variables_.clear();
        return;
    }
    // An exact match is erased alone; otherwise every name starting with name + "." goes, so
    // erasing "a" removes "a.b" but not "ab".
    eraseNamed(name, [](const std::string &, const CVariant &) {});
}

} // namespace veltane
