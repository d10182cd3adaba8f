// Fuzzes the MJA frame-animation player: open, then a few updates on a moving
// fake clock, looping or not (chosen by the last byte).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "display/Mja.h"
#include "display/Surface.h"
#include "platform/Clock.h"
#include "resource/File.h"

using namespace veltane;

namespace {

class FuzzFile : public CFile {
public:
    FuzzFile(const uint8_t *data, size_t size) : bytes(data, data + size) {}
    uint32_t read(void *buffer, uint32_t count) override {
        if (count == 0 || position >= static_cast<int64_t>(bytes.size()))
            return 0;
        size_t n = std::min(static_cast<size_t>(count), bytes.size() - static_cast<size_t>(position));
        std::memcpy(buffer, bytes.data() + position, n);
        position += static_cast<int64_t>(n);
        return static_cast<uint32_t>(n);
    }
    int seek(int64_t offset, int whence) override {
        int64_t base = whence == 0 ? 0 : whence == 1 ? position : static_cast<int64_t>(bytes.size());
        if (offset > INT32_MAX * 4LL || offset < -INT32_MAX * 4LL || base + offset < 0)
            return -1;
        position = base + offset;
        return 0;
    }
    int64_t tell() override { return position; }
    int64_t getSize() override { return static_cast<int64_t>(bytes.size()); }

private:
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bool loop = size > 0 && (data[size - 1] & 1);
    platform::setTestTimeMs(1000);
    CMja mja;
    int ends = 0;
    mja.setEndCallback([&] { ++ends; });
    if (mja.open(makeSurface(), std::make_shared<FuzzFile>(data, size), loop))
        return 0;
    for (uint32_t t = 1000; t < 1000 + 8 * 40; t += 40) {
        platform::setTestTimeMs(t);
        mja.update();
    }
    platform::clearTestTimeMs();
    return 0;
}
