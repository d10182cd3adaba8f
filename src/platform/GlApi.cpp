// Loading of the OpenGL entry points through SDL (no link-time dependency on libGL).
#include "platform/GlApi.h"

#include <SDL.h>

namespace veltane {
namespace platform {

bool GlApi::load() {
    bool complete = true;
#define VELTANE_GL_LOAD(name)                                                                                \
    name = reinterpret_cast<decltype(name)>(SDL_GL_GetProcAddress("gl" #name));                              \
    complete = complete && name != nullptr;
    VELTANE_GL_FUNCTIONS(VELTANE_GL_LOAD)
#undef VELTANE_GL_LOAD
    return complete;
}

} // namespace platform
} // namespace veltane
