// Lua's memory, counted for marked code.
#include "trust/LuaMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

// Lua's internals last (they define short macros): the running call's mark.
#include "lstate.h"

namespace veltane::trust {

namespace {

// What Lua's own state maker sets for an error outside any protected call.
int panic(lua_State *L) {
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

} // namespace

CLuaMemory::CLuaMemory(std::shared_ptr<CMarkedSpending> spending) : spending(std::move(spending)) {}

CLuaMemory::~CLuaMemory() = default;

lua_State *CLuaMemory::newState() {
    lua_State *made = lua_newstate(allocate, this);
    if (!made)
        return nullptr;
    lua_atpanic(made, panic);
    // Counted from now on, and only with an account to charge.
    if (spending)
        state = made;
    return made;
}

bool CLuaMemory::runsMarked() const {
    return state && uncharged == 0 && luaE_runsmarked(G(state)->running) != 0;
}

void *CLuaMemory::allocate(void *self, void *block, size_t oldSize, size_t newSize) {
    CLuaMemory &memory = *static_cast<CLuaMemory *>(self);
    // The game's own work, while no charged block lives: Lua's own allocator.
    if (memory.charged.empty() && (newSize <= oldSize || !memory.runsMarked())) {
        if (newSize == 0) {
            std::free(block);
            return nullptr;
        }
        return std::realloc(block, newSize);
    }
    return memory.allocateCounted(block, oldSize, newSize);
}

void *CLuaMemory::allocateCounted(void *block, size_t oldSize, size_t newSize) {
    auto found = charged.end();
    size_t had = 0;
    if (block && !charged.empty()) {
        found = charged.find(block);
        if (found != charged.end())
            had = found->second;
    }
    if (newSize == 0) {
        std::free(block);
        if (found != charged.end()) {
            charged.erase(found);
            chargedBytes -= had;
            spending->letGo(KeptKind::Lua, had);
        }
        return nullptr;
    }
    // Marked code pays for the bytes it adds; a shrink gives back what no longer fits.
    size_t added = 0;
    size_t charge = std::min(had, newSize);
    if (newSize > oldSize && runsMarked()) {
        added = newSize - oldSize;
        if (!spending->keep(KeptKind::Lua, added)) {
            ++refusals;
            return nullptr;
        }
        charge = had + added;
    }
    void *moved = std::realloc(block, newSize);
    if (!moved) {
        if (added > 0)
            spending->letGo(KeptKind::Lua, added);
        return nullptr;
    }
    if (found != charged.end()) {
        charged.erase(found);
        chargedBytes -= had;
    }
    if (had > charge)
        spending->letGo(KeptKind::Lua, had - charge);
    if (charge > 0) {
        try {
            charged.emplace(moved, charge);
            chargedBytes += charge;
        } catch (const std::bad_alloc &) {
            // Not remembered: its bytes stay charged for good, which errs on the account's side.
        }
    }
    return moved;
}

uint32_t CLuaMemory::takeRefusals() {
    const uint32_t taken = refusals;
    refusals = 0;
    return taken;
}

} // namespace veltane::trust
