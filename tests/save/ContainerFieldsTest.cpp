// Containers in the object stream: round trips in both stream forms, absent fields, and
// counts that promise more than the data holds.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "language/ScriptBlock.h"
#include "save/ContainerFields.h"
#include "save/SaveData.h"
#include "text/TextLayer.h"

namespace veltane {
namespace {

using namespace savefields;

CScriptBlock tag(const std::string &name, const std::string &id) {
    CScriptBlock block(name, 3);
    block.attributes["id"] = id;
    return block;
}

// Writes with write, then reads the finished stream back with read (in the same form).
template <class Write, class Read> void roundTrip(bool untagged, Write write, Read read) {
    CSerializer writer;
    writer.setUntagged(untagged);
    write(writer);
    CSerializer reader;
    reader.setUntagged(untagged);
    reader.load(writer.finish());
    read(reader);
}

TEST(ContainerFields, EveryKindComesBackInBothForms) {
    for (bool untagged : {false, true}) {
        std::vector<std::string> list{"b", "a", "b"};
        std::deque<std::string> queue{"x", "y"};
        std::set<std::string> set{"z", "m", "a"};
        std::map<std::string, CScriptBlock> blocks{{"se2", tag("seplay", "2")}, {"se1", tag("seplay", "1")}};
        std::map<int, CScriptBlock> keys{{13, tag("setonpush", "")}, {-1, tag("setonpush", "k")}};
        std::map<std::string, std::vector<CScriptBlock>> lists{{"b", {tag("lyc", "b"), tag("lyprop", "b")}},
                                                               {"a", {}}};
        std::map<std::string, std::set<int32_t>> marks{{"main.iet", {3, 1, 2}}, {"sub.iet", {}}};

        std::vector<std::string> list2{"old"};
        std::deque<std::string> queue2;
        std::set<std::string> set2;
        std::map<std::string, CScriptBlock> blocks2;
        std::map<int, CScriptBlock> keys2;
        std::map<std::string, std::vector<CScriptBlock>> lists2{{"stale", {}}};
        std::map<std::string, std::set<int32_t>> marks2;
        roundTrip(
            untagged,
            [&](CSerializer &s) {
                writeStrings(s, list, 1);
                writeStrings(s, queue, 2);
                writeStrings(s, set, 3);
                writeObjectMap(s, blocks, 4);
                writeObjectMap(s, keys, 5);
                writeObjectListMap(s, lists, 6);
                writeIndexSetMap(s, marks, 7);
            },
            [&](CSerializer &s) {
                readStrings(s, list2, 1);
                readStrings(s, queue2, 2);
                readStrings(s, set2, 3);
                readObjectMap(s, blocks2, 4);
                readObjectMap(s, keys2, 5);
                readObjectListMap(s, lists2, 6);
                readIndexSetMap(s, marks2, 7);
            });
        EXPECT_EQ(list2, list);
        EXPECT_EQ(queue2, queue);
        EXPECT_EQ(set2, set);
        ASSERT_EQ(blocks2.size(), 2u);
        EXPECT_EQ(blocks2.begin()->first, "se1");
        EXPECT_EQ(blocks2["se2"].attributes, blocks["se2"].attributes);
        ASSERT_EQ(keys2.size(), 2u);
        EXPECT_EQ(keys2.begin()->first, -1);
        EXPECT_EQ(keys2[-1].attributes.at("id"), "k");
        ASSERT_EQ(lists2.size(), 2u);
        ASSERT_EQ(lists2["b"].size(), 2u);
        EXPECT_EQ(lists2["b"][1].name, "lyprop");
        EXPECT_EQ(marks2, marks);
    }
}

TEST(ContainerFields, AnAbsentFieldLeavesTheContainerAsItWas) {
    std::vector<std::string> list{"kept"};
    std::map<std::string, CScriptBlock> blocks{{"kept", tag("seplay", "1")}};
    roundTrip(
        false, [](CSerializer &s) { s.writeInt32(1, 1); },
        [&](CSerializer &s) {
            readStrings(s, list, 9);
            readObjectMap(s, blocks, 10);
        });
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    EXPECT_EQ(blocks.count("kept"), 1u);
}

TEST(ContainerFields, CountsBeyondTheDataAreCutToIt) {
    // A count of four billion over a few bytes: the readers stop at the end of the data.
    CSerializer writer;
    writer.setUntagged(true);
    writer.writeUInt32(0xFFFFFFFFu, 0);
    writer.writeString("one", 0);
    writer.writeString("two", 0);
    const std::shared_ptr<CMemory> data = writer.finish();
    // Every element takes at least 4 bytes of what follows the count.
    const size_t most = static_cast<size_t>(data->getSize()) / 4;
    for (int kind = 0; kind < 3; ++kind) {
        CSerializer reader;
        reader.setUntagged(true);
        reader.load(data);
        if (kind == 0) {
            std::vector<std::string> list;
            readStrings(reader, list, 0);
            ASSERT_LE(list.size(), most);
            EXPECT_EQ(list[0], "one");
            EXPECT_EQ(list[1], "two");
        } else if (kind == 1) {
            std::map<std::string, std::vector<CScriptBlock>> lists;
            readObjectListMap(reader, lists, 0);
            EXPECT_LE(lists.size(), most);
        } else {
            std::deque<CScriptBlock> blocks;
            readObjects(reader, blocks, 0);
            EXPECT_LE(blocks.size(), most);
        }
    }
}

// An object that reads nothing and counts how often it was read.
struct CountedObject : ISerializable {
    static inline size_t reads = 0;
    void serialize(CSerializer &) override {}
    void deserialize(CSerializer &) override { ++reads; }
};

// Nested objects without fields of their own take no bytes as they are read, so each count
// of a damaged block could ask for as many elements as the rest of the block has bytes, again
// and again: a block of n bytes would be read as some n * n / 32 elements. Counts are cut to
// one allowance of the whole block, a quarter of its size, as a writer's elements take at least
// 4 bytes each.
TEST(ContainerFields, CountsAllTogetherAreCutToTheBlocksSize) {
    const uint32_t size = 4096;
    // Every data byte 0xFF (counts and string lengths of four billion), then the key index:
    // one root table whose field 1 starts at 0.
    std::string bytes(size - 24, '\xFF');
    const uint32_t indexOffset = static_cast<uint32_t>(bytes.size());
    for (uint32_t word : {1u, 0u, 1u, 1u, 0u, indexOffset})
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>(word >> shift & 0xFF);
    ASSERT_EQ(bytes.size(), size);
    CSerializer reader;
    reader.load(makeMemoryFromBytes(reinterpret_cast<const uint8_t *>(bytes.data()), size));
    CountedObject::reads = 0;
    std::map<std::string, std::vector<CountedObject>> lists;
    readObjectListMap(reader, lists, 1);
    EXPECT_GT(CountedObject::reads, 0u);
    EXPECT_LE(CountedObject::reads, size / 4);
}

// Text tween descriptions travel through the save data's serializer extension: every field
// comes back, and descriptions from files without the format mark convert their integer
// differences by the property they animate.
TEST(ContainerFields, TweenDescriptionsComeBackAndOldFormsConvert) {
    CSaveData registersTheExtension(nullptr);
    using Tweens = std::map<std::string, std::vector<CTextLayer::CTweenInfo>>;
    for (bool untagged : {false, true}) {
        CTextLayer::CTweenInfo info;
        info.param = CTextLayer::CTweenInfo::PARAM_SCALE_Y;
        info.entire = true;
        info.ease = 7;
        info.diff = -0.375f;
        info.time = 400;
        info.delay = 30;
        info.randomDelay = true;
        info.yoyo = 2;
        info.out = true;
        Tweens tweens{{"message0", {info, CTextLayer::CTweenInfo()}}, {"message1", {}}};
        Tweens back;
        roundTrip(
            untagged, [&](CSerializer &s) { writeExtendedListMap(s, tweens, 13); },
            [&](CSerializer &s) { readExtendedListMap(s, back, 13); });
        ASSERT_EQ(back.size(), 2u) << untagged;
        ASSERT_EQ(back["message0"].size(), 2u);
        const CTextLayer::CTweenInfo &got = back["message0"][0];
        EXPECT_EQ(got.param, info.param);
        EXPECT_TRUE(got.entire);
        EXPECT_EQ(got.ease, 7);
        EXPECT_FLOAT_EQ(got.diff, -0.375f);
        EXPECT_EQ(got.time, 400);
        EXPECT_EQ(got.delay, 30);
        EXPECT_TRUE(got.randomDelay);
        EXPECT_EQ(got.yoyo, 2);
        EXPECT_TRUE(got.out);
        EXPECT_TRUE(back["message1"].empty());
    }

    struct OldForm {
        int32_t param;
        int32_t diff;
        float expected;
    };
    const std::vector<OldForm> cases = {
        {CTextLayer::CTweenInfo::PARAM_ALPHA, 255, 1.0f},
        {CTextLayer::CTweenInfo::PARAM_SCALE_X, 98304, 1.5f},
        {CTextLayer::CTweenInfo::PARAM_SCALE_Y, -32768, -0.5f},
        {CTextLayer::CTweenInfo::PARAM_Y, -12, -12.0f},
    };
    for (const OldForm &old : cases) {
        // One entry with one description, written as older versions did: no field 10.
        class COldTween : public ISerializable {
        public:
            explicit COldTween(const OldForm &form) : form(form) {}
            void serialize(CSerializer &s) override {
                s.writeInt32(form.param, 5);
                s.writeInt32(form.diff, 3);
                s.writeInt32(250, 7);
            }
            void deserialize(CSerializer &) override {}
            const OldForm &form;
        } oldTween(old);
        Tweens back;
        roundTrip(
            false,
            [&](CSerializer &s) {
                s.writeUInt32(1, 13);
                s.writeString("message0", 0);
                s.writeUInt32(1, 0);
                s.writeObject(oldTween, 0);
            },
            [&](CSerializer &s) { readExtendedListMap(s, back, 13); });
        ASSERT_EQ(back["message0"].size(), 1u);
        EXPECT_FLOAT_EQ(back["message0"][0].diff, old.expected) << old.param << " " << old.diff;
        EXPECT_EQ(back["message0"][0].time, 250);
    }
}

} // namespace
} // namespace veltane
