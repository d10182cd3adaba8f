// Role queries over the key bindings.
#include "input/KeyConfig.h"

namespace veltane {

namespace {
constexpr int32_t kEnter = 13;
constexpr int32_t kAlt = 18;
} // namespace

// input may be null; isTriggered and isRole14Down then answer false for every role.
CKeyConfig::CKeyConfig(CInputBase *input) : input(input) {}

// A role absent from the map has no wheel binding. setWheel and configureRole create the entry, so
// the flag can also be stored as false.
bool CKeyConfig::hasWheelUp(int32_t role) const {
    auto found = wheelUpRoles.find(role);
    return found != wheelUpRoles.end() && found->second;
}

bool CKeyConfig::hasWheelDown(int32_t role) const {
    auto found = wheelDownRoles.find(role);
    return found != wheelDownRoles.end() && found->second;
}

void CKeyConfig::setWheel(int32_t role, bool up, bool down) {
    wheelUpRoles[role] = up;
    wheelDownRoles[role] = down;
}

bool CKeyConfig::isTriggered(int32_t role) {
    if (!input)
        return false;
    // The Alt+Enter test runs before the wheel and code tests, so it also silences the role's
    // wheel flags. After it, the first source that triggers wins.
    auto keys = bindings.find(role);
    // Alt+Enter belongs to the window's full-screen handling, never to a role.
    if (keys != bindings.end() && keys->second.count(kEnter) && input->isKeyDown(kAlt) &&
        input->isKeyTriggered(kEnter))
        return false;
    if (hasWheelUp(role) && input->isKeyTriggered(kKeyWheelUp))
        return true;
    if (hasWheelDown(role) && input->isKeyTriggered(kKeyWheelDown))
        return true;
    if (keys != bindings.end())
        for (int32_t code : keys->second)
            if (input->isKeyTriggered(code))
                return true;
    return false;
}

bool CKeyConfig::isRole14Down() {
    constexpr int32_t role = 14;
    if (!input)
        return false;
    // This uses isKeyDown, not isKeyTriggered, and has no Alt+Enter rule, so the role stays true
    // in every frame that a bound key or wheel code is down.
    if (hasWheelUp(role) && input->isKeyDown(kKeyWheelUp))
        return true;
    if (hasWheelDown(role) && input->isKeyDown(kKeyWheelDown))
        return true;
    auto keys = bindings.find(role);
    if (keys != bindings.end())
        for (int32_t code : keys->second)
            if (input->isKeyDown(code))
                return true;
    return false;
}

void CKeyConfig::configureRole(int32_t role, const std::vector<int32_t> &codes) {
    // bindings[role] creates an empty set, so a role configured with no codes still has an entry.
    std::set<int32_t> &keys = bindings[role];
    keys.clear();
    setWheel(role, false, false);
    // Example: codes {13, 136, 400, 65, 65} give the set {13, 65} and the wheel-up flag. 400 is
    // out of range and the repeated 65 collapses in the set.
    for (int32_t code : codes) {
        if (code == kKeyWheelUp)
            wheelUpRoles[role] = true;
        else if (code == kKeyWheelDown)
            wheelDownRoles[role] = true;
        else if (code >= 0 && code < kKeyCodeCount)
            keys.insert(code);
    }
}

} // namespace veltane
