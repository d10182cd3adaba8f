// The one-line text input of the ime tag: the engine's edit control, drawn by the stage over the
// game in window pixels, taking the main window's keyboard and input-method messages for as
// long as it exists (it keeps the keyboard focus). It reports its text on every typed character
// and on Enter. The system's input method is started while it exists and told where it lies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Message.h"
#include "text/EditControl.h"

namespace veltane {

class CWindow;
class COverlayLayer;
class IGraphicsRenderer;

class CTextField {
public:
    // The renderer the field is drawn with.
    explicit CTextField(std::shared_ptr<IGraphicsRenderer> renderer);
    // Stops taking the main window's messages and stops the system's text input.
    virtual ~CTextField();
    CTextField(const CTextField &) = delete;
    CTextField &operator=(const CTextField &) = delete;

    // Creates the field at x, y (client pixels of the main window) with this size, or moves
    // and resizes it and makes its font again at the new height when it exists; a text that is
    // not empty (UTF-8) replaces the field's text. False on success; true when there is no main
    // window to take messages from (the field then has no text and shows nothing).
    virtual bool create(int32_t x, int32_t y, int32_t width, int32_t height, const std::string &text);
    virtual int32_t getX() const { return x; }
    virtual int32_t getY() const { return y; }
    virtual int32_t getWidth() const { return width; }
    virtual int32_t getHeight() const { return height; }
    // The text (UTF-8); "" before a successful create.
    virtual std::string getText() const;
    // Called on every typed character with the text as it was before the character.
    virtual void setOnChange(std::function<void(const std::string &)> callback);
    // Called on Enter, from one second after the field was first created.
    virtual void setOnEnter(std::function<void()> callback);
    // The field's handler of the main window's messages; false when it consumed the message.
    virtual bool handleParentMessage(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                                     platform::LParam lParam, platform::LResult &result);

    // What the stage draws: the field in window pixels.
    const std::shared_ptr<COverlayLayer> &getOverlay() const { return overlay; }
    const CEditControl &getEditControl() const { return edit; }

private:
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::function<void(const std::string &)> onChange;
    std::function<void()> onEnter;
    uint32_t createdAt = 0;
    // The main window whose messages the field takes; null before a successful create.
    CWindow *window = nullptr;
    CEditControl edit;
    std::shared_ptr<COverlayLayer> overlay;
};

} // namespace veltane
