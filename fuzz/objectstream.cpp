// Fuzzes the object-stream readers: the input's first 16 bytes are a program of read
// operations, the rest is the block, attached in both layouts and untagged.
#include "resource/Memory.h"
#include "resource/Serializer.h"

#include <cstddef>
#include <cstdint>

using namespace veltane;

namespace {

// The first 16 input bytes are the program, and inputs shorter than that are skipped.
const size_t programSize = 16;

// An object whose reading runs part of the program: the bytes after the one that opened it, one
// nesting level deeper than its parent.
struct Node : ISerializable {
    const uint8_t *program;
    size_t length;
    int depth;
    Node(const uint8_t *program, size_t length, int depth) : program(program), length(length), depth(depth) {}
    void serialize(CSerializer &) override {}
    void deserialize(CSerializer &s) override;
};

// Each program byte is one read, with the high nibble as the field key and the low nibble as the
// operation; for example 0x35 reads a string map under key 3, and low nibbles 14 and 15 do
// nothing.
void run(CSerializer &s, const uint8_t *program, size_t length, int depth) {
    for (size_t i = 0; i < length; ++i) {
        uint32_t key = program[i] / 16;
        switch (program[i] % 16) {
        case 0: { int32_t v = 0; s.readInt32(v, key); break; }
        case 1: { uint32_t v = 0; s.readUInt32(v, key); break; }
        case 2: { bool v = false; s.readBool(v, key); break; }
        case 3: { std::string v; s.readString(v, key); break; }
        case 4: { std::pair<std::string, std::string> v; s.readStringPair(v); break; }
        case 5: { std::map<std::string, std::string> v; s.readStringMap(v, key); break; }
        case 6: { std::vector<uint8_t> v; s.readByteList(v, key); break; }
        case 7: { std::set<int32_t> v; s.readIntSet(v, key); break; }
        case 8: { std::map<int32_t, std::set<int32_t>> v; s.readIntSetMap(v, key); break; }
        // Nesting stops at depth 4, so a program full of object reads cannot recurse without
        // bound.
        case 9:
        case 10:
            if (depth < 4) {
                // The nested object reads the bytes after this one, and when it returns the outer
                // loop goes on and runs those same bytes again at this level.
                Node node(program + i + 1, length - i - 1, depth + 1);
                s.readObject(node, key);
            }
            break;
        case 11:
            if (depth < 4) {
                std::pair<std::string, Node> entry("", Node(program + i + 1, length - i - 1, depth + 1));
                s.serializeNamedObject(entry);
            }
            break;
        case 12:
            if (!s.seekField(key, true)) s.leaveObject();
            break;
        case 13: s.seekField(key, false); break;
        default: break;
        }
    }
}

// At most four of the following bytes run inside an object, however long the rest of the program
// is.
void Node::deserialize(CSerializer &s) { run(s, program, length < 4 ? length : 4, depth); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < programSize) return 0;
    const uint8_t *program = data;
    std::shared_ptr<CMemory> block =
        makeMemoryFromBytes(data + programSize, static_cast<int32_t>(size - programSize));
    // Variant 0 attaches the block in layout 0, variant 1 in layout 1, and variant 2 in layout 0
    // read untagged; each uses a fresh serializer over the same block.
    for (int variant = 0; variant < 3; ++variant) {
        CSerializer reader;
        reader.setUntagged(variant == 2);
        reader.attach(variant == 1 ? 1 : 0, block);
        run(reader, program, programSize, 0);
    }
    return 0;
}
