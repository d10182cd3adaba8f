// The binary object stream: writer (key tables in an index at the end) and the readers of
// both table layouts.
#include "resource/Serializer.h"

#include <algorithm>

namespace veltane {

namespace {

// Little-endian whatever the host: 0x01020304 is written as 04 03 02 01.
void putWord(CBinaryStream &stream, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    stream.write(bytes, 4);
}

std::vector<std::shared_ptr<ISerializerExtension>> &extensionList() {
    // A function-local static is constructed on first use, so a registration made from another
    // file's static initializer still finds the list ready.
    static std::vector<std::shared_ptr<ISerializerExtension>> list;
    return list;
}

} // namespace

void registerSerializerExtension(std::shared_ptr<ISerializerExtension> extension) {
    if (extension)
        extensionList().push_back(std::move(extension));
}

const std::vector<std::shared_ptr<ISerializerExtension>> &serializerExtensions() {
    return extensionList();
}

bool writeWithExtensions(CSerializer &serializer, const std::any &value) {
    // The first extension that returns true handles the value and ends the search; false when none
    // did.
    for (const auto &extension : extensionList())
        if (extension->write(serializer, value))
            return true;
    return false;
}

bool readWithExtensions(CSerializer &serializer, std::any &value) {
    for (const auto &extension : extensionList())
        if (extension->read(serializer, value))
            return true;
    return false;
}

CSerializer::CSerializer(int32_t initialSize) : stream(std::make_shared<CBinaryStream>(initialSize)) {
    openTables.push_back(CKeyTable());
}

// ---- writing ----

void CSerializer::recordKey(uint32_t key) {
    // Key 0 marks a field read by position alone, so it gets no entry; the recorded offset is
    // where the field's bytes begin, and a repeated key keeps the latest offset.
    if (key == 0 || openTables.empty())
        return;
    openTables.back().offsets[key] = static_cast<uint32_t>(stream->getPosition());
}

void CSerializer::writeInt32(int32_t value, uint32_t key) {
    writeUInt32(static_cast<uint32_t>(value), key);
}

void CSerializer::writeUInt32(uint32_t value, uint32_t key) {
    if (!untagged)
        recordKey(key);
    putWord(*stream, value);
}

void CSerializer::writeBool(bool value, uint32_t key) {
    if (!untagged)
        recordKey(key);
    uint8_t byte = value ? 1 : 0;
    stream->write(&byte, 1);
}

void CSerializer::writeString(const std::string &value, uint32_t key) {
    if (!untagged)
        recordKey(key);
    putWord(*stream, static_cast<uint32_t>(value.size()));
    stream->write(value.data(), static_cast<uint32_t>(value.size()));
}

void CSerializer::writeStringMap(const std::map<std::string, std::string> &value, uint32_t key) {
    if (!untagged)
        recordKey(key);
    putWord(*stream, static_cast<uint32_t>(value.size()));
    for (const auto &entry : value) {
        // Entries follow the map's sorted order; their strings use key 0, so they add nothing to
        // the table.
        writeString(entry.first, 0);
        writeString(entry.second, 0);
    }
}

void CSerializer::writeIntSetMap(const std::map<int32_t, std::set<int32_t>> &value, uint32_t key) {
    if (!untagged)
        recordKey(key);
    putWord(*stream, static_cast<uint32_t>(value.size()));
    for (const auto &entry : value) {
        putWord(*stream, static_cast<uint32_t>(entry.first));
        putWord(*stream, static_cast<uint32_t>(entry.second.size()));
        for (int32_t element : entry.second)
            putWord(*stream, static_cast<uint32_t>(element));
    }
}

void CSerializer::beginObject(uint32_t key, bool open) {
    // The key goes into the enclosing table before the new one opens; the new table's id is where
    // the object's data begins, the same position the key records.
    recordKey(key);
    if (open) {
        CKeyTable table;
        table.id = static_cast<uint32_t>(stream->getPosition());
        openTables.push_back(std::move(table));
    }
}

void CSerializer::endObject() {
    if (openTables.empty())
        return;
    // Tables are queued as their objects end, so a nested object's table precedes its parent's;
    // attachIndexed restores start order by sorting on id.
    tableQueue.push_back(std::move(openTables.back()));
    openTables.pop_back();
}

void CSerializer::writeObject(ISerializable &object, uint32_t key) {
    if (!untagged)
        beginObject(key, true);
    object.serialize(*this);
    if (!untagged)
        endObject();
}

std::shared_ptr<CMemory> CSerializer::finish() {
    if (!openTables.empty()) {
        // The index starts where the data ends; its offset is written as the last word, which is
        // how readers find it.
        uint32_t indexOffset = static_cast<uint32_t>(stream->getPosition());
        endObject();
        putWord(*stream, static_cast<uint32_t>(tableQueue.size()));
        for (const CKeyTable &table : tableQueue) {
            // Sorted pairs keep the output the same from run to run.
            std::vector<std::pair<uint32_t, uint32_t>> pairs(table.offsets.begin(), table.offsets.end());
            std::sort(pairs.begin(), pairs.end());
            // Each table is written as its id, its pair count, then key/offset pairs; with nothing
            // written the whole result is 16 bytes: count 1, the root's id, 0 pairs, index offset
            // 0.
            putWord(*stream, table.id);
            putWord(*stream, static_cast<uint32_t>(pairs.size()));
            for (const auto &pair : pairs) {
                putWord(*stream, pair.first);
                putWord(*stream, pair.second);
            }
        }
        putWord(*stream, indexOffset);
    }
    // With no open table left, a second call returns the same bytes without appending another
    // index.
    return stream->getMemory();
}

void CSerializer::reset() {
    stream->clear();
    openTables.clear();
    tableQueue.clear();
    openTables.push_back(CKeyTable());
}

// ---- reading ----

bool CSerializer::readWord(uint32_t &value) {
    uint8_t bytes[4];
    if (!readRaw(bytes, 4))
        return false;
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

void CSerializer::moveTo(uint64_t offset) {
    uint64_t size = static_cast<uint64_t>(stream->getFlatSize());
    // Offsets taken from the data are clamped to the block's size, so a damaged one lands at the
    // end instead of outside the block.
    stream->setPosition(static_cast<int32_t>(std::min(offset, size)));
}

void CSerializer::attachEmpty() {
    stream->setMemory(nullptr);
    openTables.clear();
    tableQueue.clear();
    openTables.push_back(CKeyTable());
    elementsLeft = 0;
    bytesLeft = 0;
}

void CSerializer::attach(int32_t newMode, std::shared_ptr<CMemory> block) {
    mode = newMode == 1 ? 1 : 0;
    openTables.clear();
    tableQueue.clear();
    stream->setMemory(std::move(block));
    // Budgets for the whole attachment, since keyed reads can move back and reread: at most one
    // collection element per 4 bytes, and twice the block's size in string and byte-list bytes, so
    // a 100-byte block allows 25 elements and 200 bytes.
    elementsLeft = static_cast<uint32_t>(stream->getFlatSize()) / 4;
    bytesLeft = 2 * static_cast<uint64_t>(stream->getFlatSize());
    bool ok = mode == 0 ? attachIndexed() : attachInline();
    if (!ok)
        attachEmpty();
}

bool CSerializer::attachIndexed() {
    uint32_t size = static_cast<uint32_t>(stream->getFlatSize());
    if (size < 4)
        return false;
    uint32_t indexEnd = size - 4;
    stream->setPosition(static_cast<int32_t>(indexEnd));
    uint32_t indexOffset = 0, tableCount = 0;
    readWord(indexOffset);
    // The offset must fall within the bytes before the final word.
    if (indexOffset > indexEnd)
        return false;
    stream->setPosition(static_cast<int32_t>(indexOffset));
    if (indexEnd - indexOffset < 4 || !readWord(tableCount))
        return false;
    // Traced on the 16-byte result of an empty writer: indexEnd 12, indexOffset 0, left 8, one
    // table allowed, and its id and 0 pairs leave left 0.
    uint32_t left = indexEnd - indexOffset - 4;
    // Each table needs at least 8 bytes (id and count), so a count beyond left / 8 cannot fit.
    if (tableCount > left / 8)
        return false;
    std::map<uint32_t, CKeyTable> tables;
    for (uint32_t t = 0; t < tableCount; ++t) {
        CKeyTable table;
        uint32_t count = 0;
        if (left < 8 || !readWord(table.id) || !readWord(count))
            return false;
        left -= 8;
        if (count > left / 8)
            return false;
        left -= count * 8;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t key = 0, offset = 0;
            readWord(key);
            readWord(offset);
            table.offsets.emplace(key, offset);
        }
        tables.emplace(table.id, std::move(table));
    }
    if (tables.empty())
        return false;
    // The smallest id becomes the open table, and the rest wait in id order, which is the order
    // their objects begin in the data.
    auto it = tables.begin();
    openTables.push_back(std::move(it->second));
    for (++it; it != tables.end(); ++it)
        tableQueue.push_back(std::move(it->second));
    stream->setPosition(0);
    return true;
}

bool CSerializer::attachInline() {
    uint32_t count = 0;
    // The inline layout starts with the root table: a count, then that many key/offset pairs; the
    // data follows it.
    if (!readWord(count) || count > stream->remaining() / 8)
        return false;
    CKeyTable root;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key = 0, offset = 0;
        readWord(key);
        readWord(offset);
        root.offsets.emplace(key, offset);
    }
    openTables.push_back(std::move(root));
    return true;
}

