// The system's text input: while it runs, typed characters and the input method's composition
// reach the focused window as WM_CHAR and WM_IME_* messages, and the input method places its
// own window (the candidate list) at the rectangle it was given. The engine's text fields start
// it, place it at themselves and stop it when they close.
#pragma once
#include "platform/Message.h"

namespace veltane {
namespace platform {

class ITextInputService {
public:
    virtual ~ITextInputService() = default;
    virtual void startTextInput() = 0;
    // The area of the text being typed, in client pixels of the focused window.
    virtual void setTextInputRect(const WindowRect &rect) = 0;
    virtual void stopTextInput() = 0;
};

// The service in use: SDL's, unless a test installed another.
ITextInputService &textInputService();
// Makes the given service (not owned) the one in use; nullptr returns to SDL's.
void setTextInputService(ITextInputService *service);

} // namespace platform
} // namespace veltane
