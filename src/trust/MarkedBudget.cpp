// The frame's time budget of marked block work, read on the real clock.
#include "trust/MarkedBudget.h"

#include <limits>

#include "platform/Clock.h"

namespace veltane {
namespace trust {

CMarkedBudget::CTimedBlock::CTimedBlock(CMarkedBudget &budget, bool marked)
    : budget(marked ? &budget : nullptr) {
    if (this->budget)
        startedMs = this->budget->now();
}

CMarkedBudget::CTimedBlock::~CTimedBlock() {
    if (budget)
        budget->spend(budget->now() - startedMs);
}

uint32_t CMarkedBudget::now() const {
    // The virtual clock of the headless driver may stand still while the work goes on: only
    // real time bounds how long the window stays without a frame.
    return testClock ? testClock() : platform::getRealTimeMs();
}

void CMarkedBudget::spend(uint32_t ms) {
    const uint32_t room = std::numeric_limits<uint32_t>::max() - spentMs;
    spentMs += ms < room ? ms : room;
}

} // namespace trust
} // namespace veltane
