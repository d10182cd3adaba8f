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
SystemQuestionHook systemQuestionHook;
bool boxesWithoutDisplay = false;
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

// Whether a box can be shown to anyone.
bool canShowBoxes() {
    return boxesWithoutDisplay || hasDisplay();
}

// SDL's box for a question: the button pressed, or -1 when it cannot be shown.
int32_t runSystemQuestion(WindowHandle owner, const SystemQuestion &question) {
    if (systemQuestionHook)
        return systemQuestionHook(question);
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (size_t i = 0; i < question.buttons.size(); ++i) {
        const int32_t id = static_cast<int32_t>(i);
        Uint32 flags = 0;
        if (id == question.enterButton)
            flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (id == question.escapeButton)
            flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        buttons.push_back(SDL_MessageBoxButtonData{flags, id, question.buttons[i].c_str()});
    }
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_WARNING;
    // A box made for the game's window stays above it, full screen included.
    data.window = owner != NullWindow ? sdlWindowFromHandle(owner) : nullptr;
    data.title = question.caption.c_str();
    data.message = question.text.c_str();
    data.numbuttons = static_cast<int>(buttons.size());
    data.buttons = buttons.data();
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0)
        return -1;
    return pressed;
}
} // namespace

void setMessageBoxHook(MessageBoxHook hook) {
    messageBoxHook = std::move(hook);
}

void setSystemQuestionHook(SystemQuestionHook hook) {
    systemQuestionHook = std::move(hook);
}

void setBoxesShownWithoutDisplay(bool shown) {
    boxesWithoutDisplay = shown;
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
    if (canShowBoxes() && !runOwnBox(owner, CDialogBox::Kind::Message, text, caption, closed))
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

bool askYesNo(WindowHandle owner, const std::string &text, const std::string &caption, const std::string &plainText,
              const std::string &plainCaption) {
    if (!canShowBoxes())
        return false;
    bool yes = false;
    if (!runOwnBox(owner, CDialogBox::Kind::Question, text, caption, yes))
        return yes;
    // Yes carries no key: a player who presses Enter or Escape without reading declines.
    SystemQuestion question;
    const bool plain = !plainText.empty();
    question.text = plain ? plainText : text;
    question.caption = plain ? plainCaption : caption;
    question.buttons = plain ? std::vector<std::string>{"Yes", "No"} : std::vector<std::string>{"はい", "いいえ"};
    question.enterButton = question.escapeButton = 1;
    return runSystemQuestion(owner, question) == 0;
}

} // namespace platform
} // namespace veltane
