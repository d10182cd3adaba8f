// Lua's memory, counted for marked code: the allocator of the engine's Lua state, which charges
// what code that runs marked allocates to the account of the foreign session, while it lives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "lua.h"

#include "trust/MarkedSpending.h"

namespace veltane::trust {

// The rule: a block that code running marked allocates, or grows, is charged to the account
// (KeptKind::Lua) for the bytes it added, and given back when the block shrinks or is freed,
// whoever frees it. An allocation that would pass the account's bound fails (Lua raises its
// memory error) and is noted; a free or a shrink never fails. The game's own allocations are
// neither charged nor refused, and cost a test of the running call's mark; the table of
// charged blocks is looked into only while one lives.
//
// Nothing here logs or calls into Lua (the allocator runs inside the collector, and the log's
// filter runs Lua): the host takes the refusals at a safe point (takeRefusals) and logs them.
class CLuaMemory {
public:
    // spending null: nothing is counted or refused (a host without an interpreter).
    explicit CLuaMemory(std::shared_ptr<CMarkedSpending> spending);
    // The state made by newState must be closed before.
    ~CLuaMemory();
    CLuaMemory(const CLuaMemory &) = delete;
    CLuaMemory &operator=(const CLuaMemory &) = delete;

    // A new Lua state whose every allocation goes through this object (once per object); null
    // when there is no memory for it.
    lua_State *newState();

    // Lua's allocator (lua_Alloc) with this object as its data: allocates, grows, shrinks and
    // frees as Lua's own does.
    static void *allocate(void *self, void *block, size_t oldSize, size_t newSize);

    // While one lives, what Lua allocates is charged to no account and never refused, for code
    // that runs marked too: the engine's own work inside a marked call, which must not fail for
    // want of the session's memory (the budget's message). Scopes nest.
    class CUncharged {
    public:
        explicit CUncharged(CLuaMemory &memory) : memory(memory) { ++memory.uncharged; }
        ~CUncharged() { --memory.uncharged; }
        CUncharged(const CUncharged &) = delete;
        CUncharged &operator=(const CUncharged &) = delete;

    private:
        CLuaMemory &memory;
    };

    // How many allocations were refused to marked code since the last call (which forgets them).
    uint32_t takeRefusals();
    // Bytes charged to marked code by the blocks that live now.
    uint64_t markedBytes() const { return chargedBytes; }

private:
    bool runsMarked() const;
    void *allocateCounted(void *block, size_t oldSize, size_t newSize);

    std::shared_ptr<CMarkedSpending> spending;
    lua_State *state = nullptr;
    // By block: the bytes of it charged to marked code (never more than its size).
    std::unordered_map<void *, size_t> charged;
    uint64_t chargedBytes = 0;
    uint32_t refusals = 0;
    int uncharged = 0;
};

} // namespace veltane::trust
