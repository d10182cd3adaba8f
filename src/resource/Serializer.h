// The binary object stream: objects write numbered fields, and the stream records where each
// keyed field begins so that readers look fields up by key, skip fields they do not know and
// keep their defaults for fields the data lacks. Readers never fail loudly and never read past
// the end of their block.
#pragma once
#include "resource/BinaryStream.h"

#include <any>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veltane {

class CSerializer;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual void serialize(CSerializer &serializer) = 0;
    virtual void deserialize(CSerializer &serializer) = 0;
};

// Writes and reads type-erased values of one type; both return true when the value was of the
// extension's own type and was handled.
class ISerializerExtension {
public:
    virtual ~ISerializerExtension() = default;
    virtual bool write(CSerializer &serializer, const std::any &value) = 0;
    virtual bool read(CSerializer &serializer, std::any &value) = 0;
};

// The serializer extensions of the process, in registration order; they live as long as the
// process. Writers and readers of type-erased values offer each value to them in that order.
void registerSerializerExtension(std::shared_ptr<ISerializerExtension> extension);
const std::vector<std::shared_ptr<ISerializerExtension>> &serializerExtensions();
// The first extension in order that writes (reads) the value; false when none took it.
bool writeWithExtensions(CSerializer &serializer, const std::any &value);
bool readWithExtensions(CSerializer &serializer, std::any &value);

class CSerializer {
public:
    // One object's keys: field key to the stream position of the field's first byte. The id is
    // the position where the object's data begins (0 for the root); in a mode-1 reader it is
    // the position where the object ends.
    struct CKeyTable {
        uint32_t id = 0;
        std::unordered_map<uint32_t, uint32_t> offsets;
    };

    // A writer (mode 0) whose stream opens chunks of at least initialSize bytes.
    explicit CSerializer(int32_t initialSize = 1024);

    int32_t getMode() const { return mode; }
    bool isUntagged() const { return untagged; }
    // Without keys the stream is purely sequential; set it before writing or reading.
    void setUntagged(bool value) { untagged = value; }
    // Whether the data read is foreign: a save that this installation did not sign. Objects
    // that carry such a mark take it as they are read.
    bool readsForeignData() const { return foreignData; }
    void setForeignData(bool value) { foreignData = value; }
    const std::shared_ptr<CBinaryStream> &getStream() const { return stream; }

    // Writing. A key of 0 records nothing (the field is positional).
    void writeInt32(int32_t value, uint32_t key);
    void writeUInt32(uint32_t value, uint32_t key);
    void writeBool(bool value, uint32_t key);
    void writeString(const std::string &value, uint32_t key);
    void writeStringMap(const std::map<std::string, std::string> &value, uint32_t key);
    void writeIntSetMap(const std::map<int32_t, std::set<int32_t>> &value, uint32_t key);
    // Records key at the current position (even when untagged); with open, starts the table
    // of a nested object beginning here.
    void beginObject(uint32_t key, bool open);
    // Closes the innermost open table.
    void endObject();
    void writeObject(ISerializable &object, uint32_t key);
    // Appends the key-table index and returns the whole stream as one block.
    std::shared_ptr<CMemory> finish();
    // Empties the writer so that it can write again.
    void reset();

    // Reading. Mode 0: key tables in an index at the end (what finish writes); mode 1: each
    // object starts with its own table. A damaged block attaches as an empty root.
    void attach(int32_t newMode, std::shared_ptr<CMemory> block);
    void load(std::shared_ptr<CMemory> block) { attach(0, std::move(block)); }

    // Moves to the field of key (0: stays, positional); with enter, enters the nested object
    // there. Returns true when the key is absent (nothing moves, nothing is entered).
    bool seekField(uint32_t key, bool enter);
    // Leaves the object entered last (mode 1: moves to its end).
    void leaveObject();
    // For a reader that reads only some fields of the root object, from the field of key on:
    // mode 0 matches the key tables to nested objects by their order, so the tables of the
    // objects that lie before that field are dropped. Reading a field before it afterwards
    // finds no keyed fields in its objects. Mode 1 keeps each table with its object.
    void skipObjectsBefore(uint32_t key);
    // Bytes from the read position to the end of the block.
    uint32_t remainingBytes() const { return stream->remaining(); }
    // Mode 0: the key tables of nested objects not entered yet, an upper bound on the nested
    // objects a well-formed stream still holds. Mode 1 has none queued (tables are inline).
    size_t pendingObjectTables() const { return tableQueue.size(); }
    // Element counts of containers come from the data, and fields found by key may lie
    // anywhere, before what was read already too: damaged data could present the same large
    // counts again and again, and reading would take time growing with the square of its size.
    // Every element a writer writes (and every key of a table written inline) takes at least 4
    // bytes of its own, so all containers of a block together hold at most a quarter of its
    // size in elements: readers take their counts from that allowance. Returns the count cut
    // to what is left of it, and takes that many.
    uint32_t takeElements(uint32_t count);
    // The same for the bytes of strings and byte lists: fields found by key may all point at
    // one long string, and each read copies it. A well-formed stream holds each such byte
    // once, so a block hands out at most twice its size in them (a reader that reads a field
    // again still has room); a string or list past that reads as empty.
    bool takeBytes(uint32_t count);

    // Each reader leaves its destination unchanged when the key is absent or the bytes are
    // not there.
    void readInt32(int32_t &value, uint32_t key);
    void readUInt32(uint32_t &value, uint32_t key);
    void readBool(bool &value, uint32_t key);
    // An unreadable, zero or too large length gives "".
    void readString(std::string &value, uint32_t key);
    void readStringPair(std::pair<std::string, std::string> &value);
    void readStringMap(std::map<std::string, std::string> &value, uint32_t key);
    void readByteList(std::vector<uint8_t> &value, uint32_t key);
    void readIntSet(std::set<int32_t> &value, uint32_t key = 0);
    void readIntSetMap(std::map<int32_t, std::set<int32_t>> &value, uint32_t key);
    void readObject(ISerializable &object, uint32_t key);

    // Reads a string and then a nested object, both positional (a map entry whose value is
    // an object).
    void serializeNamedObject(std::string &name, ISerializable &object);
    template <class T> void serializeNamedObject(std::pair<std::string, T> &entry) {
        serializeNamedObject(entry.first, static_cast<ISerializable &>(entry.second));
    }

private:
    void recordKey(uint32_t key);
    bool readRaw(void *destination, uint32_t n) { return stream->read(destination, n); }
    bool readWord(uint32_t &value);
    void moveTo(uint64_t offset);
    void attachEmpty();
    bool attachIndexed();
    bool attachInline();

    int32_t mode = 0;
    std::shared_ptr<CBinaryStream> stream;
    bool untagged = false;
    bool foreignData = false;
    std::deque<CKeyTable> openTables;
    std::deque<CKeyTable> tableQueue;
    uint32_t elementsLeft = 0;
    uint64_t bytesLeft = 0;
};

} // namespace veltane
