// The input dialog of the dialog tag: a small window that the stage draws over the game in
// window pixels (a window of the system would misbehave over full-screen games and could not be
// captured), with a title bar, a message shown read-only or a one-line field, and an OK button
// (or OK and Cancel). While open it takes the main window's keys, characters and clicks; the
// answer (the button and the text) goes to a callback. Opened and closed as often as needed.
// Once open it keeps its place on the game picture, wherever the window later shows that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Message.h"
#include "text/EditControl.h"
#include "text/OverlayFont.h"

namespace veltane {

class CWindow;
class COverlayLayer;
class IGraphicsRenderer;

class CDialog {
public:
    // The button (1 OK, 0 Cancel) and the text of the edit control (UTF-8).
    using ResultCallback = std::function<void(unsigned button, const std::string &text)>;
    // The parts that take the focus, by the identifiers of their controls.
    enum Control { CONTROL_EDIT = 100, CONTROL_OK = 101, CONTROL_CANCEL = 102 };

    // Where the parts lie, in client pixels of the owner window as it was when the dialog
    // opened.
    struct Layout {
        platform::WindowRect frame;  // the whole dialog, title bar and border included
        platform::WindowRect client; // below the title bar
        platform::WindowRect edit;
        platform::WindowRect ok;
        platform::WindowRect cancel; // empty with one button
        int lineHeight = 0;
        int lineCount = 0;
        bool horizontalBar = false;
        bool verticalBar = false;
    };

    // The renderer the dialog is drawn with.
    explicit CDialog(std::shared_ptr<IGraphicsRenderer> renderer);
    virtual ~CDialog();
    CDialog(const CDialog &) = delete;
    CDialog &operator=(const CDialog &) = delete;

    // Opens the dialog centred on the owner's client area. title and message are UTF-8; in
    // text-field mode the message is the field's initial text, else it is shown read-only, one
    // line per "\n". fontSize is the line height and minWidth the least client width, both in
    // pixels at 96 dots per inch (scaled to the desktop's when asked). True on failure: already
    // open (nothing changes), no owner, or an owner without a client area even after a
    // minimised one was restored.
    virtual bool open(CWindow *owner, const std::string &title, const std::string &message, bool twoButtons,
                      bool textFieldMode, ResultCallback callback, int fontSize, int minWidth,
                      bool applyDesktopScale);
    // open with font size 20, least width 240 and no desktop scaling.
    virtual bool openDefault(CWindow *owner, const std::string &title, const std::string &message,
                             bool twoButtons, bool textFieldMode, ResultCallback callback);
    // The most characters the field holds (0: no limit), for the dialog that is open and those
    // opened later: typing stops there, and a longer initial text is cut to it.
    void setTextLimit(size_t characters);
    virtual bool isOpen() const { return opened; }
    // How many dialogs are open: while one is, the other text inputs leave it every message.
    static int getOpenCount() { return openCount; }
    // Where the game picture lies in the owner's client area: window pixels per game pixel, and
    // the window pixel of its top-left corner. The dialog is laid out in window pixels when it
    // opens and from then on keeps its place and size on the picture: when the picture moves or
    // scales (the window goes to full screen and back), the dialog is drawn, clicked and shown
    // to the input method where the picture took it. A scale that is not above 0 is ignored.
    void setPicturePlacement(float scale, float offsetX, float offsetY);
    // Closes the dialog without an answer; nothing when it is closed.
    virtual void destroy();
    // The dialog's handler of the owner's messages; false when it consumed the message.
    virtual bool handleMessage(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                               platform::LParam lParam, platform::LResult &result);

    // What the stage draws: the dialog in window pixels, shown while it is open.
    const std::shared_ptr<COverlayLayer> &getOverlay() const { return overlay; }
    const Layout &getLayout() const { return layout; }
    Control getFocus() const { return focus; }
    bool isTextFieldMode() const { return textFieldMode; }
    const CEditControl &getEditControl() const { return *edit; }

private:
    // The answer b: the callback with the edit control's text, then the dialog closes.
    void answer(unsigned button);
    // A button was clicked (or pressed with the space bar).
    void command(Control control);
    void setFocus(Control control);
    // The part under a point of the owner's client area (0 for none).
    int hitTest(int windowX, int windowY) const;
    // Where the game picture lies: scale and top-left corner in window pixels.
    struct Placement {
        float scale = 1.0f;
        float x = 0.0f;
        float y = 0.0f;
    };
    // A rectangle of the layout in the owner's client pixels of now.
    platform::WindowRect toWindow(const platform::WindowRect &rect) const;
    // Puts the overlay, and the input method's idea of the field, where the layout now lies.
    void place();
    bool withinOpeningGuard() const;
    void paint(CCanvas &canvas);
    void paintButton(CCanvas &canvas, const platform::WindowRect &rect, const char *caption, Control control);

    std::shared_ptr<COverlayLayer> overlay;
    std::unique_ptr<CEditControl> edit;
    COverlayFont font;
    COverlayFont titleFont;
    std::string title;
    bool opened = false;
    static int openCount;
    bool textFieldMode = false;
    size_t textLimit = 0;
    bool twoButtons = false;
    ResultCallback callback;
    uint32_t openTime = 0;
    CWindow *owner = nullptr;
    Layout layout;
    // The picture now, and as it was when the layout was made.
    Placement picture;
    Placement openedOn;
    Control focus = CONTROL_OK;
    // The button held down by the primary mouse button (0 for none).
    int pressed = 0;
    int titleHeight = 0;
    int border = 0;
};

} // namespace veltane
