// The system cursor's display count, as a counter that hides the cursor while it is negative.
#pragma once
#include <cstdint>

namespace veltane {
namespace platform {

// Adds one (show) or takes one away (hide) and returns the new count; the cursor is shown
// while the count is 0 or more. Main thread only.
int32_t showCursor(bool show);

} // namespace platform
} // namespace veltane
