// The objects that marked work (what runs for a save from elsewhere after the player's Yes) makes
// and keeps: layers, tweens, reactions, records, back-log entries and queued blocks. Each is kept in the
// session's account (CMarkedSpending, KeptKind::Objects) at a fixed cost for its kind, with
// the text it carries when it is a block, from when it is made until it goes: the charge is
// held by the object itself or by its owner (CKeptObject), so that it goes with the object
// whatever road lets it go. Past the bound the object is not made, and the marked work that
// would make it is refused and logged; the game's own objects are never counted.
#pragma once
#include <cstdint>
#include <memory>

#include "trust/MarkedSpending.h"

namespace veltane {

class CScriptBlock;

namespace trust {

// What marked work makes and keeps, each at its fixed cost.
enum class ObjectKind : int {
    Layer,        // a node of the layer tree (its pages and its places in its parent's lists)
    Tween,        // a running tween, or one waiting in a tween set
    Reaction,     // a block a reaction runs (an event handler of a layer, a key, a mode, ...)
    Record,       // a block the save data keeps to rebuild the scene at a load
    BackLogEntry, // a block of a page the back log keeps
    Queued,       // a block waiting in a caret's queue to run (queued by marked Lua, or a load's)
};

// The fixed costs, near what each object takes in memory.
constexpr uint64_t kLayerObjectBytes = 2048;
constexpr uint64_t kTweenObjectBytes = 256;
// A block: the block itself and its place in its owner, and each attribute's node.
constexpr uint64_t kBlockObjectBytes = 256;
constexpr uint64_t kAttributeObjectBytes = 96;

// What one object of kind costs: its fixed cost, and for a block (a reaction, a record, a
// back-log entry, a queued block) its attributes' nodes and the bytes of its name, file and attributes.
uint64_t objectCost(ObjectKind kind, const CScriptBlock *block = nullptr);

// The charge of one object in the session's account, held while the object lives and given back
// when this goes. Move-only; an empty one (the game's own objects) holds nothing.
class CKeptObject {
public:
    CKeptObject() = default;
    ~CKeptObject() { release(); }
    CKeptObject(CKeptObject &&other) noexcept;
    CKeptObject &operator=(CKeptObject &&other) noexcept;
    CKeptObject(const CKeptObject &) = delete;
    CKeptObject &operator=(const CKeptObject &) = delete;

    // Holds bytes of spending's kind (Objects unless told) in place of what it held: growth is
    // charged as keep charges it, a shrink gives back. False (nothing changed) when the account
    // refuses.
    bool take(const std::shared_ptr<CMarkedSpending> &spending, uint64_t bytes,
              KeptKind kind = KeptKind::Objects);
    // Gives back what it holds.
    void release();
    uint64_t bytes() const { return charged; }

private:
    std::shared_ptr<CMarkedSpending> spending;
    uint64_t charged = 0;
    KeptKind kind = KeptKind::Objects;
};

// Keeps block (a marked one: the game's own blocks cost nothing) as an object of kind (a
// reaction, a record, a back-log entry), its charge held by the block itself (its kept) at
// its present size. True when it is kept; false when spending refuses it: the keeper then
// drops it, and the refusal is remembered by the scope open on this thread (CMarkedObjects).
bool keepBlock(const std::shared_ptr<CMarkedSpending> &spending, ObjectKind kind, CScriptBlock &block);

// The objects that the block running on this thread makes, for the layers and tweens whose
// makers do not know who runs: the dispatcher opens one for each block it runs, with the
// session's account for a marked one and without for the game's own (so a block of the game's
// own inside a marked one makes the game's objects). Scopes nest: the innermost decides. With
// none open, objects are the game's own. Not copyable; lives on one thread.
class CMarkedObjects {
public:
    explicit CMarkedObjects(std::shared_ptr<CMarkedSpending> spending);
    ~CMarkedObjects();
    CMarkedObjects(const CMarkedObjects &) = delete;
    CMarkedObjects &operator=(const CMarkedObjects &) = delete;

    // For an object of kind (a block's with block) being made now: true when it may be made,
    // charged into kept when marked work makes it; false, nothing charged and the refusal
    // remembered (refused), when the account would pass its bound.
    static bool charge(ObjectKind kind, CKeptObject &kept, const CScriptBlock *block = nullptr);
    // Before marked work makes objects of these costs, whether the account has room for them
    // (nothing is charged); false, with the refusal of the first kind remembered, when it has
    // not. Always true outside marked work.
    static bool mayMake(uint64_t bytes, ObjectKind kind);
    // The account of the marked work running on this thread, or null.
    static std::shared_ptr<CMarkedSpending> spendingNow();

    // Remembers a refusal of kind, with the block that would have been kept (null: an object
    // that the running work makes); the first one is kept for the log.
    void refuse(ObjectKind kind, const CScriptBlock *block = nullptr);
    bool refused() const { return wasRefused; }
    ObjectKind refusedKind() const { return firstRefused; }
    // A copy of the kept block of the first refusal, or null.
    const CScriptBlock *refusedBlock() const { return firstBlock.get(); }

    // The innermost scope open on this thread, or null.
    static CMarkedObjects *current();

private:
    std::shared_ptr<CMarkedSpending> spending;
    CMarkedObjects *outer;
    bool wasRefused = false;
    ObjectKind firstRefused = ObjectKind::Layer;
    std::unique_ptr<CScriptBlock> firstBlock;
};

} // namespace trust
} // namespace veltane
