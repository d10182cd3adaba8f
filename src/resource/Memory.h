// A shared byte block: a window (offset, size) into a reference-counted byte array.
#pragma once
#include <cstdint>
#include <memory>

namespace veltane {

class CMemory {
public:
    // A view of size bytes from offset within bytes; the caller keeps offset + size inside
    // the array. The array lives as long as any block that uses it.
    CMemory(std::shared_ptr<uint8_t[]> bytes, int32_t offset, int32_t size);
    virtual ~CMemory();

    uint8_t *getData() const { return bytes.get() + offset; }
    int32_t getSize() const { return size; }
    int32_t getOffset() const { return offset; }
    const std::shared_ptr<uint8_t[]> &getBytes() const { return bytes; }

    // Only the chunked stream shrinks a block (its last chunk, to the bytes used).
    void shrink(int32_t newSize) {
        if (newSize >= 0 && newSize < size) size = newSize;
    }

private:
    std::shared_ptr<uint8_t[]> bytes;
    int32_t offset;
    int32_t size;
};

// A new zero-filled block of n bytes (n below 0 counts as 0).
std::shared_ptr<CMemory> makeMemory(int32_t n);
// A new block holding a copy of the n bytes at data.
std::shared_ptr<CMemory> makeMemoryFromBytes(const void *data, int32_t n);

} // namespace veltane
