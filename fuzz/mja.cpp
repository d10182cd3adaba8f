// Fuzzes the MJA frame-animation player: open, then a few updates on a moving fake clock,
// looping or not (chosen by the last byte); once as the game's and once as marked work's, whose
// every frame passes the pictures' gate (PictureGate.h) and waits, now and then, for the marked
// work of a frame to be spent.
#include <cstdint>
#include <memory>

#include "MemoryFile.h"
#include "PictureGate.h"
#include "display/Mja.h"
#include "display/Surface.h"
#include "platform/Clock.h"
#include "resource/File.h"
#include "trust/MarkedBudget.h"

using namespace veltane;

namespace {

// Plays the input into target; with spending, as marked work's frames.
void play(const uint8_t *data, size_t size, bool loop, const std::shared_ptr<ISurface> &target,
          const std::shared_ptr<trust::CMarkedSpending> &spending) {
    platform::setTestTimeMs(1000);
    // Each reading of the budget's clock moves it 4 ms on: a frame's marked work is spent after
    // a few decodes, and a new frame comes every other update.
    trust::CMarkedBudget budget;
    uint32_t clock = 0;
    budget.setClockForTests([&clock] { return clock += 4; });
    CMja mja;
    if (spending)
        mja.decodeForMarkedWork(spending, &budget);
    int ends = 0;
    mja.setEndCallback([&] { ++ends; });
    if (!mja.open(target, std::make_shared<MemoryFile>(data, size), loop)) {
        for (uint32_t t = 1000; t < 1000 + 8 * 40; t += 40) {
            platform::setTestTimeMs(t);
            if (t % 80 == 0)
                budget.startFrame();
            mja.update();
        }
    }
    platform::clearTestTimeMs();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bool loop = size > 0 && (data[size - 1] & 1);
    play(data, size, loop, makeSurface(), nullptr);

    CFuzzPictureGate gate(size);
    {
        auto target = makeSurface();
        play(data, size, loop, target, gate.spending);
        gate.check({target.get()});
    }
    gate.checkAllGivenBack();
    return 0;
}
