// Cursor visibility through SDL; without an initialised video subsystem (headless tests)
// only the recorded state changes.
#include "platform/CursorVisibility.h"

#include <SDL.h>

namespace veltane {
namespace platform {

namespace {
bool cursorVisible = true;
}

void setCursorVisible(bool visible) {
    cursorVisible = visible;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool isCursorVisible() {
    return cursorVisible;
}

} // namespace platform
} // namespace veltane
