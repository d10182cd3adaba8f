// The input dialog: its layout, the messages it takes while open and its painting.
#include "text/Dialog.h"

#include <algorithm>
#include <cmath>

#include "display/Canvas.h"
#include "display/OverlayLayer.h"
#include "platform/TextInputService.h"
#include "platform/WindowSystem.h"
#include "resource/EngineTime.h"
#include "text/DialogColors.h"
#include "window/Window.h"

namespace veltane {

using namespace platform;

namespace {

// The message font, the title font and the edit control all use this face, so the widths measured
// in open match the text as it is drawn.
const char kDialogFace[] = "Tahoma";
// The key or click that opened the dialog must not answer it.
constexpr uint32_t kOpeningGuardMs = 500;


// The right and bottom edges are exclusive: left 10 and width 96 give right 106.
WindowRect rectAt(int left, int top, int width, int height) {
    return WindowRect{left, top, left + width, top + height};
}

// A half-open test that matches rectAt. A point on the left or top edge is inside and one on the
// right or bottom edge is not, so two rectangles that touch never both claim a click.
bool contains(const WindowRect &rect, float x, float y) {
    return x >= static_cast<float>(rect.left) && x < static_cast<float>(rect.right) &&
           y >= static_cast<float>(rect.top) && y < static_cast<float>(rect.bottom);
}

// The owner may have been closed while the dialog was up. destroy asks a window to remove the
// handler only if that window is still found in topLevelWindows.
bool isLiveWindow(CWindow *window) {
    return window &&
           std::find(topLevelWindows.begin(), topLevelWindows.end(), window) != topLevelWindows.end();
}

} // namespace

// Raised when open succeeds and lowered by destroy only when the dialog was open, so each instance
// adds at most one.
int CDialog::openCount = 0;

// The overlay paints by calling back into paint through the captured this. It stays hidden until
// open has laid the dialog out.
CDialog::CDialog(std::shared_ptr<IGraphicsRenderer> renderer) {
    overlay =
        std::make_shared<COverlayLayer>(std::move(renderer), [this](CCanvas &canvas) { paint(canvas); });
    overlay->setVisible(false);
}

// destroy returns at once when the dialog is not open. When it is open, this removes the handler
// and stops text input before the members go.
CDialog::~CDialog() {
    destroy();
}

// Takes a 20 px font and a minimum width of 240 px, without desktop scaling.
bool CDialog::openDefault(CWindow *window, const std::string &caption, const std::string &message, bool two,
                          bool fieldMode, ResultCallback result) {
    return open(window, caption, message, two, fieldMode, std::move(result), 20, 240, false);
}

// The return value is inverted: false means the dialog opened, and true means nothing was shown.
bool CDialog::open(CWindow *window, const std::string &caption, const std::string &message, bool two,
                   bool fieldMode, ResultCallback result, int fontSize, int minWidth,
                   bool applyDesktopScale) {
    // A second open while one is showing is ignored, so the first caller's callback is kept.
    if (opened || !window || window->getHandle() == NullWindow)
        return true;
    const platform::WindowHandle handle = window->getHandle();
    WindowRect client = getClientRect(handle);
    // A minimised owner reports an empty client area. It is restored once and measured again, and
    // if the area is still empty the dialog gives up.
    if (client.width() <= 0 || client.height() <= 0) {
        if (isIconic(handle)) {
            showWindow(handle, SW_RESTORE);
            client = getClientRect(handle);
        }
        if (client.width() <= 0 || client.height() <= 0)
            return true;
    }

    // Every size below is multiplied by s. At 144 DPI s is 1.5, so a 20 px font gives lineHeight
    // 30, the margin becomes 18 and the buttons 144 by 48.
    const double s = applyDesktopScale ? getDesktopDpi() / 96.0 : 1.0;
    const int lineHeight = std::max(1, static_cast<int>(fontSize * s));
    int width = static_cast<int>(minWidth * s);
    const int margin = static_cast<int>(12 * s);
    const int buttonWidth = static_cast<int>(96 * s);
    const int buttonHeight = static_cast<int>(32 * s);
    const int scrollBar = static_cast<int>(17 * s);
    // Keeps the border at one pixel or more even when s is below 1.
    border = std::max(1, static_cast<int>(s));
    titleHeight = static_cast<int>(26 * s);

    textFieldMode = fieldMode;
    twoButtons = two;
    callback = std::move(result);
    title = caption;
    // Starts the opening guard that command, Enter and Escape check.
    openTime = getTimeMs();
    font.open(kDialogFace, lineHeight);
    titleFont.open(kDialogFace, std::max(1, static_cast<int>(16 * s)));
    // Field mode edits one line; message mode shows the message as read-only lines.
    edit =
        std::make_unique<CEditControl>(fieldMode ? CEditControl::SINGLE_LINE : CEditControl::READ_ONLY_LINES);
    edit->setFont(kDialogFace, lineHeight);

    // The lines of the message; in message mode the dialog grows to the widest, with the
    // margins and the edit control's own room beside it, so that no line is cut.
    CEditControl lines(CEditControl::READ_ONLY_LINES);
    lines.setText(message);
    // Measured on a separate control so the height can be worked out before the real edit control
    // is sized.
    const int lineCount = static_cast<int>(lines.getLines().size());
    if (!fieldMode)
        for (const std::string &line : lines.getLines())
            width = std::max(width, font.measure(line) + 2 * margin + 2 * CEditControl::kTextMargin);
    // This is the button height plus three margins (above the text, between text and buttons,
    // below the buttons) plus one line height per message line. Three lines at scale 1 give 32 +
    // 36 + 60 = 128.
    int height = buttonHeight + 3 * margin + lineCount * lineHeight;

    // Fit into the owner's client area, less the title bar and border, with scroll bars where
    // the message no longer fits.
    const int roomWidth = std::max(1, client.width() - 2 * border);
    const int roomHeight = std::max(1, client.height() - titleHeight - 2 * border);
    bool horizontalBar = false, verticalBar = false;
    // A bar added in one direction takes room in the other, which may add the second bar. With
    // room 200 by 100 and a request of 300 by 90, the width becomes 200 and a horizontal bar is
    // added. The height then grows to 107, so a vertical bar is added too and the height becomes
    // 100.
    if (width > roomWidth) {
        width = roomWidth;
        if (height > roomHeight) {
            horizontalBar = verticalBar = true;
            height = roomHeight;
        } else {
            horizontalBar = true;
            height += scrollBar;
            if (height > roomHeight) {
                verticalBar = true;
                height = roomHeight;
            }
        }
    } else if (height > roomHeight) {
        verticalBar = true;
        width += scrollBar;
        height = roomHeight;
        if (width > roomWidth) {
            horizontalBar = true;
            width = roomWidth;
        }
    }

    // The client area centred on the owner's, the title bar above it, all inside the owner.
    int clientX = (client.width() - width) / 2;
    int clientY = (client.height() - height) / 2;
    // The clamps keep the title bar and frame inside the owner. With client height 600,
    // titleHeight 26 and border 1, the room is 572: the centred y of 14 is raised to 27, and the
    // frame's bottom lands at 600.
    clientX = std::max(clientX, border);
    clientY = std::max(clientY, border + titleHeight);
    layout = Layout();
    layout.client = rectAt(clientX, clientY, width, height);
    layout.frame = WindowRect{clientX - border, clientY - titleHeight - border, clientX + width + border,
                              clientY + height + border};
    // The edit area fills the client inside the margins and stops above the buttons' margin. It is
    // clamped at 0 when the client is too small.
    layout.edit = rectAt(clientX + margin, clientY + margin, std::max(0, width - 2 * margin),
                         std::max(0, height - 3 * margin - buttonHeight));
    const int buttonY = clientY + height - buttonHeight - margin;
    // Each button is centred in its half of the client. With width 240, OK starts 12 px in and
    // Cancel 132 px in.
    if (two) {
        const int half = width / 2;
        const int okX = (half - buttonWidth) / 2;
        layout.ok = rectAt(clientX + okX, buttonY, buttonWidth, buttonHeight);
        layout.cancel = rectAt(clientX + okX + half, buttonY, buttonWidth, buttonHeight);
    } else {
        layout.ok = rectAt(clientX + (width - buttonWidth) / 2, buttonY, buttonWidth, buttonHeight);
    }
    layout.lineHeight = lineHeight;
    layout.lineCount = lineCount;
    layout.horizontalBar = horizontalBar;
    layout.verticalBar = verticalBar;

    edit->setSize(layout.edit.width(), layout.edit.height());
    // Scroll bars only exist for message mode, and the length limit only for the field.
    // setTextLimit stores textLimit before open so that it is applied here.
    if (!fieldMode)
        edit->setScrollBars(horizontalBar, verticalBar, scrollBar);
    if (fieldMode)
        edit->setLimit(textLimit);
    edit->setText(message);
    // Any change to the text repaints the overlay. destroy clears this hook.
    edit->onChange = [this] { overlay->invalidate(); };

    owner = window;
    // The handler is keyed by this, and destroy removes it with the same key.
    owner->addMessageHandler(this, [this](platform::WindowHandle h, uint32_t m, WParam w, LParam l,
                                          LResult &r) { return handleMessage(h, m, w, l, r); });
    opened = true;
    ++openCount;
    pressed = 0;
    // Presetting OK makes setFocus return at once in message mode. In field mode it moves focus to
    // the edit and marks the edit focused.
    focus = CONTROL_OK;
    setFocus(fieldMode ? CONTROL_EDIT : CONTROL_OK);
    if (fieldMode)
        textInputService().startTextInput();
    // Records the placement at open; toWindow, place and hitTest scale relative to it.
    openedOn = picture;
    place();
    overlay->setVisible(true);
    overlay->invalidate();
    return false;
}

// Rejects a scale that is not positive (NaN included) and offsets that are not finite, so the
// ratio k used for mapping stays finite and nonzero.
void CDialog::setPicturePlacement(float scale, float offsetX, float offsetY) {
    if (!(scale > 0.0f) || !std::isfinite(scale) || !std::isfinite(offsetX) || !std::isfinite(offsetY))
        return;
    picture = Placement{scale, offsetX, offsetY};
    if (opened)
        place();
}

// Maps layout coordinates into the current picture. If the dialog opened at scale 1 and offset 0
// and the picture is now at scale 2 and offset (100, 50), layout x 30 becomes 100 + 30 × 2 = 160.
WindowRect CDialog::toWindow(const WindowRect &rect) const {
    const float k = picture.scale / openedOn.scale;
    auto x = [&](int32_t value) {
        return static_cast<int32_t>(std::lround(picture.x + (value - openedOn.x) * k));
    };
    auto y = [&](int32_t value) {
        return static_cast<int32_t>(std::lround(picture.y + (value - openedOn.y) * k));
    };
    return WindowRect{x(rect.left), y(rect.top), x(rect.right), y(rect.bottom)};
}

void CDialog::place() {
    // The dialog is painted at the size it was laid out in and drawn scaled, as the game is.
    const float k = picture.scale / openedOn.scale;
    // The bounds stay in layout units; the position and scale below carry the picture's change.
    overlay->setBounds(layout.frame.left, layout.frame.top, layout.frame.width(), layout.frame.height());
    overlay->setX(picture.x + (layout.frame.left - openedOn.x) * k);
    overlay->setY(picture.y + (layout.frame.top - openedOn.y) * k);
    overlay->setScaleX(k);
    overlay->setScaleY(k);
    // Keeps the input method's window over the field as the picture moves.
    if (textFieldMode)
        textInputService().setTextInputRect(toWindow(layout.edit));
}

// The limit is kept for the next open and applied at once only to a field that is already showing.
void CDialog::setTextLimit(size_t characters) {
    textLimit = characters;
    if (opened && textFieldMode)
        edit->setLimit(characters);
}

// Safe to call twice: only the first call after open undoes what open did.
void CDialog::destroy() {
    if (!opened)
        return;
    opened = false;
    --openCount;
    if (isLiveWindow(owner))
        owner->removeMessageHandler(this);
    owner = nullptr;
    if (textFieldMode)
        textInputService().stopTextInput();
    if (edit)
        edit->onChange = nullptr;
    callback = nullptr;
    pressed = 0;
    overlay->setVisible(false);
}

// True during the first 500 ms after open.
bool CDialog::withinOpeningGuard() const {
    return getTimeMs() - openTime < kOpeningGuardMs;
}

void CDialog::answer(unsigned button) {
    // Read before the callback runs, since a callback that opens the dialog again replaces edit
    // with a fresh control.
    const std::string text = edit->getText();
    // The callback may open the dialog again: it is the only thing left to run.
    ResultCallback result = std::move(callback);
    destroy();
    if (result)
        result(button, text);
}

// The handlers here pass only OK or Cancel. OK answers 1 and Cancel answers 0.
void CDialog::command(Control control) {
    if (withinOpeningGuard())
        return;
    answer(control == CONTROL_OK ? 1 : 0);
}

void CDialog::setFocus(Control control) {
    if (focus == control)
        return;
    focus = control;
    edit->setFocused(control == CONTROL_EDIT);
    overlay->invalidate();
}

// The inverse of toWindow: at scale 2 and offset 100, a click at x 160 maps back to layout x 30.
// Returns 0 when no part is hit.
int CDialog::hitTest(int windowX, int windowY) const {
    // Back from where the picture shows the dialog now to where it was laid out.
    const float k = picture.scale / openedOn.scale;
    const float x = openedOn.x + (windowX - picture.x) / k;
    const float y = openedOn.y + (windowY - picture.y) / k;
    if (contains(layout.ok, x, y))
        return CONTROL_OK;
    if (twoButtons && contains(layout.cancel, x, y))
        return CONTROL_CANCEL;
    if (contains(layout.edit, x, y))
        return CONTROL_EDIT;
    return 0;
}

// Returning false consumes the message and true passes it on to the window. While the dialog is
// closed, everything passes.
bool CDialog::handleMessage(platform::WindowHandle, uint32_t message, WParam wParam, LParam lParam,
                            LResult &result) {
    if (!opened)
        return true;
    result = 0;
    switch (message) {
    case WM_KEYDOWN:
        switch (wParam) {
        // Focus cycles from the edit to OK, then to Cancel when there are two buttons, then back
        // to the edit.
        case VK_TAB:
            setFocus(focus == CONTROL_EDIT               ? CONTROL_OK
                     : focus == CONTROL_OK && twoButtons ? CONTROL_CANCEL
                                                         : CONTROL_EDIT);
            break;
        // Enter and Escape answer whatever has focus, but not within the opening guard.
        case VK_RETURN:
            if (!withinOpeningGuard())
                answer(1);
            break;
        case VK_ESCAPE:
            if (!withinOpeningGuard())
                answer(0);
            break;
        // Space presses the focused button; in the field it is typed through WM_CHAR instead.
        case VK_SPACE:
            if (focus != CONTROL_EDIT)
                command(focus);
            break;
        default:
            if (focus == CONTROL_EDIT)
                edit->handleKey(static_cast<uint32_t>(wParam));
            break;
        }
        return false;
    case WM_KEYUP:
        return false;
    case WM_CHAR: {
        // Tab, Enter and Escape were taken as keys; the field takes what is typed.
        const uint32_t code = static_cast<uint32_t>(wParam);
        if (focus == CONTROL_EDIT && code != '\t' && code != '\r' && code != 0x1B)
            edit->handleChar(code, getMessageText());
        return false;
    }
    case WM_IME_STARTCOMPOSITION:
        return false;
    case WM_IME_COMPOSITION:
        if (static_cast<uint32_t>(lParam) & GCS_RESULTSTR) {
            // The window turns the committed text into typed characters.
            edit->setComposition(std::string());
            return true;
        }
        // The unfinished composition is shown in the field only while it has focus.
        if ((static_cast<uint32_t>(lParam) & GCS_COMPSTR) && focus == CONTROL_EDIT)
            edit->setComposition(getMessageText());
        return false;
    case WM_IME_ENDCOMPOSITION:
        edit->setComposition(std::string());
        return false;
    // A click focuses the part under it. Only buttons become pressed, so pressing the edit clears
    // any pressed button.
    case WM_LBUTTONDOWN: {
        const int part = hitTest(getXLParam(lParam), getYLParam(lParam));
        if (part != 0)
            setFocus(static_cast<Control>(part));
        if (part != pressed) {
            pressed = part == CONTROL_EDIT ? 0 : part;
            overlay->invalidate();
        }
        return false;
    }
    // A button answers only if the release lands on the button that was pressed; dragging off
    // before releasing cancels the press.
    case WM_LBUTTONUP: {
        const int wasPressed = pressed;
        if (pressed != 0) {
            pressed = 0;
            overlay->invalidate();
        }
        if (wasPressed != 0 && hitTest(getXLParam(lParam), getYLParam(lParam)) == wasPressed)
            command(static_cast<Control>(wasPressed));
        return false;
    }
    case WM_MOUSEWHEEL:
        if (!textFieldMode) {
            // Integer division drops partial notches. A delta of -240 gives -2, which sends six
            // VK_DOWN keys (three lines per notch).
            const int notches = getWheelDelta(wParam) / WHEEL_DELTA;
            for (int i = 0; i < std::abs(notches) * 3; ++i)
                edit->handleKey(notches > 0 ? VK_UP : VK_DOWN);
        }
        return false;
    // The remaining mouse buttons are swallowed so they do not reach the window while the dialog
    // is open.
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        return false;
    default:
        return true;
    }
}

// Layout rectangles are turned into canvas coordinates by subtracting the frame's origin. The
// focused button gets a frame twice as thick in the focus colour, and the caption is centred and
// clipped inside the border.
void CDialog::paintButton(CCanvas &canvas, const WindowRect &rect, const char *caption, Control control) {
    const int x = rect.left - layout.frame.left, y = rect.top - layout.frame.top;
    canvas.fillRect(x, y, rect.width(), rect.height(),
                    pressed == control ? dialogcolors::kButtonPressed : dialogcolors::kButton);
    if (focus == control)
        canvas.frameRect(x, y, rect.width(), rect.height(), 2 * border, dialogcolors::kFocus);
    else
        canvas.frameRect(x, y, rect.width(), rect.height(), border, dialogcolors::kButtonBorder);
    const int textWidth = font.measure(caption);
    canvas.setClip(x + border, y + border, rect.width() - 2 * border, rect.height() - 2 * border);
    font.draw(canvas, caption, x + (rect.width() - textWidth) / 2, y + (rect.height() - font.getHeight()) / 2,
              dialogcolors::kText);
    canvas.resetClip();
}

// Paints in layout units with the frame's top-left corner at 0, 0; the overlay applies the
// picture's scale.
void CDialog::paint(CCanvas &canvas) {
    const int width = layout.frame.width(), height = layout.frame.height();
    canvas.fillRect(0, 0, width, height, dialogcolors::kFace);
    canvas.fillRect(0, 0, width, border + titleHeight, dialogcolors::kTitle);
    canvas.frameRect(0, 0, width, height, border, dialogcolors::kBorder);
    // The title inset is a quarter of the title height, and at least 2 px.
    const int titleMargin = std::max(2, titleHeight / 4);
    canvas.setClip(border + titleMargin, border, width - 2 * (border + titleMargin), titleHeight);
    titleFont.draw(canvas, title, border + titleMargin, border + (titleHeight - titleFont.getHeight()) / 2,
                   dialogcolors::kTitleText);
    canvas.resetClip();

    const int editX = layout.edit.left - layout.frame.left, editY = layout.edit.top - layout.frame.top;
    // The field always has a frame, whose colour shows focus. The message area is framed only
    // while it has focus.
    if (textFieldMode) {
        // The frame lies in the margin around the field.
        canvas.frameRect(editX - border, editY - border, layout.edit.width() + 2 * border,
                         layout.edit.height() + 2 * border, border,
                         focus == CONTROL_EDIT ? dialogcolors::kFocus : dialogcolors::kFieldBorder);
        edit->paint(canvas, editX, editY, dialogcolors::kField);
    } else {
        edit->paint(canvas, editX, editY, dialogcolors::kFace);
        if (focus == CONTROL_EDIT)
            canvas.frameRect(editX - border, editY - border, layout.edit.width() + 2 * border,
                             layout.edit.height() + 2 * border, border, dialogcolors::kFocus);
    }
    paintButton(canvas, layout.ok, "OK", CONTROL_OK);
    if (twoButtons)
        paintButton(canvas, layout.cancel, "Cancel", CONTROL_CANCEL);
}

} // namespace veltane
