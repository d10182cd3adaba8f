// Message boxes: the engine's own, SDL's where it has none, the standard error stream where no
// box can be shown.
#include "platform/MessageBox.h"

#include "platform/DialogBox.h"
#include "platform/SdlWindowBackend.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltane {
namespace platform {

namespace {
MessageBoxHook messageBoxHook;
std::shared_ptr<IDialogBoxPainter> dialogBoxPainter;
// A box asked for while one is open (from a log line, say) takes SDL's: the open one holds
// the event queue.
bool boxOpen = false;

// The engine's own box; true when it cannot be shown.
bool runOwnBox(WindowHandle owner, CDialogBox::Kind kind, const std::string &text, const std::string &caption,
               bool &answer) {
    if (!dialogBoxPainter || boxOpen)
        return true;
    boxOpen = true;
    const bool failed = runDialogBox(dialogBoxPainter, owner, kind, text, caption, answer);
    boxOpen = false;
    return failed;
}

bool isSet(const char *name) {
    const char *value = std::getenv(name);
    return value && *value;
}
} // namespace

void setMessageBoxHook(MessageBoxHook hook) {
    messageBoxHook = std::move(hook);
}

void setDialogBoxPainter(std::shared_ptr<IDialogBoxPainter> painter) {
    dialogBoxPainter = std::move(painter);
}

bool hasDisplay() {
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

void showMessageBox(WindowHandle owner, const std::string &text, const std::string &caption, uint32_t flags) {
    if (messageBoxHook) {
        messageBoxHook(text, caption, flags);
        return;
    }
    bool closed = false;
    if (hasDisplay() && !runOwnBox(owner, CDialogBox::Kind::Message, text, caption, closed))
        return;
    Uint32 sdlFlags = (flags & MB_ICONERROR) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    // SDL makes its own top-level box; the owner only matters for modality, which a box that
    // blocks the main thread already has.
    if (hasDisplay() && SDL_ShowSimpleMessageBox(sdlFlags, caption.c_str(), text.c_str(), nullptr) == 0)
        return;
    if (caption.empty())
        std::fprintf(stderr, "%s\n", text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

bool askYesNo(WindowHandle owner, const std::string &text, const std::string &caption) {
    if (!hasDisplay())
        return false;
    bool yes = false;
    if (!runOwnBox(owner, CDialogBox::Kind::Question, text, caption, yes))
        return yes;
    // Yes carries no key: a player who presses Enter or Escape without reading declines.
    const SDL_MessageBoxButtonData buttons[] = {
        {0, 1, "はい"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "いいえ"},
    };
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_WARNING;
    // A box made for the game's window stays above it, full screen included.
    data.window = owner != NullWindow ? sdlWindowFromHandle(owner) : nullptr;
    data.title = caption.c_str();
    data.message = text.c_str();
    data.numbuttons = static_cast<int>(sizeof buttons / sizeof buttons[0]);
    data.buttons = buttons;
    int pressed = 0;
    if (SDL_ShowMessageBox(&data, &pressed) != 0)
        return false;
    return pressed == 1;
}

} // namespace platform
} // namespace veltane
