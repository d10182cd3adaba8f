// The engine's window object: creation and placement of a window, the window procedure that
// every engine window shares, and the message handlers that other parts of the engine add.
#pragma once
#include "platform/Message.h"
#include "platform/MessageHandlerChain.h"

#include <cstdint>
#include <deque>
#include <string>

namespace veltane {

class CWindow;

// Every window created without a parent, each once, oldest first: the first is the main window.
extern std::deque<CWindow *> topLevelWindows;

class CWindow {
public:
    using WindowHandle = platform::WindowHandle;
    using WParam = platform::WParam;
    using LParam = platform::LParam;
    using LResult = platform::LResult;
    // Returns false when it consumed the message (the window procedure returns `result`), true
    // to pass it on.
    using MessageHandler = platform::MessageHandler;

    // As x or y of create and setPlacement: centre the window on the desktop in that direction.
    static constexpr int32_t CENTERED = 0x7FFFFFFF;

    CWindow();
    // Destroys the window, leaves topLevelWindows and drops every message handler.
    virtual ~CWindow();
    CWindow(const CWindow &) = delete;
    CWindow &operator=(const CWindow &) = delete;

    // Creates the window (destroying an earlier one first) with the client area asked for at
    // outer position x, y; the class is registered under `className` with the shared window
    // procedure. Returns true on failure: the window with its frame does not fit the desktop
    // (nothing is created) or the class name is taken. A native window that could not be made
    // is not reported here: callers check getHandle. A client size with a zero side makes a
    // window as large as the desktop.
    virtual bool create(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight,
                        const std::string &className, const std::string &title, uint32_t style,
                        int32_t showCommand, WindowHandle parent);
    // Gives the window a new style and the outer rectangle of that client size; the stored
    // position, size and style keep what create stored.
    virtual void setPlacement(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight,
                              uint32_t style);
    // Ends the window and unregisters its class. Safe to call twice.
    virtual void destroy();

    virtual int32_t getX() const { return x_; }
    virtual int32_t getY() const { return y_; }
    // The client size asked for.
    virtual int32_t getWidth() const { return clientWidth_; }
    virtual int32_t getHeight() const { return clientHeight_; }
    // Client width / client height, 1.0 before creation.
    virtual float getAspectRatio() const { return aspectRatio_; }
    virtual const std::string &getClassName() const { return className_; }
    virtual uint32_t getStyle() const { return style_; }
    virtual int32_t getShowCommand() const { return showCommand_; }
    // The parent window given to create.
    virtual WindowHandle getCreateParam() const { return parent_; }
    virtual int32_t getDesktopWidth() const { return desktopWidth_; }
    virtual int32_t getDesktopHeight() const { return desktopHeight_; }
    virtual WindowHandle getHandle() const { return handle_; }

    // One handler per owner (adding again replaces it). Handlers belong to this object, not
    // to its window: they survive destroy and a new create.
    virtual void addMessageHandler(const void *owner, MessageHandler handler);
    virtual void removeMessageHandler(const void *owner);

    // The class's own reaction to a message; false when consumed. The base passes everything on.
    virtual bool handleMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                               LResult &result);

    // The procedure of every engine window class: the added handlers in the order of their
    // owner keys, then handleMessage, then the default procedure; the first that consumes the
    // message ends it.
    static LResult windowProcedure(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

protected:
    void readDesktopSize();

    int32_t x_ = 0;
    int32_t y_ = 0;
    int32_t clientWidth_ = 0;
    int32_t clientHeight_ = 0;
    float aspectRatio_ = 1.0f;
    std::string className_;
    uint32_t style_ = 0;
    int32_t showCommand_ = 0;
    WindowHandle parent_ = platform::NullWindow;
    int32_t desktopWidth_ = 0;
    int32_t desktopHeight_ = 0;
    // Outer size minus client size for the current style.
    int32_t frameWidth_ = 0;
    int32_t frameHeight_ = 0;
    WindowHandle handle_ = platform::NullWindow;
    platform::MessageHandlerChain messageHandlers_;
};

} // namespace veltane
