// What the SDL window back end does with X11 itself, when SDL's video driver is X11: X errors
// are logged instead of ending the process, and a window that was hidden is waited for until
// the window manager has let go of it. Under any other video driver nothing comes of either.
#pragma once

struct SDL_Window;

namespace veltane {
namespace platform {

// Puts the engine's X error handler in place of the one SDL's video start installed (SDL's
// ends the process on any error): an X error is then written to the log (level 1), and the
// request that caused it simply fails. Call after each start of SDL's video; a second call
// while the handler is in place changes nothing. SDL's own short-lived handlers, which it sets
// around requests it expects to fail and then puts back, keep working on top of it.
void installX11ErrorHandler();

// After a decorated window was hidden, a reparenting window manager takes it out of its frame
// and destroys the frame, some time after the hide returned. Waits (a quarter of a second at
// most) until the window's parent is the root window again, so that nothing asks the X server
// about the frame that is going away (SDL does, when it moves or resizes the window).
void waitUntilUnframed(SDL_Window *window);

} // namespace platform
} // namespace veltane
