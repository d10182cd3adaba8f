// The objects of marked work in the session's account: the bound of the objects within the
// session's, the charge an object holds while it lives, the blocks the engine keeps, and the
// scope that tells the makers of layers and tweens whose work runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "language/ScriptBlock.h"
#include "trust/KeptObject.h"

namespace veltane::trust {
namespace {

constexpr uint64_t kObjects = CMarkedSpending::kObjectBytes;
constexpr uint64_t kSession = CMarkedSpending::kSessionBytes;

// The objects have their own bound inside the session's: mayKeep answers as keep would, and
// charges nothing.
TEST(KeptObject, ObjectsAreBoundedByTheirOwnBoundAndTheSessions) {
    struct Case {
        const char *what;
        uint64_t pictures; // kept first
        uint64_t objects;  // asked for
        bool allowed;
    };
    const Case cases[] = {
        {"up to their bound", 0, kObjects, true},
        {"one byte past it", 0, kObjects + 1, false},
        {"within theirs but past the session's", kSession - 10, 11, false},
        {"within both", kSession - kObjects, kObjects, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CMarkedSpending spending;
        ASSERT_TRUE(spending.keep(KeptKind::Pictures, c.pictures));
        EXPECT_EQ(spending.mayKeep(KeptKind::Objects, c.objects), c.allowed);
        EXPECT_EQ(spending.kept(KeptKind::Objects), 0u);
        EXPECT_EQ(spending.keep(KeptKind::Objects, c.objects), c.allowed);
        EXPECT_EQ(spending.kept(KeptKind::Objects), c.allowed ? c.objects : 0u);
    }
}

// One object's charge: taken, moved with the object, resized, refused without a change, and
// given back when the holder goes.
TEST(KeptObject, AChargeIsHeldWhileItsHolderLives) {
    const auto spending = std::make_shared<CMarkedSpending>();
    {
        CKeptObject kept;
        EXPECT_TRUE(kept.take(spending, 100));
        EXPECT_EQ(spending->kept(KeptKind::Objects), 100u);
        CKeptObject moved(std::move(kept));
        EXPECT_EQ(kept.bytes(), 0u);
        EXPECT_EQ(moved.bytes(), 100u);
        EXPECT_TRUE(moved.take(spending, 40)) << "a smaller size gives back";
        EXPECT_EQ(spending->kept(KeptKind::Objects), 40u);
        EXPECT_FALSE(moved.take(spending, kObjects + 1));
        EXPECT_EQ(moved.bytes(), 40u) << "a refusal changes nothing";
        CKeptObject other;
        ASSERT_TRUE(other.take(spending, 7));
        other = std::move(moved);
        EXPECT_EQ(spending->kept(KeptKind::Objects), 40u) << "what the target held goes";
    }
    EXPECT_EQ(spending->kept(KeptKind::Objects), 0u);
}

// A block the engine keeps: a marked one costs its fixed cost, its attributes' nodes and its
// text while it lives; the game's own costs nothing; a copy is a block of its own, charged by
// its keeper, and a block written over lets its charge go.
TEST(KeptObject, AMarkedBlockIsKeptAtItsCost) {
    const auto spending = std::make_shared<CMarkedSpending>();
    CScriptBlock block("setonclick");
    block.attributes = {{"id", "btn"}, {"data", "12345"}};
    const uint64_t cost = kBlockObjectBytes + 10 + 2 * kAttributeObjectBytes + 2 + 3 + 4 + 5;
    EXPECT_EQ(objectCost(ObjectKind::Record, &block), cost);
    EXPECT_EQ(objectCost(ObjectKind::Layer, &block), kLayerObjectBytes);
    EXPECT_EQ(objectCost(ObjectKind::Tween), kTweenObjectBytes);

    EXPECT_TRUE(keepBlock(spending, ObjectKind::Record, block));
    EXPECT_EQ(spending->kept(KeptKind::Objects), 0u) << "the game's own";
    block.marked = true;
    EXPECT_TRUE(keepBlock(spending, ObjectKind::Record, block));
    EXPECT_EQ(spending->kept(KeptKind::Objects), cost);
    {
        CScriptBlock copy = block;
        EXPECT_EQ(copy.kept.bytes(), 0u);
        EXPECT_TRUE(copy.marked);
        EXPECT_EQ(spending->kept(KeptKind::Objects), cost);
    }
    CScriptBlock moved = std::move(block);
    EXPECT_EQ(moved.kept.bytes(), cost);
    moved = CScriptBlock("print");
    EXPECT_EQ(spending->kept(KeptKind::Objects), 0u);

    // Past the bound the block is not kept, and the scope open on the thread remembers it.
    ASSERT_TRUE(spending->keep(KeptKind::Objects, kObjects - 1));
    CMarkedObjects scope(nullptr);
    CScriptBlock refused("print");
    refused.marked = true;
    EXPECT_FALSE(keepBlock(spending, ObjectKind::BackLogEntry, refused));
    EXPECT_EQ(refused.kept.bytes(), 0u);
    ASSERT_TRUE(scope.refused());
    EXPECT_EQ(scope.refusedKind(), ObjectKind::BackLogEntry);
    ASSERT_NE(scope.refusedBlock(), nullptr);
    EXPECT_EQ(scope.refusedBlock()->name, "print");
}

// The scope of the running block: layers and tweens are charged for marked work only (the
// innermost scope decides, and none is the game's own), and a refusal is remembered once, the
// first kind kept.
TEST(KeptObject, TheInnermostScopeTellsWhoseObjectsAreMade) {
    const auto spending = std::make_shared<CMarkedSpending>();
    CKeptObject outside;
    EXPECT_TRUE(CMarkedObjects::charge(ObjectKind::Layer, outside));
    EXPECT_EQ(outside.bytes(), 0u);
    {
        CMarkedObjects marked(spending);
        CKeptObject layer;
        EXPECT_TRUE(CMarkedObjects::charge(ObjectKind::Layer, layer));
        EXPECT_EQ(layer.bytes(), kLayerObjectBytes);
        EXPECT_EQ(CMarkedObjects::spendingNow(), spending);
        {
            CMarkedObjects gameOwn(nullptr);
            CKeptObject tween;
            EXPECT_TRUE(CMarkedObjects::charge(ObjectKind::Tween, tween));
            EXPECT_EQ(tween.bytes(), 0u);
            EXPECT_TRUE(CMarkedObjects::mayMake(kObjects * 2, ObjectKind::Layer));
        }
        EXPECT_EQ(CMarkedObjects::current(), &marked);
        EXPECT_TRUE(CMarkedObjects::mayMake(kObjects - kLayerObjectBytes, ObjectKind::Layer));
        EXPECT_FALSE(marked.refused());
        EXPECT_FALSE(CMarkedObjects::mayMake(kObjects - kLayerObjectBytes + 1, ObjectKind::Tween));
        EXPECT_EQ(spending->kept(KeptKind::Objects), kLayerObjectBytes) << "asking charges nothing";
        ASSERT_TRUE(spending->keep(KeptKind::Objects, kObjects - kLayerObjectBytes));
        CKeptObject past;
        EXPECT_FALSE(CMarkedObjects::charge(ObjectKind::Layer, past));
        EXPECT_EQ(past.bytes(), 0u);
        EXPECT_TRUE(marked.refused());
        EXPECT_EQ(marked.refusedKind(), ObjectKind::Tween) << "the first refusal";
        EXPECT_EQ(marked.refusedBlock(), nullptr);
        spending->letGo(KeptKind::Objects, kObjects - kLayerObjectBytes);
    }
    EXPECT_EQ(CMarkedObjects::current(), nullptr);
    EXPECT_EQ(spending->kept(KeptKind::Objects), 0u);
}

} // namespace
} // namespace veltane::trust
