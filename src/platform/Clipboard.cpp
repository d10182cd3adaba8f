// The system clipboard over SDL.
#include "platform/Clipboard.h"
#include "platform/PlatformServices.h"

#include <SDL.h>

namespace veltane {
namespace platform {

namespace {

class CSdlClipboard : public IClipboard {
public:
    bool setText(const std::string &utf8) override {
        checkRealOutsideAct("the system clipboard");
        // SDL keeps the clipboard with its video part; before that has started there is none.
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
            return true;
        return SDL_SetClipboardText(utf8.c_str()) != 0;
    }
};

std::shared_ptr<IClipboard> &replacement() {
    static std::shared_ptr<IClipboard> clipboard;
    return clipboard;
}

} // namespace

IClipboard &getClipboard() {
    static CSdlClipboard system;
    if (replacement())
        return *replacement();
    return system;
}

void setClipboard(std::shared_ptr<IClipboard> clipboard) {
    replacement() = std::move(clipboard);
}

} // namespace platform
} // namespace veltane
