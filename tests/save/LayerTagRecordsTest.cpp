// The layer tag records of the save data: merging, keyed records, removal and renaming.
#include <gtest/gtest.h>

#include "save/SaveData.h"

namespace veltane {
namespace {

// Builds an unmarked block with the given name and attributes; the tests set marked by hand where
// they need it.
CScriptBlock tag(const std::string &name, const AttributeMap &attributes) {
    CScriptBlock block(name);
    block.attributes = attributes;
    return block;
}

TEST(LayerTagRecords, MergeGathersTheNewestValueOfEveryAttribute) {
    CSaveData data(nullptr);
    // Merging into an existing id folds the block into that id's single record: "left" goes from
    // 10 to 30, "alpha" 20 survives from the first block, and "top" 5 is added.
    data.mergeLayerTag(tag("lyprop", {{"id", "a"}, {"left", "10"}, {"alpha", "20"}}));
    data.mergeLayerTag(tag("lyprop", {{"id", "a"}, {"left", "30"}, {"top", "5"}}));
    ASSERT_EQ(data.layerTags["a"].size(), 1u);
    AttributeMap expected{{"id", "a"}, {"left", "30"}, {"alpha", "20"}, {"top", "5"}};
    EXPECT_EQ(data.layerTags["a"][0].attributes, expected);
}

// A record that a marked block gave attributes to is marked from then on: what it gathered
// may not pass for the game's own in a later save.
TEST(LayerTagRecords, AForeignBlockMergedIntoARecordMarksIt) {
    CSaveData data(nullptr);
    // A block with an id and no record yet starts that id's list with one record, unmarked like
    // the block.
    data.mergeLayerTag(tag("lyprop", {{"id", "a"}, {"left", "10"}}));
    EXPECT_FALSE(data.layerTags["a"][0].marked);
    CScriptBlock foreign = tag("lyprop", {{"id", "a"}, {"top", "5"}});
    foreign.marked = true;
    data.mergeLayerTag(foreign);
    // The third block is unmarked, yet the record stays marked, so a merge can set the mark but
    // never clears it.
    data.mergeLayerTag(tag("lyprop", {{"id", "a"}, {"alpha", "1"}}));
    ASSERT_EQ(data.layerTags["a"].size(), 1u);
    EXPECT_TRUE(data.layerTags["a"][0].marked);
}

TEST(LayerTagRecords, BlocksWithoutIdAreNotRecorded) {
    CSaveData data(nullptr);
    // Neither merging nor appending records a block that lacks "id", and no list is created, not
    // even an empty one.
    data.mergeLayerTag(tag("lyprop", {{"left", "1"}}));
    data.appendLayerTag(tag("setonclick", {{"label", "x"}}));
    EXPECT_TRUE(data.layerTags.empty());
}

TEST(LayerTagRecords, KeysSelectTheRecordThatTakesTheBlockOver) {
    CSaveData data(nullptr);
    std::vector<std::string> keys{"mode", "type"};
    // Records are told apart by the values of the key attributes: the first two blocks differ in
    // "type", so each gets its own record.
    data.recordLayerTag(tag("lyevent", {{"id", "a"}, {"mode", "disable"}, {"type", "click"}}), keys, true);
    data.recordLayerTag(tag("lyevent", {{"id", "a"}, {"mode", "disable"}, {"type", "drag"}}), keys, true);
    // This block matches record 0 on both "mode" and "type", so it goes into that record in place
    // instead of adding a third, which is why record 0 carries "x".
    data.recordLayerTag(tag("lyevent", {{"id", "a"}, {"mode", "disable"}, {"type", "click"}, {"x", "1"}}),
                        keys, true);
    // Without append an unmatched block is dropped, and leaves no empty list behind.
    data.recordLayerTag(tag("lyevent", {{"id", "b"}, {"mode", "disable"}, {"type", "click"}}), keys, false);
    ASSERT_EQ(data.layerTags["a"].size(), 2u);
    EXPECT_EQ(data.layerTags["a"][0].attributes.at("x"), "1");
    EXPECT_EQ(data.layerTags["a"][1].attributes.at("type"), "drag");
    EXPECT_EQ(data.layerTags.count("b"), 0u);
}

TEST(LayerTagRecords, RemoveTakesTheNewestMatchOrAll) {
    CSaveData data(nullptr);
    for (const char *type : {"click", "drag", "click"})
        data.appendLayerTag(tag("lyevent", {{"id", "a"}, {"mode", "init"}, {"type", type}}));
    data.appendLayerTag(tag("setonclick", {{"id", "a"}, {"type", "click"}}));

    // Without the all flag only the newest match goes: of click, drag, click, setonclick, the
    // second click is removed. The setonclick block also has type click but is never a candidate,
    // because the name must match too.
    data.removeLayerTag("a", "lyevent", {{"type", "click"}}, false);
    ASSERT_EQ(data.layerTags["a"].size(), 3u);
    EXPECT_EQ(data.layerTags["a"][0].attributes.at("type"), "click");
    EXPECT_EQ(data.layerTags["a"][1].attributes.at("type"), "drag");

    data.appendLayerTag(tag("lyevent", {{"id", "a"}, {"mode", "init"}, {"type", "click"}}));
    // With the all flag, every lyevent whose type is click goes, the one just appended and the
    // oldest, leaving drag and then setonclick.
    data.removeLayerTag("a", "lyevent", {{"type", "click"}}, true);
    ASSERT_EQ(data.layerTags["a"].size(), 2u);
    EXPECT_EQ(data.layerTags["a"][0].attributes.at("type"), "drag");
    EXPECT_EQ(data.layerTags["a"][1].name, "setonclick");

    // An empty filter matches every block of that name, so with the all flag only setonclick
    // remains.
    data.removeLayerTag("a", "lyevent", {}, true);
    ASSERT_EQ(data.layerTags["a"].size(), 1u);
    // Removing from an id with no list is a no-op that creates no entry.
    data.removeLayerTag("missing", "lyevent", {}, true);
    EXPECT_EQ(data.layerTags.count("missing"), 0u);
}

TEST(LayerTagRecords, MoveRewritesIdAndReplacesTheTarget) {
    CSaveData data(nullptr);
    // resetLayerTags replaces the id's whole list with the one block; the merge that follows gives
    // "a" two records.
    data.resetLayerTags("a", tag("lyc", {{"id", "a"}, {"file", "bg"}}));
    data.mergeLayerTag(tag("lyprop", {{"id", "a"}, {"left", "1"}}));
    data.resetLayerTags("b", tag("lyc", {{"id", "b"}, {"file", "old"}}));
    // The move takes all of "a"'s records, rewrites their "id" to "b", and puts them in place of
    // "b"'s list, so the lyc with file "old" is gone.
    data.moveLayerTags({{"a", "b"}});
    EXPECT_EQ(data.layerTags.count("a"), 0u);
    ASSERT_EQ(data.layerTags["b"].size(), 2u);
    for (const CScriptBlock &block : data.layerTags["b"])
        EXPECT_EQ(block.attributes.at("id"), "b");
    EXPECT_EQ(data.layerTags["b"][0].attributes.at("file"), "bg");
    // Moving an id that has no records leaves the target absent instead of empty.
    data.moveLayerTags({{"nothing", "c"}});
    EXPECT_EQ(data.layerTags.count("c"), 0u);
}

TEST(LayerTagRecords, OverlappingMovesTakeEverythingOutFirst) {
    CSaveData data(nullptr);
    data.resetLayerTags("a", tag("lyc", {{"id", "a"}, {"file", "1"}}));
    data.resetLayerTags("b", tag("lyc", {{"id", "b"}, {"file", "2"}}));
    // Every source list is taken out before any target is written. Applied one at a time, "a"
    // would first overwrite "b", and "c" would then get file "1" instead of "2".
    data.moveLayerTags({{"a", "b"}, {"b", "c"}});
    EXPECT_EQ(data.layerTags.count("a"), 0u);
    EXPECT_EQ(data.layerTags["b"][0].attributes.at("file"), "1");
    EXPECT_EQ(data.layerTags["c"][0].attributes.at("file"), "2");
    EXPECT_EQ(data.layerTags["c"][0].attributes.at("id"), "c");
}

} // namespace
} // namespace veltane
