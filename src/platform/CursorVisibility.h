// Visibility of the system mouse cursor over the game window.
#pragma once

namespace veltane {
namespace platform {

// Shows or hides the system cursor. Repeated calls with the same value change nothing, as
// the engine only ever drives the display count to one side.
void setCursorVisible(bool visible);
bool isCursorVisible();

} // namespace platform
} // namespace veltane
