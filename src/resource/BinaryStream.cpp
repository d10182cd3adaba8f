// The chunked byte stream under the object stream.
#include "resource/BinaryStream.h"

#include <algorithm>
#include <cstring>

namespace veltane {

// A minimum of zero or below is raised to 1, so every new chunk holds at least one byte.
CBinaryStream::CBinaryStream(int32_t minimumChunkSize)
    : minimumChunkSize(minimumChunkSize > 0 ? minimumChunkSize : 1) {}

CBinaryStream::~CBinaryStream() { clear(); }

void CBinaryStream::write(const void *data, uint32_t n) {
    const uint8_t *source = static_cast<const uint8_t *>(data);
    while (n > 0) {
        if (freeInLast == 0) {
            // A new chunk is only made when the last one is full, so usedInLast is that chunk's
            // whole size. Example: minimum 1024, last chunk 1024 bytes, 10 bytes to write gives
            // max(2048, 10, 1024) = 2048; the first chunk of a 5000-byte write is 5000.
            uint64_t size = std::max<uint64_t>({2ull * usedInLast, n, static_cast<uint64_t>(minimumChunkSize)});
            size = std::min<uint64_t>(size, INT32_MAX);
            chunks.push_back(makeMemory(static_cast<int32_t>(size)));
            usedInLast = 0;
            freeInLast = static_cast<uint32_t>(size);
        }
        uint32_t part = std::min(n, freeInLast);
        std::memcpy(chunks.back()->getData() + usedInLast, source, part);
        source += part;
        n -= part;
        // Writing moves the same position that read uses.
        position += static_cast<int32_t>(part);
        usedInLast += part;
        freeInLast -= part;
    }
}

uint32_t CBinaryStream::remaining() const {
    if (!flat || position < 0 || position >= flat->getSize()) return 0;
    return static_cast<uint32_t>(flat->getSize() - position);
}

bool CBinaryStream::read(void *destination, uint32_t n) {
    // The sum is taken in 64 bits so that a large n cannot wrap past the size check.
    if (!flat || position < 0 || static_cast<int64_t>(position) + n > flat->getSize()) return false;
    if (n > 0) std::memcpy(destination, flat->getData() + position, n);
    position += static_cast<int32_t>(n);
    return true;
}

std::shared_ptr<CMemory> CBinaryStream::getMemory() {
    if (chunks.empty()) return nullptr;
    // Trimming the last chunk to its used bytes makes the chunk sizes add up to exactly the
    // written bytes. Since freeInLast is then 0, the next write opens a new chunk.
    if (freeInLast > 0) {
        chunks.back()->shrink(static_cast<int32_t>(usedInLast));
        freeInLast = 0;
    }
    int64_t total = 0;
    for (const auto &chunk : chunks) total += chunk->getSize();
    if (total == 0 || total > INT32_MAX) return nullptr;
    std::shared_ptr<CMemory> block = makeMemory(static_cast<int32_t>(total));
    uint8_t *out = block->getData();
    for (const auto &chunk : chunks) {
        std::memcpy(out, chunk->getData(), static_cast<size_t>(chunk->getSize()));
        out += chunk->getSize();
    }
    // The position is not reset, so reading the flat block needs setPosition first.
    flat = block;
    return block;
}

void CBinaryStream::setMemory(std::shared_ptr<CMemory> block) {
    clear();
    flat = std::move(block);
}

void CBinaryStream::clear() {
    chunks.clear();
    flat.reset();
    position = 0;
    usedInLast = 0;
    freeInLast = 0;
}

} // namespace veltane
