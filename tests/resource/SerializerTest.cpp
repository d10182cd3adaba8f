// The object stream: byte layout of written streams, both reader layouts, skipped and absent
// fields, containers and damaged blocks.
#include "resource/BinaryStream.h"
#include "resource/Memory.h"
#include "resource/Serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

using namespace veltane;

namespace {

// Returns an empty vector for a null block, so a comparison against expected bytes fails cleanly
// instead of dereferencing null.
std::vector<uint8_t> bytesOf(const std::shared_ptr<CMemory> &block) {
    if (!block) return {};
    return std::vector<uint8_t>(block->getData(), block->getData() + block->getSize());
}

// Little-endian words and raw bytes, for hand-made blocks.
struct Bytes {
    // Bytes accumulated so far; every helper appends and returns *this, so one expression can
    // chain a whole hand-made block.
    std::vector<uint8_t> data;
    Bytes &word(uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes &words(std::initializer_list<uint32_t> list) {
        for (uint32_t v : list) word(v);
        return *this;
    }
    Bytes &text(const std::string &s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    // A length-prefixed string: a 4-byte little-endian length followed by the raw characters with
    // no terminator, e.g. "ab" becomes 02 00 00 00 61 62, six bytes.
    Bytes &string(const std::string &s) { return word(static_cast<uint32_t>(s.size())).text(s); }
    // Copies the accumulated bytes into a fresh memory block, so each call yields an independent
    // block that can be attached to a reader.
    std::shared_ptr<CMemory> block() const {
        return makeMemoryFromBytes(data.data(), static_cast<int32_t>(data.size()));
    }
};

struct Value : ISerializable {
    int32_t v = -1;
    // Key under which v is written and read; tests set it to 0 when the value must be read in
    // sequence rather than looked up in a key table.
    uint32_t key = 1;
    void serialize(CSerializer &s) override { s.writeInt32(v, key); }
    void deserialize(CSerializer &s) override { s.readInt32(v, key); }
};

// Writes 7 under key 1 and then a nested Value (9 under its key 1) under key 5.
struct Outer : ISerializable {
    int32_t first = -1;
    Value inner;
    void serialize(CSerializer &s) override {
        s.writeInt32(first, 1);
        s.writeObject(inner, 5);
    }
    void deserialize(CSerializer &s) override {
        s.readInt32(first, 1);
        s.readObject(inner, 5);
    }
};

} // namespace

TEST(Serializer, WritesValueAndStringLayoutByteForByte) {
    CSerializer writer;
    writer.writeInt32(5, 2);
    writer.writeString("ab", 3);
    // Data first (5 at offset 0, "ab" at offset 4, ending at 10), then the index at 10: one table,
    // id 0, two pairs, key 2 at offset 0 and key 3 at offset 4. The final word 10 gives where the
    // index starts.
    std::vector<uint8_t> expected = Bytes()
                                        .word(5)
                                        .string("ab")
                                        .words({1, 0, 2, 2, 0, 3, 4})
                                        .word(10)
                                        .data;
    // 10 data bytes plus 7 index words (28) plus the trailing index offset (4) make 42.
    ASSERT_EQ(expected.size(), 42u);
    EXPECT_EQ(bytesOf(writer.finish()), expected);
}

TEST(Serializer, WritesNestedObjectLayoutByteForByte) {
    Outer outer;
    outer.first = 7;
    outer.inner.v = 9;
    CSerializer writer;
    outer.serialize(writer);
    // Data: 7 at 0 and 9 at 4. The index at 8 holds two tables: the nested object's (id 4, its
    // start offset, with key 1 at 4), listed before the root's (id 0, with key 1 at 0 and key 5 at
    // 4). 13 words plus the trailing 8 make 56 bytes.
    std::vector<uint8_t> expected =
        Bytes().words({7, 9, 2, 4, 1, 1, 4, 0, 2, 1, 0, 5, 4}).word(8).data;
    ASSERT_EQ(expected.size(), 56u);
    std::shared_ptr<CMemory> block = writer.finish();
    EXPECT_EQ(bytesOf(block), expected);

    Outer back;
    CSerializer reader;
    reader.load(block);
    back.deserialize(reader);
    EXPECT_EQ(back.first, 7);
    EXPECT_EQ(back.inner.v, 9);
}

TEST(Serializer, PositionalRootEndsWithOneEmptyTable) {
    CSerializer writer;
    writer.writeInt32(1, 0);
    writer.writeBool(true, 0);
    // Key 0 fields are laid out in sequence but get no table entry: the int takes 4 bytes, the
    // bool one byte (0x01), then one table (id 0) with zero pairs, and the index offset 5.
    EXPECT_EQ(bytesOf(writer.finish()), Bytes().word(1).text("\x01").words({1, 0, 0, 5}).data);
}

TEST(Serializer, KeyedReadsSkipUnknownAndKeepDefaultsForAbsent) {
    CSerializer writer;
    writer.writeInt32(20, 2);
    writer.writeString("three", 3);
    writer.writeInt32(41, 4);
    writer.writeInt32(42, 4); // the later write of one key wins
    writer.writeInt32(99, 9); // a field this reader does not know
    std::shared_ptr<CMemory> block = writer.finish();

    CSerializer reader;
    reader.load(block);
    int32_t one = -1, two = -1, four = -1;
    std::string three = "default", absent = "keep";
    reader.readInt32(four, 4); // order does not matter to keyed reads
    reader.readInt32(one, 1);
    reader.readString(three, 3);
    reader.readInt32(two, 2);
    reader.readString(absent, 7);
    // Key 1 was never written, so the read leaves the caller's -1 in place.
    EXPECT_EQ(one, -1);
    EXPECT_EQ(two, 20);
    EXPECT_EQ(three, "three");
    EXPECT_EQ(four, 42);
    EXPECT_EQ(absent, "keep");
}

TEST(Serializer, EmptyStringReadsBackEmpty) {
    CSerializer writer;
    writer.writeString("", 1);
    CSerializer reader;
    reader.load(writer.finish());
    std::string value = "not empty";
    // A zero length must clear the target; keeping "not empty" would mean the read was skipped.
    reader.readString(value, 1);
    EXPECT_EQ(value, "");
}

TEST(Serializer, ContainersRoundTrip) {
    std::map<std::string, std::string> strings = {{"a", "1"}, {"名前", "値"}, {"", "empty key"}};
    std::map<int32_t, std::set<int32_t>> sets = {{-3, {1, 2, 3}}, {7, {}}};
    CSerializer writer;
    // The root's int comes before the two containers in the data region.
    writer.writeInt32(1, 1); // the root's own field comes first
    writer.writeStringMap(strings, 2);
    writer.writeIntSetMap(sets, 3);
    CSerializer reader;
    reader.load(writer.finish());
    // The pre-filled "old" entry must be gone after the read, since the result must equal the
    // written map exactly.
    std::map<std::string, std::string> stringsBack = {{"old", "entry"}};
    std::map<int32_t, std::set<int32_t>> setsBack;
    reader.readIntSetMap(setsBack, 3);
    reader.readStringMap(stringsBack, 2);
    EXPECT_EQ(stringsBack, strings);
    EXPECT_EQ(setsBack, sets);
}

TEST(Serializer, UntaggedIsSequential) {
    Outer outer;
    outer.first = 3;
    outer.inner.v = 4;
    CSerializer writer;
    // In untagged mode keys are ignored on both sides, and values follow each other with no
    // per-object tables.
    writer.setUntagged(true);
    writer.writeString("x", 8);
    outer.serialize(writer);
    std::shared_ptr<CMemory> block = writer.finish();
    // String "x" (5 bytes), then 3 and 4 back to back with no header for the nested object, then
    // an index holding only an empty root table (id 0, no pairs) at offset 13.
    EXPECT_EQ(bytesOf(block), Bytes().string("x").words({3, 4, 1, 0, 0, 13}).data);

    CSerializer reader;
    reader.setUntagged(true);
    reader.load(block);
    std::string text;
    Outer back;
    // Key 123 was never written; the read still works because untagged reads take the next value
    // in sequence.
    reader.readString(text, 123);
    back.deserialize(reader);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(back.first, 3);
    EXPECT_EQ(back.inner.v, 4);
}

TEST(Serializer, ResetWritesAgainFromScratch) {
    CSerializer writer;
    writer.writeInt32(1, 1);
    writer.finish();
    writer.reset();
    writer.writeInt32(5, 2);
    writer.writeString("ab", 3);
    // 42 bytes is exactly the size of the first test's block for the same two writes, so nothing
    // from the earlier write survived reset.
    EXPECT_EQ(writer.finish()->getSize(), 42);
}

TEST(Serializer, InlineTablesLeaveObjectAtItsRecordedEnd) {
    // Root table (0..20): key 1 -> object at S = 20, key 2 -> value at 48. The object's header
    // says E = 24 (it ends at 20 + 4 + 24 = 48) and key 1 -> R = 16 (the field at 40).
    Bytes block;
    // Mode-1 root table at 0: pair count 2, key 1 at 20 and key 2 at 48.
    block.words({2, 1, 20, 2, 48});
    // Object header at S = 20: E = 24, then its own table with one pair, key 1 at R = 16, relative
    // to S + 4, giving offset 40.
    block.words({24, 1, 1, 16});
    block.words({0xDEAD, 55, 0xBEEF}); // 36: filler, 40: the object's field, 44: filler
    block.words({66});                 // 48: root field 2
    Value inner;
    int32_t rootField = -1;
    {
        CSerializer reader;
        reader.attach(1, block.block());
        reader.readObject(inner, 1);
        reader.readInt32(rootField, 2);
        EXPECT_EQ(inner.v, 55);
        EXPECT_EQ(rootField, 66);
    }
    {
        // A reader that skips every field of the object still leaves it at S + 4 + E.
        struct Ignorant : ISerializable {
            void serialize(CSerializer &) override {}
            void deserialize(CSerializer &) override {}
        } ignorant;
        CSerializer reader;
        reader.attach(1, block.block());
        // The test expects false here when entering the object stored under key 1; the entering is
        // undone by leaveObject below.
        ASSERT_FALSE(reader.seekField(1, true));
        ignorant.deserialize(reader);
        reader.leaveObject();
        // 48 is also where root field 2 (value 66) lies, so the first reader's read of key 2
        // relies on this end position.
        EXPECT_EQ(reader.getStream()->getPosition(), 20 + 4 + 24);
    }
}

TEST(Serializer, NamedObjectsInBothLayouts) {
    // Index of two entries as the archive writes it: count, then name and nested object.
    Value a, b;
    a.key = 0;
    b.key = 0;
    a.v = 10;
    b.v = 20;
    CSerializer writer;
    writer.writeInt32(2, 0);
    writer.writeString("first", 0);
    writer.writeObject(a, 0);
    writer.writeString("second", 0);
    writer.writeObject(b, 0);
    std::shared_ptr<CMemory> indexed = writer.finish();

    // The same in the inline layout: empty root table, objects with their own header.
    Bytes inline_;
    // Mode-1 form: an empty root table (0), the count 2 read with key 0, then each name and an
    // object whose header E = 8 covers its empty table word and its 4-byte value.
    inline_.words({0, 2}).string("first").words({8, 0, 10}).string("second").words({8, 0, 20});

    for (int mode : {0, 1}) {
        CSerializer reader;
        // Mode 0 reads the block the writer produced; mode 1 reads the hand-made inline block.
        // Both must yield the same names and values.
        reader.attach(mode, mode == 0 ? indexed : inline_.block());
        int32_t count = 0;
        reader.readInt32(count, 0);
        ASSERT_EQ(count, 2) << mode;
        std::pair<std::string, Value> first, second;
        first.second.key = second.second.key = 0;
        reader.serializeNamedObject(first);
        reader.serializeNamedObject(second);
        EXPECT_EQ(first.first, "first") << mode;
        EXPECT_EQ(first.second.v, 10) << mode;
        EXPECT_EQ(second.first, "second") << mode;
        EXPECT_EQ(second.second.v, 20) << mode;
    }
}

TEST(Serializer, DamagedBlocksReadAsEmptyRoot) {
    // Valid reference: value 5 at 0, an index at 4 with one root table (id 0) mapping key 2 to
    // offset 0.
    std::vector<uint8_t> good = Bytes().word(5).words({1, 0, 1, 2, 0}).word(4).data;
    struct Case {
        const char *what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"three bytes", {1, 2, 3}},
        {"empty", {}},
        {"index offset past the end", Bytes().word(5).word(1000).data},
        {"table count too large", Bytes().word(5).words({0x10000000}).word(4).data},
        {"pair count too large", Bytes().word(5).words({1, 0, 0x20000000, 2, 0}).word(4).data},
        {"index offset inside the last word", Bytes().word(5).word(5).data},
    };
    for (const Case &c : cases) {
        CSerializer reader;
        // Each damaged block must read as an empty root: even the positional read with key 0
        // returns nothing, though several cases store 5 at offset 0.
        reader.load(makeMemoryFromBytes(c.data.data(), static_cast<int32_t>(c.data.size())));
        int32_t keyed = -1, positional = -1;
        std::string text = "keep";
        reader.readInt32(keyed, 2);
        reader.readInt32(positional, 0);
        reader.readString(text, 3);
        Value object;
        reader.readObject(object, 1);
        EXPECT_EQ(keyed, -1) << c.what;
        EXPECT_EQ(positional, -1) << c.what;
        EXPECT_EQ(text, "keep") << c.what;
        EXPECT_EQ(object.v, -1) << c.what;
    }
    CSerializer reader;
    reader.load(makeMemoryFromBytes(good.data(), static_cast<int32_t>(good.size())));
    int32_t value = -1;
    reader.readInt32(value, 2);
    EXPECT_EQ(value, 5);
}

TEST(Serializer, OversizedLengthsAndCountsStayInsideTheBlock) {
    Bytes block;
    block.words({0}); // mode-1 root with no keys
    // The length 0xFFFFFFF0 is far beyond the 3 bytes that follow.
    block.word(0xFFFFFFF0).text("abc"); // string longer than the block
    Bytes counts;
    counts.words({0}).word(0xFFFFFFFF).string("k").string("v"); // map count far too large
    Bytes bytes;
    bytes.words({0}).word(1000).text("xyz"); // byte list count too large

    CSerializer reader;
    reader.attach(1, block.block());
    std::string text = "old";
    reader.readString(text, 0);
    // The target is cleared rather than left as "old", so an impossible length still produces an
    // empty string.
    EXPECT_EQ(text, "");

    reader.attach(1, counts.block());
    std::map<std::string, std::string> map;
    reader.readStringMap(map, 0);
    // Only one key/value pair fits after the count 0xFFFFFFFF, and that pair is read.
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map["k"], "v");