uint32_t CSerializer::takeElements(uint32_t count) {
    // Once the element budget is spent, every later collection reads as empty.
    count = std::min(count, elementsLeft);
    elementsLeft -= count;
    return count;
}

bool CSerializer::takeBytes(uint32_t count) {
    if (count > bytesLeft)
        return false;
    bytesLeft -= count;
    return true;
}

bool CSerializer::seekField(uint32_t key, bool enter) {
    // true means the key is absent and the caller keeps its value; key 0 reads at the current
    // position.
    if (key != 0) {
        if (openTables.empty())
            return true;
        const auto &offsets = openTables.back().offsets;
        auto found = offsets.find(key);
        if (found == offsets.end())
            return true;
        moveTo(found->second);
    }
    if (!enter)
        return false;
    CKeyTable table;
    if (mode == 0) {
        // Tables match objects by order: the next one not yet entered belongs to this object.
        // Without one (damaged data) the object has no keyed fields.
        if (tableQueue.empty()) {
            table.id = static_cast<uint32_t>(stream->getPosition());
        } else {
            table = std::move(tableQueue.front());
            tableQueue.pop_front();
            moveTo(table.id);
        }
    } else {
        // Inline object header: a length word, then a pair count and pairs. Offsets and the length
        // count from base, just past the length word: at position 40 with length 30, base is 44,
        // the object ends at 74, and a field offset 12 points to 56.
        uint64_t base = static_cast<uint64_t>(stream->getPosition()) + 4;
        uint64_t size = static_cast<uint64_t>(stream->getFlatSize());
        uint32_t length = 0, count = 0;
        if (readWord(length) && readWord(count) && count <= stream->remaining() / 8) {
            table.id = static_cast<uint32_t>(std::min(base + length, size));
            count = takeElements(count);
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t fieldKey = 0, offset = 0;
                readWord(fieldKey);
                readWord(offset);
                table.offsets.emplace(fieldKey, static_cast<uint32_t>(std::min(base + offset, size)));
            }
        } else {
            // A damaged header gives an empty table whose end is the block's end, so leaving the
            // object stops further reads there.
            table.id = static_cast<uint32_t>(size);
        }
    }
    openTables.push_back(std::move(table));
    return false;
}

