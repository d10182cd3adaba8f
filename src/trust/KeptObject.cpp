// The objects that marked work makes and keeps, in the session's account.
#include "trust/KeptObject.h"

#include "language/ScriptBlock.h"

namespace veltane {
namespace trust {

namespace {

// Innermost scope open on this thread; each scope links to the one it replaced through outer, so
// the scopes form a stack per thread.
thread_local CMarkedObjects *innermost = nullptr;

} // namespace

// Layers and tweens cost their fixed bytes; any other kind is priced as a block. Example: name
// "a", file "x.iet" and one attribute "k"="vv" cost 256 + 6 + (96 + 3) = 361 bytes.
uint64_t objectCost(ObjectKind kind, const CScriptBlock *block) {
    switch (kind) {
    case ObjectKind::Layer:
        return kLayerObjectBytes;
    case ObjectKind::Tween:
        return kTweenObjectBytes;
    default:
        break;
    }
    uint64_t bytes = kBlockObjectBytes;
    if (block) {
        bytes += block->name.size() + block->file.size();
        for (const auto &[name, value] : block->attributes)
            bytes += kAttributeObjectBytes + name.size() + value.size();
    }
    return bytes;
}

CKeptObject::CKeptObject(CKeptObject &&other) noexcept
    : spending(std::move(other.spending)), charged(other.charged), kind(other.kind) {
    // The moved-from object is left empty, so its own release has nothing to give back.
    other.charged = 0;
}

CKeptObject &CKeptObject::operator=(CKeptObject &&other) noexcept {
    if (this != &other) {
        // Gives back this object's own charge before taking over the other's, so no charge is held
        // twice.
        release();
        spending = std::move(other.spending);
        charged = other.charged;
        kind = other.kind;
        other.charged = 0;
    }
    return *this;
}

bool CKeptObject::take(const std::shared_ptr<CMarkedSpending> &to, uint64_t bytes, KeptKind as) {
    if (!to)
        return false;
    // A different account or kind is released first, so the new account is charged the whole
    // amount rather than a difference.
    if ((spending && spending != to) || as != kind)
        release();
    if (!to->change(as, charged, bytes))
        return false;
    spending = to;
    charged = bytes;
    kind = as;
    return true;
}

void CKeptObject::release() {
    if (spending && charged != 0)
        spending->letGo(kind, charged);
    spending.reset();
    charged = 0;
}

bool keepBlock(const std::shared_ptr<CMarkedSpending> &spending, ObjectKind kind, CScriptBlock &block) {
    // Unmarked blocks and work without an account are always kept and cost nothing.
    if (!block.marked || !spending)
        return true;
    if (block.kept.take(spending, objectCost(kind, &block)))
        return true;
    if (CMarkedObjects *scope = CMarkedObjects::current())
        scope->refuse(kind, &block);
    return false;
}

CMarkedObjects::CMarkedObjects(std::shared_ptr<CMarkedSpending> spending)
    : spending(std::move(spending)), outer(innermost) {
    // Constructor pushes and destructor pops, so scopes must end in reverse order of opening.
    innermost = this;
}

CMarkedObjects::~CMarkedObjects() {
    innermost = outer;
}

CMarkedObjects *CMarkedObjects::current() {
    return innermost;
}

std::shared_ptr<CMarkedSpending> CMarkedObjects::spendingNow() {
    return innermost ? innermost->spending : nullptr;
}

bool CMarkedObjects::charge(ObjectKind kind, CKeptObject &kept, const CScriptBlock *block) {
    if (!innermost || !innermost->spending)
        return true;
    if (kept.take(innermost->spending, objectCost(kind, block)))
        return true;
    innermost->refuse(kind, block);
    return false;
}

bool CMarkedObjects::mayMake(uint64_t bytes, ObjectKind kind) {
    // Only checks for room; nothing is charged here.
    if (!innermost || !innermost->spending || innermost->spending->mayKeep(KeptKind::Objects, bytes))
        return true;
    innermost->refuse(kind);
    return false;
}

void CMarkedObjects::refuse(ObjectKind kind, const CScriptBlock *block) {
    if (wasRefused)
        return;
    wasRefused = true;
    firstRefused = kind;
    // The block is copied because its keeper drops it after a refusal.
    if (block)
        firstBlock = std::make_unique<CScriptBlock>(*block);
}

} // namespace trust
} // namespace veltane
