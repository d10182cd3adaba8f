// The bounds of one marked block's work.
#include "trust/MarkedCost.h"

namespace veltane {
namespace trust {

bool CMarkedCost::spendText(uint64_t bytes) {
    if (!marked)
        return true;
    if (over || bytes > kMarkedTextBytes - textBytes) {
        over = true;
        return false;
    }
    textBytes += bytes;
    return true;
}

bool CMarkedCost::mayMakeElements(uint64_t count) {
    if (!marked)
        return true;
    if (count > kMarkedArrayElements)
        over = true;
    return !over;
}

} // namespace trust
} // namespace veltane
