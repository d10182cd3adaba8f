// Message boxes: a native box where there is a display, the standard error stream where there
// is none (or the box cannot be shown), and a hook that tests and the headless driver install.
#pragma once
#include "platform/Message.h"

#include <cstdint>
#include <functional>
#include <string>

namespace veltane {
namespace platform {

constexpr uint32_t MB_OK = 0x00000000u;
constexpr uint32_t MB_ICONERROR = 0x00000010u;

// Shows a modal box with the text and caption (both UTF-8) and waits for it to be closed.
// owner may be NullWindow.
void showMessageBox(WindowHandle owner, const std::string &text, const std::string &caption, uint32_t flags);

// Replaces every box with a call of the hook (nullptr shows boxes again).
using MessageBoxHook =
    std::function<void(const std::string &text, const std::string &caption, uint32_t flags)>;
void setMessageBoxHook(MessageBoxHook hook);

// Asks a question that only the player may answer, with the buttons Yes and No, over the
// owner's window (windowed or full screen). No is the default: Enter and Escape both give it,
// and so does a process with no display, or a box that cannot be shown. True for Yes. The
// question about saves from elsewhere, and the seam that answers it in the player's place, are
// the trust module's (trust/Question.h).
bool askYesNo(WindowHandle owner, const std::string &text, const std::string &caption);

// Whether a display server is named in the environment (DISPLAY or WAYLAND_DISPLAY) and SDL is
// not told to draw offscreen.
bool hasDisplay();

} // namespace platform
} // namespace veltane
