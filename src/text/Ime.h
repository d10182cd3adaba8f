// Text typed straight into a message layer of the game, the system's input method included:
// the main window's character and composition messages go into a UTF-8 text that is drawn into
// the layer after every change (the text, the composition underlined, then "_" as the cursor).
// Enter finishes the input and hands it to the owner through the callbacks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Message.h"

namespace veltane {

class CTextLayer;
class CWindow;

class CIme {
public:
    CIme();
    // Detaches, drops both callbacks and the layer.
    virtual ~CIme();
    CIme(const CIme &) = delete;
    CIme &operator=(const CIme &) = delete;

    // Resets, then takes the main window's messages and draws the initial text (UTF-8) into
    // the layer. False on success; true without a layer or a main window (nothing is taken).
    virtual bool attach(std::shared_ptr<CTextLayer> layer, const std::string &text);
    virtual std::string getText() const { return text; }
    // Called with the text at every redraw.
    virtual void setOnComposition(std::function<void(const std::string &)> callback);
    // Called once, when Enter finishes the input.
    virtual void setOnResult(std::function<void()> callback);
    // The handler of the main window's messages; false when it handled the message.
    virtual bool handleMessage(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                               platform::LParam lParam, platform::LResult &result);
    // Draws the text, the composition and the cursor mark into the layer.
    virtual void drawComposition();
    // Empties the text and the composition, clears both flags, stops the system's text input
    // and stops taking the window's messages.
    virtual void reset();

    const std::string &getComposition() const { return composition; }
    bool isFinished() const { return finished; }

private:
    std::shared_ptr<CTextLayer> layer;
    std::string text;
    std::function<void(const std::string &)> onComposition;
    std::function<void()> onResult;
    // The main window while its messages are taken.
    CWindow *window = nullptr;
    bool finished = false;
    // Flipped by every open-status notification of the input method; while set, typed
    // characters are left to the input method.
    bool openStatus = false;
    std::string composition;
};

} // namespace veltane