void CSerializer::leaveObject() {
    if (openTables.empty())
        return;
    if (mode == 1)
        moveTo(openTables.back().id);
    openTables.pop_back();
    if (openTables.empty())
        openTables.push_back(CKeyTable());
}

void CSerializer::skipObjectsBefore(uint32_t key) {
    if (mode != 0 || untagged || openTables.empty())
        return;
    const auto &offsets = openTables.back().offsets;
    auto found = offsets.find(key);
    if (found == offsets.end())
        return;
    // A table's id is where its object's data begins; the queue is in that order.
    while (!tableQueue.empty() && tableQueue.front().id < found->second)
        tableQueue.pop_front();
}

void CSerializer::readUInt32(uint32_t &value, uint32_t key) {
    // An absent key or fewer than 4 bytes left leaves value as it was.
    if (!untagged && seekField(key, false))
        return;
    uint32_t word = 0;
    if (readWord(word))
        value = word;
}

void CSerializer::readInt32(int32_t &value, uint32_t key) {
    uint32_t word = static_cast<uint32_t>(value);
    readUInt32(word, key);
    value = static_cast<int32_t>(word);
}

void CSerializer::readBool(bool &value, uint32_t key) {
    if (!untagged && seekField(key, false))
        return;
    uint8_t byte = 0;
    if (readRaw(&byte, 1))
        value = byte != 0;
}

