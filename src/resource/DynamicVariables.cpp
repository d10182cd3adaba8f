// The process-wide variable store.
#include "resource/DynamicVariables.h"

namespace veltane {

namespace {
// The store is made on the first instance() call and freed only by destroyInstance.
CDynamicVariables *theInstance = nullptr;
}

CDynamicVariables &CDynamicVariables::instance() {
    if (!theInstance)
        theInstance = new CDynamicVariables();
    return *theInstance;
}

void CDynamicVariables::destroyInstance() {
    // Deleting a null pointer does nothing, so a second destroyInstance call changes nothing.
    delete theInstance;
    theInstance = nullptr;
}

CDynamicVariables::~CDynamicVariables() = default;

void CDynamicVariables::setString(const std::string &name, const std::string &value) {
    // Assigning to the std::any replaces the value and its type. Example: setInt("x", 3) and then
    // setString("x", "a") makes getInt("x") return 0.
    values_[name] = value;
}

void CDynamicVariables::setInt(const std::string &name, int value) {
    values_[name] = value;
}

void CDynamicVariables::setBool(const std::string &name, bool value) {
    values_[name] = value;
}

void CDynamicVariables::setStringMap(const std::string &name, const StringMap &value) {
    values_[name] = value;
}

std::string CDynamicVariables::getString(const std::string &name) const {
    // find does a pointer any_cast, which gives null when the type differs. A bool stored under
    // the name therefore reads here as absent.
    const std::string *value = find<std::string>(name);
    return value ? *value : std::string();
}

int CDynamicVariables::getInt(const std::string &name) const {
    const int *value = find<int>(name);
    return value ? *value : 0;
}

bool CDynamicVariables::getBool(const std::string &name) const {
    const bool *value = find<bool>(name);
    return value ? *value : false;
}

// The return is inverted: true means the value was not found.
bool CDynamicVariables::lookupString(const std::string &name, std::string &out) const {
    const std::string *value = find<std::string>(name);
    if (!value)
        return true;
    out = *value;
    return false;
}

bool CDynamicVariables::lookupStringMap(const std::string &name, StringMap &out) const {
    const StringMap *value = find<StringMap>(name);
    if (!value)
        return true;
    out = *value;
    return false;
}

} // namespace veltane
