// Reader of the compiled script form; every count and length is checked against the bytes
// that remain before anything is read or allocated.
#include "language/CompiledScript.h"

#include <cstring>

namespace veltane {

namespace {

// Reads ints and length-prefixed strings from a byte range and fails, without moving, when the
// bytes left are too few.
class RecordReader {
public:
    RecordReader(const char *data, size_t size) : pos(data), end(data + size) {}

    bool readInt(int32_t &value) {
        if (static_cast<size_t>(end - pos) < 4)
            return false;
        const auto *b = reinterpret_cast<const unsigned char *>(pos);
        // Little-endian order: the bytes 01 02 00 00 give 0x0201 = 513.
        value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
        pos += 4;
        return true;
    }

    // A length, then that many bytes and a terminating 0 byte; the text ends at its first 0.
    bool readString(std::string &value) {
        int32_t length = 0;
        if (!readInt(length) || length < 0)
            return false;
        // Example: length 3 consumes four bytes. If they are 'a', 'b', 0, 'c', the text is "ab",
        // but all four are skipped.
        size_t stored = static_cast<size_t>(length) + 1;
        if (static_cast<size_t>(end - pos) < stored)
            return false;
        value.assign(pos, strnlen(pos, stored));
        pos += stored;
        return true;
    }

private:
    const char *pos;
    const char *end;
};

// These bytes come before the record count. isCompiledScript checks the first three and the fifth.
const size_t RECORD_START = 5;

} // namespace

bool isCompiledScript(const char *data, size_t size) {
    return size >= RECORD_START && std::memcmp(data, "VSB", 3) == 0 && data[4] == 0;
}

void readCompiledScript(const char *data, size_t size, std::vector<std::unique_ptr<CScriptBlock>> &blocks,
                        std::unordered_map<std::string, int32_t> &labels) {
    // A shorter buffer yields nothing. blocks and labels are only appended to, never cleared.
    if (size < RECORD_START)
        return;
    RecordReader reader(data + RECORD_START, size - RECORD_START);
    int32_t recordCount = 0;
    if (!reader.readInt(recordCount))
        return;
    // A negative count reads nothing. A count larger than the data holds stops at the first failed
    // read and keeps what was read before it.
    for (int32_t record = 0; record < recordCount; ++record) {
        int32_t kind = 0;
        std::string text;
        if (!reader.readInt(kind) || !reader.readString(text))
            return;
        if (kind == 1) {
            // A label maps to the index the next block will get. A later label with the same name
            // overwrites the earlier one.
            labels[text] = static_cast<int32_t>(blocks.size());
            continue;
        }
        // Records of any other kind are passed over after their kind and text.
        if (kind != 0)
            continue;
        auto block = std::make_unique<CScriptBlock>(std::move(text));
        int32_t line = 0;
        int32_t attributeCount = 0;
        if (!reader.readInt(line) || !reader.readInt(attributeCount))
            return;
        block->line = line;
        for (int32_t i = 0; i < attributeCount; ++i) {
            std::string name;
            std::string value;
            // If the data runs out inside a block, that block is dropped while earlier blocks
            // stay.
            if (!reader.readString(name) || !reader.readString(value))
                return;
            block->attributes.emplace(std::move(name), std::move(value));
        }
        blocks.push_back(std::move(block));
    }
}

} // namespace veltane
