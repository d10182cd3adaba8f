// The SDL2 window back end: native windows and the translation of SDL events into messages.
#pragma once
#include "platform/WindowBackend.h"

#include <cstdint>

struct SDL_Window;
union SDL_Event;

namespace veltane {
namespace platform {

// The process's SDL back end (initialises SDL video on first use; without a display every
// creation fails and the desktop is 0 x 0).
IWindowBackend &sdlWindowBackend();
// The SDL window behind a window of the SDL back end; nullptr for child windows (which SDL
// cannot make, so they exist only in the message model) and for unknown handles.
SDL_Window *sdlWindowFromHandle(WindowHandle window);
// Top-level windows made from now on can hold an OpenGL context (made so at once, or plainly
// when OpenGL cannot be had), for the GPU renderer; off (the default), they are made without,
// so that the software renderer never loads OpenGL.
void setOpenGLWindows(bool on);
// Makes the SDL window of a window able to hold an OpenGL context when it was made without.
// The SDL window may be replaced: take it again with sdlWindowFromHandle afterwards. The handle
// stays. True on failure.
bool enableOpenGL(WindowHandle window);
// The SDL windows the back end has made so far (new windows, and windows made again).
uint64_t sdlWindowsMade();
// Turns one SDL event into messages for the windows of the SDL back end (what pumpEvents does
// with each event it polls). The SDL back end is the only reader of the SDL event queue.
void translateSdlEvent(const SDL_Event &event);

} // namespace platform
} // namespace veltane
