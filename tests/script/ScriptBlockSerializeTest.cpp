// Script blocks in the object stream: the byte layout, the older text records and the
// untagged form.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "language/ScriptBlock.h"
#include "resource/Serializer.h"

using namespace veltane;

namespace {

std::vector<uint8_t> bytesOf(const std::shared_ptr<CMemory> &memory) {
    return std::vector<uint8_t>(memory->getData(), memory->getData() + memory->getSize());
}

uint32_t wordAt(const std::vector<uint8_t> &bytes, size_t pos) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + pos, 4);
    return value;
}

CScriptBlock lycBlock() {
    CScriptBlock block("lyc", 5);
    block.attributes["id"] = "1";
    block.attributes["file"] = "bg";
    block.file = "not saved";
    return block;
}

// The block's fields as they lie in the stream, in both forms.
// clang-format off
const std::vector<uint8_t> kBlockData = {
    5, 0, 0, 0,                                           // field 2: line
    3, 0, 0, 0, 'l', 'y', 'c',                            // field 3: name
    2, 0, 0, 0,                                           // field 4: attribute count
    4, 0, 0, 0, 'f', 'i', 'l', 'e', 2, 0, 0, 0, 'b', 'g', // the pairs in name order
    2, 0, 0, 0, 'i', 'd', 1, 0, 0, 0, '1',
};
// clang-format on

TEST(ScriptBlockStream, TaggedBytes) {
    CSerializer writer;
    CScriptBlock block = lycBlock();
    block.serialize(writer);
    std::vector<uint8_t> bytes = bytesOf(writer.finish());
    ASSERT_EQ(bytes.size(), 80u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40), kBlockData);
    EXPECT_EQ(wordAt(bytes, 40), 1u) << "one key table";
    EXPECT_EQ(wordAt(bytes, 44), 0u) << "the root's id";
    ASSERT_EQ(wordAt(bytes, 48), 3u);
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t i = 0; i < 3; ++i)
        pairs.emplace(wordAt(bytes, 52 + 8 * i), wordAt(bytes, 56 + 8 * i));
    EXPECT_EQ(pairs, (std::set<std::pair<uint32_t, uint32_t>>{{2, 0}, {3, 4}, {4, 11}}));
    EXPECT_EQ(wordAt(bytes, 76), 40u) << "the index offset";

    CSerializer reader;
    reader.load(makeMemoryFromBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
    CScriptBlock read;
    read.deserialize(reader);
    EXPECT_EQ(read.name, "lyc");
    EXPECT_EQ(read.line, 5);
    EXPECT_EQ(read.attributes, block.attributes);
    EXPECT_EQ(read.file, "") << "the file is not saved";
}

TEST(ScriptBlockStream, UntaggedBytes) {
    CSerializer writer;
    writer.setUntagged(true);
    CScriptBlock block = lycBlock();
    block.serialize(writer);
    std::vector<uint8_t> expected = kBlockData;
    expected.push_back(0);                  // the foreign mark, always there in this form
    for (uint32_t word : {1u, 0u, 0u, 41u}) // one empty root table, then the index offset
        for (int i = 0; i < 4; ++i)
            expected.push_back(static_cast<uint8_t>(word >> (8 * i)));
    std::vector<uint8_t> bytes = bytesOf(writer.finish());
    EXPECT_EQ(bytes, expected);

    CSerializer reader;
    reader.setUntagged(true);
    reader.load(makeMemoryFromBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
    CScriptBlock read;
    read.deserialize(reader);
    EXPECT_EQ(read.name, "lyc");
    EXPECT_EQ(read.line, 5);
    EXPECT_EQ(read.attributes, block.attributes);
}

// A marked block keeps its mark through the stream (field 5, written only for it, so that
// other blocks are saved as they always were), and every block read from foreign data is
// foreign, whatever the data says.
TEST(ScriptBlockStream, TheForeignMarkTravelsAndForeignDataSetsIt) {
    for (bool untagged : {false, true}) {
        for (bool marked : {false, true}) {
            CSerializer writer;
            writer.setUntagged(untagged);
            CScriptBlock block = lycBlock();
            block.marked = marked;
            block.serialize(writer);
            const std::vector<uint8_t> bytes = bytesOf(writer.finish());
            if (!untagged) {
                EXPECT_EQ(bytes.size(), marked ? 89u : 80u);
            }
            for (bool foreignData : {false, true}) {
                CSerializer reader;
                reader.setUntagged(untagged);
                reader.setForeignData(foreignData);
                reader.load(makeMemoryFromBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
                CScriptBlock read;
                read.deserialize(reader);
                EXPECT_EQ(read.marked, marked || foreignData) << untagged << marked << foreignData;
                EXPECT_EQ(read.attributes, block.attributes);
            }
        }
    }
}

// Writes a root object through a lambda and reads a block from it.
template <class Write> CScriptBlock readBlockFrom(Write write, CScriptBlock start = CScriptBlock()) {
    CSerializer writer;
    write(writer);
    std::shared_ptr<CMemory> memory = writer.finish();
    CSerializer reader;
    reader.load(memory);
    start.deserialize(reader);
    return start;
}

TEST(ScriptBlockStream, OlderTextRecordBecomesPrint) {
    CScriptBlock read = readBlockFrom([](CSerializer &w) {
        w.writeUInt32(0, 1);
        w.writeInt32(7, 2);
        w.writeString("こんにちは", 3);
    });
    EXPECT_EQ(read.name, "print");
    EXPECT_EQ(read.attributes, (AttributeMap{{"data", "こんにちは"}}));
    EXPECT_EQ(read.line, 7);

    read = readBlockFrom([](CSerializer &w) {
        w.writeUInt32(1, 1);
        w.writeString("s", 3);
    });
    EXPECT_EQ(read.name, "s") << "field 1 other than 0 leaves the block as read";
    EXPECT_TRUE(read.attributes.empty());
}

TEST(ScriptBlockStream, AbsentFieldsKeepTheBlock) {
    CScriptBlock start("old", 42);
    start.attributes["keep"] = "1";
    CScriptBlock read = readBlockFrom([](CSerializer &w) { w.writeString("new", 3); }, start);
    EXPECT_EQ(read.name, "new");
    EXPECT_EQ(read.line, 42);
    EXPECT_EQ(read.attributes, (AttributeMap{{"keep", "1"}}));
}

TEST(ScriptBlockStream, DamagedCountsAndRepeatedNames) {
    CScriptBlock read = readBlockFrom([](CSerializer &w) {
        w.writeString("t", 3);
        w.writeUInt32(0xFFFFFFFFu, 4); // far more pairs than the data holds
        for (const char *s : {"a", "first", "a", "second", "b", "x"})
            w.writeString(s, 0);
    });
    // The count is cut to what the data can hold; the bytes after the pairs (the key index)
    // may be read as a few more pairs, but nothing is read past the end.
    EXPECT_EQ(read.attributes["a"], "first") << "a repeated name keeps its first value";
    EXPECT_EQ(read.attributes["b"], "x");
    EXPECT_LE(read.attributes.size(), 8u);

    // Truncated data never reads past the end.
    CSerializer writer;
    CScriptBlock block = lycBlock();
    block.serialize(writer);
    std::vector<uint8_t> bytes = bytesOf(writer.finish());
    for (size_t size = 0; size < bytes.size(); ++size) {
        CSerializer reader;
        reader.load(makeMemoryFromBytes(bytes.data(), static_cast<int32_t>(size)));
        CScriptBlock partial;
        partial.deserialize(reader);
    }
}

} // namespace
