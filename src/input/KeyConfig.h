// Roles bound to key codes and the wheel: the interpreter asks whether a role fired this frame.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "input/InputBase.h"

namespace veltane {

class CKeyConfig {
public:
    // input: the input object the roles are read from (by default the process's first one).
    explicit CKeyConfig(CInputBase *input = currentInput);
    virtual ~CKeyConfig() = default;

    // The role fires in this frame: its wheel flags with codes 136/137 triggered, or any of its
    // codes triggered. A role bound to Enter stays silent while Alt is down and Enter triggers.
    bool isTriggered(int32_t role);
    // Role 14 (skip while held) is down: its wheel codes or any of its codes down.
    bool isRole14Down();

    // Rebinds a role as the scenario's key configuration does: empties its set and wheel flags,
    // then 136 sets the wheel-up flag, 137 the wheel-down flag, and other codes of 0-319 are
    // added to the set (codes outside that range are ignored). No codes leave it unbound.
    void configureRole(int32_t role, const std::vector<int32_t> &codes);

    using Bindings = std::map<int32_t, std::set<int32_t>>;
    const Bindings &getBindings() const { return bindings; }
    void setBindings(const Bindings &value) { bindings = value; }
    bool hasWheelUp(int32_t role) const;
    bool hasWheelDown(int32_t role) const;
    void setWheel(int32_t role, bool up, bool down);
    CInputBase *getInput() const { return input; }

protected:
    CInputBase *input;
    Bindings bindings;
    std::map<int32_t, bool> wheelUpRoles;
    std::map<int32_t, bool> wheelDownRoles;
};

} // namespace veltane
