// A file object over bytes in memory, for tests that feed readers without
// touching the disk.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "resource/File.h"

namespace veltane {
namespace test {

class MemoryFile : public CFile {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    // Copies up to count bytes from position and advances position by the number copied. A count
    // of 0, or a position at or past the end, returns 0. For example, with 10 bytes at position 8,
    // a request for 5 copies 2 and leaves position at 10.
    uint32_t read(void *buffer, uint32_t count) override {
        if (count == 0 || position >= static_cast<int64_t>(bytes.size()))
            return 0;
        size_t n = std::min(static_cast<size_t>(count), bytes.size() - static_cast<size_t>(position));
        std::memcpy(buffer, bytes.data() + position, n);
        position += static_cast<int64_t>(n);
        return static_cast<uint32_t>(n);
    }
    int seek(int64_t offset, int whence) override {
        // whence 0 counts from the start, 1 from the current position, and any other value from
        // the end. A result below zero returns -1 and leaves position as it was. Seeking past the
        // end is allowed, and a later read there returns 0.
        int64_t base = whence == 0 ? 0 : whence == 1 ? position : static_cast<int64_t>(bytes.size());
        if (offset > INT64_MAX / 2 || offset < -INT64_MAX / 2 || base + offset < 0)
            return -1;
        position = base + offset;
        return 0;
    }
    int64_t tell() override { return position; }
    int64_t getSize() override { return static_cast<int64_t>(bytes.size()); }

    std::vector<uint8_t> bytes;
    int64_t position = 0;
};

} // namespace test
} // namespace veltane
