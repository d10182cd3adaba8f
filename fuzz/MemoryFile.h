// A file object over a block of memory, so fuzz targets feed their input to loaders that read
// through CFile without touching the disk.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "resource/File.h"

class MemoryFile : public veltane::CFile {
public:
    MemoryFile(const uint8_t *data, size_t size) : data(data), size(size) {}
    bool open(const std::string &) override { return false; }
    uint32_t read(void *buffer, uint32_t count) override {
        size_t n = std::min<size_t>(count, size - position);
        std::memcpy(buffer, data + position, n);
        position += n;
        return static_cast<uint32_t>(n);
    }
    int seek(int64_t offset, int whence) override {
        int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(position) : static_cast<int64_t>(size);
        int64_t target = base + offset;
        if (target < 0 || target > static_cast<int64_t>(size))
            return -1;
        position = static_cast<size_t>(target);
        return 0;
    }
    int64_t tell() override { return static_cast<int64_t>(position); }
    int64_t getSize() override { return static_cast<int64_t>(size); }

private:
    const uint8_t *data;
    size_t size;
    size_t position = 0;
};
