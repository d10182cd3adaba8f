// The cursor's display count over SDL.
#include "platform/Cursor.h"

#include <SDL.h>

namespace veltane {
namespace platform {

namespace {
int32_t displayCount = 0;
} // namespace

int32_t showCursor(bool show) {
    bool wasShown = displayCount >= 0;
    displayCount += show ? 1 : -1;
    bool shown = displayCount >= 0;
    // Only a change of visibility reaches SDL, and only when it has windows at all.
    if (shown != wasShown && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
    return displayCount;
}

} // namespace platform
} // namespace veltane
