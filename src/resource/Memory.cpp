// Shared byte blocks.
#include "resource/Memory.h"

#include <cstring>

namespace veltane {

CMemory::CMemory(std::shared_ptr<uint8_t[]> bytes, int32_t offset, int32_t size)
    : bytes(std::move(bytes)), offset(offset), size(size) {}

CMemory::~CMemory() = default;

std::shared_ptr<CMemory> makeMemory(int32_t n) {
    if (n < 0) n = 0;
    // At least one byte is allocated, so a zero-size block still has an array; the () zero-fills
    // it. The block's size stays n, so 0 for n = 0.
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[n > 0 ? n : 1]());
    return std::make_shared<CMemory>(std::move(bytes), 0, n);
}

std::shared_ptr<CMemory> makeMemoryFromBytes(const void *data, int32_t n) {
    std::shared_ptr<CMemory> block = makeMemory(n);
    // data is not read when the size is 0, which includes negative n.
    if (block->getSize() > 0) std::memcpy(block->getData(), data, static_cast<size_t>(block->getSize()));
    return block;
}

} // namespace veltane
