// Message boxes and the yes/no question: the engine's own box (platform/DialogBox.h) where there
// is a display and a painter, SDL's box where there is no painter or it has no face, the
// standard error stream where there is no display (or no box can be shown), and a hook that
// tests and the headless driver install.
#pragma once
#include "platform/Message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltane {
namespace platform {

class IDialogBoxPainter;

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
// and so does a process with no display, or a box that cannot be shown. No key of its own says
// Yes. True for Yes. The question about saves from elsewhere, and the seam that answers it in
// the player's place, are the trust module's (trust/Question.h).
// plainText and plainCaption are the same question in English ASCII, for SDL's box when the
// engine's own cannot be shown (no Japanese face, or a box already open): SDL's X11 box draws
// with X core fonts, which seldom have Japanese, while ASCII shows with any. Its buttons are
// then Yes and No. Empty: SDL's box shows the text itself.
bool askYesNo(WindowHandle owner, const std::string &text, const std::string &caption,
              const std::string &plainText = std::string(), const std::string &plainCaption = std::string());

// What SDL's box is given for a question: the buttons left to right, and the ones that Enter
// and Escape press.
struct SystemQuestion {
    std::string text;
    std::string caption;
    std::vector<std::string> buttons;
    int32_t enterButton = 0;
    int32_t escapeButton = 0;
};

// Tests: stands in for SDL's question box; the hook returns the button pressed (-1: no box
// could be shown). nullptr: SDL's box again.
using SystemQuestionHook = std::function<int32_t(const SystemQuestion &question)>;
void setSystemQuestionHook(SystemQuestionHook hook);

// Tests: boxes open even where hasDisplay() is false (in the windows of SDL's offscreen driver,
// where nobody sees them), so that the input a test sends answers them. Off by default.
void setBoxesShownWithoutDisplay(bool shown);

// The painter of the engine's own boxes, which the program installs at start (nullptr: SDL's
// boxes, whose X11 version cannot show Japanese without the X core fonts of the language).
void setDialogBoxPainter(std::shared_ptr<IDialogBoxPainter> painter);

// Whether a display server is named in the environment (DISPLAY or WAYLAND_DISPLAY) and SDL is
// not told to draw offscreen.
bool hasDisplay();

} // namespace platform
} // namespace veltane
