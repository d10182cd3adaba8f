// Fuzzes the MJA frame-animation player: open, then a few updates on a moving
// fake clock, looping or not (chosen by the last byte).
#include <cstdint>
#include <memory>

#include "MemoryFile.h"
#include "display/Mja.h"
#include "display/Surface.h"
#include "platform/Clock.h"
#include "resource/File.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bool loop = size > 0 && (data[size - 1] & 1);
    platform::setTestTimeMs(1000);
    CMja mja;
    int ends = 0;
    mja.setEndCallback([&] { ++ends; });
    if (mja.open(makeSurface(), std::make_shared<MemoryFile>(data, size), loop))
        return 0;
    for (uint32_t t = 1000; t < 1000 + 8 * 40; t += 40) {
        platform::setTestTimeMs(t);
        mja.update();
    }
    platform::clearTestTimeMs();
    return 0;
}