void CSerializer::readString(std::string &value, uint32_t key) {
    if (!untagged && seekField(key, false))
        return;
    uint32_t length = 0;
    // A zero length, a length beyond the block, or a spent byte budget yields an empty string;
    // nothing past the length word is consumed.
    if (!readWord(length) || length == 0 || length > stream->remaining() || !takeBytes(length)) {
        value.clear();
        return;
    }
    value.assign(reinterpret_cast<const char *>(stream->getFlatMemory()->getData() + stream->getPosition()),
                 length);
    stream->setPosition(stream->getPosition() + static_cast<int32_t>(length));
}

void CSerializer::readStringPair(std::pair<std::string, std::string> &value) {
    readString(value.first, 0);
    readString(value.second, 0);
}

// Counts from the data are cut to what the remaining bytes could hold, so damaged data never
// makes a reader loop or allocate beyond its block.
void CSerializer::readStringMap(std::map<std::string, std::string> &value, uint32_t key) {
    if (!untagged && seekField(key, false))
        return;
    value.clear();
    uint32_t count = 0;
    if (!readWord(count))
        return;
    // Each entry needs at least two length words, hence the division by 8; a duplicate key keeps
    // its first value.
    count = takeElements(std::min(count, stream->remaining() / 8));
    for (uint32_t i = 0; i < count; ++i) {
        std::pair<std::string, std::string> entry;
        readStringPair(entry);
        value.insert(std::move(entry));
    }
}

void CSerializer::readByteList(std::vector<uint8_t> &value, uint32_t key) {
    if (!untagged && seekField(key, false))
        return;
    value.clear();
    uint32_t count = 0;
    if (!readWord(count))
        return;
    // Bytes count against the byte budget, not the element budget; a list beyond it reads as
    // empty.
    count = std::min(count, stream->remaining());
    if (!takeBytes(count))
        return;
    value.resize(count);
    if (count > 0)
        readRaw(value.data(), count);
}

void CSerializer::readIntSet(std::set<int32_t> &value, uint32_t key) {
    if (!untagged && seekField(key, false))
        return;
    value.clear();
    uint32_t count = 0;
    if (!readWord(count))
        return;
    count = takeElements(std::min(count, stream->remaining() / 4));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t element = 0;
        readWord(element);
        value.insert(static_cast<int32_t>(element));
    }
}

void CSerializer::readIntSetMap(std::map<int32_t, std::set<int32_t>> &value, uint32_t key) {
    if (!untagged && seekField(key, false))
        return;
    value.clear();
    uint32_t count = 0;
    if (!readWord(count))
        return;
    count = takeElements(std::min(count, stream->remaining() / 8));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entryKey = 0;
        readWord(entryKey);
        std::set<int32_t> elements;
        // Each set also charges its own elements to the shared budget.
        readIntSet(elements, 0);
        value.emplace(static_cast<int32_t>(entryKey), std::move(elements));
    }
}

void CSerializer::readObject(ISerializable &object, uint32_t key) {
    if (untagged) {
        object.deserialize(*this);
        return;
    }
    // An absent key leaves the object untouched and not deserialized.
    if (seekField(key, true))
        return;
    object.deserialize(*this);
    leaveObject();
}

void CSerializer::serializeNamedObject(std::string &name, ISerializable &object) {
    if (untagged) {
        readString(name, 0);
        object.deserialize(*this);
        return;
    }
    if (seekField(0, false))
        return;
    // The name is read where the stream stands. Then seekField enters the object's table without a
    // key: the inline header that follows the name, or in the indexed layout the next queued
    // table, whose start it moves to.
    readString(name, 0);
    seekField(0, true);
    object.deserialize(*this);
    leaveObject();
}

} // namespace veltane
