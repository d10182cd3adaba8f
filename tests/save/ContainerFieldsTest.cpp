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

} // namespace
} // namespace veltane
