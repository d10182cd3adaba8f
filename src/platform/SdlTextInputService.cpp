// The text input service over SDL. Without an initialised video subsystem (headless tests)
// there is no input method to drive and every call does nothing.
#include "platform/TextInputService.h"

#include <SDL.h>

namespace veltane {
namespace platform {

namespace {

class SdlTextInputService : public ITextInputService {
public:
    void startTextInput() override {
        if (SDL_WasInit(SDL_INIT_VIDEO))
            SDL_StartTextInput();
    }
    void setTextInputRect(const WindowRect &rect) override {
        if (!SDL_WasInit(SDL_INIT_VIDEO))
            return;
        SDL_Rect area{rect.left, rect.top, rect.width(), rect.height()};
        SDL_SetTextInputRect(&area);
    }
    void stopTextInput() override {
        if (SDL_WasInit(SDL_INIT_VIDEO))
            SDL_StopTextInput();
    }
};

SdlTextInputService sdlService;
ITextInputService *installed = nullptr;

} // namespace

ITextInputService &textInputService() {
    return installed ? *installed : sdlService;
}

void setTextInputService(ITextInputService *service) {
    installed = service;
}

} // namespace platform
} // namespace veltane