    reader.attach(1, bytes.block());
    std::vector<uint8_t> list = {9};
    reader.readByteList(list, 0);
    // The count 1000 is cut to the 3 bytes available, and the earlier contents (9) are replaced.
    EXPECT_EQ(list, (std::vector<uint8_t>{'x', 'y', 'z'}));

    // Truncated scalars keep their values.
    Bytes shortBlock;
    shortBlock.words({0}).text("\x01\x02");
    reader.attach(1, shortBlock.block());
    int32_t value = 17;
    reader.readInt32(value, 0);
    EXPECT_EQ(value, 17);
    bool flag = false;
    // Two bytes remain after the empty table: too few for an int32, but enough for a one-byte
    // bool, which reads 0x01 as true.
    reader.readBool(flag, 0);
    EXPECT_TRUE(flag);
}

// Damaged key tables can send many objects' fields to one long string: all reads of a block
// together copy at most twice its size, however many tables point there.
TEST(Serializer, FieldsThatShareOneLongStringCopyItOnlyUpToTheBlocksSize) {
    const std::string text(4096, 'a');
    const uint32_t tables = 1000;
    Bytes block;
    block.string(text);
    // The string takes offsets 0 to 4100, so the index starts at 4100.
    const uint32_t indexOffset = static_cast<uint32_t>(block.data.size());
    // The root's table and one per nested object, each with field 1 at the string.
    block.word(tables + 1);
    for (uint32_t id = 0; id <= tables; ++id)
        block.words({id, 1, 1, 0});
    block.word(indexOffset);
    // 4100 + 4 + 1001 × 16 + 4 = 20124 bytes. Copying the whole string for all 1000 reads would be
    // 4,096,000 bytes.
    const uint64_t size = block.data.size();

    for (bool asBytes : {false, true}) {
        CSerializer reader;
        reader.load(block.block());
        uint64_t copied = 0;
        uint32_t whole = 0;
        for (uint32_t i = 0; i < tables; ++i) {
            ASSERT_FALSE(reader.seekField(0, true));
            if (asBytes) {
                std::vector<uint8_t> list;
                reader.readByteList(list, 1);
                copied += list.size();
                whole += list.size() == text.size() ? 1 : 0;
            } else {
                std::string read;
                reader.readString(read, 1);
                copied += read.size();
                whole += read == text ? 1 : 0;
            }
            reader.leaveObject();
        }
        // 2 × 20124 = 40248 bytes, so at most nine full 4096-byte copies fit under the limit.
        EXPECT_LE(copied, 2 * size) << asBytes;
        // At least two reads must still return the whole string, so the limit must not cut off the
        // first reads.
        EXPECT_GE(whole, 2u) << "a field read again still has room";
    }
}

TEST(Serializer, EnteringWithoutATableTreatsFieldsAsAbsent) {
    // A root that claims a nested object at key 5 but the index holds only the root's table.
    std::vector<uint8_t> data = Bytes().words({7, 9}).words({1, 0, 1, 5, 4}).word(8).data;
    CSerializer reader;
    reader.load(makeMemoryFromBytes(data.data(), static_cast<int32_t>(data.size())));
    Outer outer;
    outer.deserialize(reader);
    // With no table for the nested object, its key 1 counts as absent and v keeps -1.
    EXPECT_EQ(outer.inner.v, -1);
    int32_t after = -1;
    reader.readInt32(after, 5);
    // Key 5's offset holds 9, so this read is correct only if leaving the object restored the
    // root's table.
    EXPECT_EQ(after, 9); // the root's table is current again
}

TEST(BinaryStream, ChunksDoubleAndNeverMove) {
    CBinaryStream stream;
    // A stream that has never been written returns no memory at all, not an empty block.
    EXPECT_EQ(stream.getMemory(), nullptr);
    std::vector<uint8_t> data(1034);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    stream.write(data.data(), 10);
    ASSERT_EQ(stream.getChunks().size(), 1u);
    EXPECT_EQ(stream.getChunks()[0]->getSize(), 1024);
    const uint8_t *firstChunk = stream.getChunks()[0]->getData();
    // 1014 bytes fill the rest of the first chunk, and the remaining 10 go into a new chunk of
    // twice the previous size.
    stream.write(data.data() + 10, 1024);
    ASSERT_EQ(stream.getChunks().size(), 2u);
    EXPECT_EQ(stream.getChunks()[0]->getData(), firstChunk);
    EXPECT_EQ(stream.getChunks()[1]->getSize(), 2048);
    EXPECT_EQ(stream.getPosition(), 1034);
    std::shared_ptr<CMemory> flat = stream.getMemory();
    ASSERT_TRUE(flat);
    EXPECT_EQ(bytesOf(flat), data);

    CBinaryStream big;
    std::vector<uint8_t> large(5000, 1);
    big.write(large.data(), 5000);
    ASSERT_EQ(big.getChunks().size(), 1u);
    // A first write larger than 1024 gets a chunk of exactly its own size instead of the default.
    EXPECT_EQ(big.getChunks()[0]->getSize(), 5000);
}

TEST(BinaryStream, ShortReadChangesNothing) {
    CBinaryStream stream;
    stream.setMemory(makeMemoryFromBytes("abc", 3));
    char out[4] = {'x', 'x', 'x', 'x'};
    // A read past the end fails completely: it copies no bytes and does not move the position.
    EXPECT_FALSE(stream.read(out, 4));
    EXPECT_EQ(std::memcmp(out, "xxxx", 4), 0);
    EXPECT_EQ(stream.getPosition(), 0);
    EXPECT_TRUE(stream.read(out, 3));
    EXPECT_EQ(stream.getPosition(), 3);
}

TEST(Memory, ViewsShareTheArray) {
    std::shared_ptr<CMemory> whole = makeMemoryFromBytes("header-body", 11);
    // A view of 4 bytes at offset 7 into the shared array; after whole is released the view still
    // reads "body", so the view keeps the array alive.
    CMemory body(whole->getBytes(), 7, 4);
    whole.reset();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(body.getData()), 4), "body");
}
