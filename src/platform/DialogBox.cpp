// The engine's own boxes: where a box is shown (a window of its own, or the owner's window over
// its last frame through the window surface or the GPU device), the keys and clicks that
// answer it, and its modal loop.
#include "platform/DialogBox.h"

#include "platform/FramePresenter.h"
#include "platform/GpuDevice.h"
#include "platform/SdlWindowBackend.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace veltane {
namespace platform {

class CDialogBox::ITarget {
public:
    virtual ~ITarget() = default;
    // The SDL window the box shows in.
    virtual uint32_t getWindowId() const = 0;
    // The most room the box may take, in pixels.
    virtual void getRoom(int32_t &width, int32_t &height) = 0;
    // Makes room for a box of this size and says where its top-left corner goes. True when
    // there is no room to be had.
    virtual bool placeBox(int32_t width, int32_t height, int32_t &x, int32_t &y) = 0;
    // Shows the box's pixels (rows of 32-bit B, G, R, A) at x, y over what lies beneath.
    virtual void show(const std::vector<uint32_t> &box, int32_t x, int32_t y, int32_t width,
                      int32_t height) = 0;
    // Shows what the window showed before the box came (nothing for a window of its own).
    virtual void restore() = 0;
};

namespace {

DialogBoxShownHook shownHook;

// The room a window of the box's own keeps from the desktop's edges.
constexpr int32_t kDesktopMargin = 48;

// The frame beneath the box: the game's frame at half brightness, so that the box stands out
// and the player sees that the game waits.
uint32_t dim(uint32_t pixel) {
    return ((pixel >> 1) & 0x7F7F7Fu) | 0xFF000000u;
}

// A frame of width x height: the game's last frame (of its own size, at the top-left corner),
// dimmed, black where it does not reach, and the box over it.
std::vector<uint32_t> composeOver(const std::vector<uint32_t> &under, int32_t underWidth, int32_t underHeight,
                                  int32_t width, int32_t height, const std::vector<uint32_t> &box,
                                  int32_t boxX, int32_t boxY, int32_t boxWidth, int32_t boxHeight) {
    std::vector<uint32_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
    const int32_t rows = std::min(height, underHeight), columns = std::min(width, underWidth);
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t *from = &under[static_cast<size_t>(y) * static_cast<size_t>(underWidth)];
        uint32_t *to = &frame[static_cast<size_t>(y) * static_cast<size_t>(width)];
        for (int32_t x = 0; x < columns; ++x)
            to[x] = dim(from[x]);
    }
    const int32_t left = std::max(0, boxX), right = std::min(width, boxX + boxWidth);
    const int32_t top = std::max(0, boxY), bottom = std::min(height, boxY + boxHeight);
    for (int32_t y = top; y < bottom; ++y)
        if (right > left)
            std::memcpy(
                &frame[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(left)],
                &box[static_cast<size_t>(y - boxY) * static_cast<size_t>(boxWidth) +
                     static_cast<size_t>(left - boxX)],
                static_cast<size_t>(right - left) * 4);
    return frame;
}

// The rows of a locked SDL surface of any format, as 32-bit B, G, R, A.
void readSurface(SDL_Surface *surface, std::vector<uint32_t> &pixels) {
    pixels.assign(static_cast<size_t>(surface->w) * static_cast<size_t>(surface->h), 0);
    SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels, surface->pitch,
                      SDL_PIXELFORMAT_ARGB8888, pixels.data(), surface->w * 4);
    for (uint32_t &pixel : pixels)
        pixel |= 0xFF000000u;
}

// Shows 32-bit B, G, R, A rows on the window's surface, from its top left corner: the part that
// both cover.
void showOnWindowSurface(SDL_Window *window, const std::vector<uint32_t> &pixels, int32_t width, int32_t height) {
    SDL_Surface *screen = SDL_GetWindowSurface(window);
    if (!screen || (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0))
        return;
    const int32_t w = std::min(width, screen->w), h = std::min(height, screen->h);
    if (w > 0 && h > 0)
        SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4, screen->format->format,
                          screen->pixels, screen->pitch);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
    SDL_UpdateWindowSurface(window);
}

// A window of the box's own, as large as the box, centred on the desktop. Its caption is the
// window manager's to show.
class COwnWindow : public CDialogBox::ITarget {
public:
    explicit COwnWindow(std::string caption) : caption(std::move(caption)) {}
    ~COwnWindow() override {
        if (window)
            SDL_DestroyWindow(window);
        if (videoStarted)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // True when SDL's video cannot start.
    bool start() {
        // As the window back end does: the engine decides what ends it.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        videoStarted = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        return !videoStarted;
    }

    uint32_t getWindowId() const override { return window ? SDL_GetWindowID(window) : 0; }

    void getRoom(int32_t &width, int32_t &height) override {
        SDL_Rect usable{0, 0, 640, 480};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w < 1 || usable.h < 1)
            usable = SDL_Rect{0, 0, 640, 480};
        width = std::max(1, usable.w - 2 * kDesktopMargin);
        height = std::max(1, usable.h - 2 * kDesktopMargin);
    }

    bool placeBox(int32_t width, int32_t height, int32_t &x, int32_t &y) override {
        x = y = 0;
        if (window) {
            SDL_SetWindowSize(window, width, height);
            return false;
        }
        // The window surface is plain memory, as the software renderer's is.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                  height, SDL_WINDOW_SHOWN);
        if (!window)
            return true;
        SDL_RaiseWindow(window);
        return false;
    }

    void show(const std::vector<uint32_t> &box, int32_t, int32_t, int32_t width, int32_t height) override {
        showOnWindowSurface(window, box, width, height);
    }

    void restore() override {}

private:
    std::string caption;
    bool videoStarted = false;
    SDL_Window *window = nullptr;
};

// The owner's window drawn by the software renderer: its window surface holds the last frame.
class CSurfaceOverlay : public CDialogBox::ITarget {
public:
    explicit CSurfaceOverlay(SDL_Window *window) : window(window) {}

    // True when the window has no surface to read.
    bool start() {
        SDL_Surface *screen = SDL_GetWindowSurface(window);
        if (!screen || screen->w < 1 || screen->h < 1 ||
            (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0))
            return true;
        readSurface(screen, under);
        underWidth = screen->w;
        underHeight = screen->h;
        if (SDL_MUSTLOCK(screen))
            SDL_UnlockSurface(screen);
        return false;
    }

    uint32_t getWindowId() const override { return SDL_GetWindowID(window); }

    void getRoom(int32_t &width, int32_t &height) override {
        // The surface follows the window's size, which may change while the box is open.
        SDL_Surface *screen = SDL_GetWindowSurface(window);
        width = screen ? screen->w : underWidth;
        height = screen ? screen->h : underHeight;
    }

    bool placeBox(int32_t width, int32_t height, int32_t &x, int32_t &y) override {
        int32_t roomWidth = 0, roomHeight = 0;
        getRoom(roomWidth, roomHeight);
        x = std::max(0, (roomWidth - width) / 2);
        y = std::max(0, (roomHeight - height) / 2);
        return false;
    }

    void show(const std::vector<uint32_t> &box, int32_t x, int32_t y, int32_t width,
              int32_t height) override {
        SDL_Surface *screen = SDL_GetWindowSurface(window);
        if (!screen)
            return;
        showOnWindowSurface(
            window, composeOver(under, underWidth, underHeight, screen->w, screen->h, box, x, y, width, height),
            screen->w, screen->h);
    }

    void restore() override {
        SDL_Surface *screen = SDL_GetWindowSurface(window);
        if (screen && screen->w == underWidth && screen->h == underHeight)
            showOnWindowSurface(window, under, underWidth, underHeight);
        // The next frame is shown whole, whatever changed meanwhile.
        SDL_SetWindowData(window, kWindowExposedKey, window);
    }

private:
    SDL_Window *window;
    std::vector<uint32_t> under;
    int32_t underWidth = 0;
    int32_t underHeight = 0;
};

// The owner's window drawn by the GPU renderer: the device's screen framebuffer holds the last
// frame. The box's frame goes into it and is presented; the game's frame goes back at the end.
class CGpuOverlay : public CDialogBox::ITarget {
public:
    CGpuOverlay(SDL_Window *window, GpuDevice &device) : window(window), device(device) {}
    ~CGpuOverlay() override {
        device.deleteFramebuffer(framebuffer);
        device.deleteTexture(texture);
    }

    // True when the device has no screen or cannot make the box's texture.
    bool start() {
        width = device.getScreenWidth();
        height = device.getScreenHeight();
        if (width < 1 || height < 1)
            return true;
        under.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        device.readFramebuffer(0, width, height, reinterpret_cast<uint8_t *>(under.data()), width * 4);
        texture = device.createTexture(width, height, GpuTextureFormat::Rgba);
        framebuffer = device.createFramebuffer(texture);
        return framebuffer == 0;
    }

    uint32_t getWindowId() const override { return SDL_GetWindowID(window); }

    void getRoom(int32_t &roomWidth, int32_t &roomHeight) override {
        roomWidth = width;
        roomHeight = height;
    }

    bool placeBox(int32_t boxWidth, int32_t boxHeight, int32_t &x, int32_t &y) override {
        x = std::max(0, (width - boxWidth) / 2);
        y = std::max(0, (height - boxHeight) / 2);
        return false;
    }

    void show(const std::vector<uint32_t> &box, int32_t x, int32_t y, int32_t boxWidth,
              int32_t boxHeight) override {
        put(composeOver(under, width, height, width, height, box, x, y, boxWidth, boxHeight));
    }

    void restore() override {
        put(under);
        SDL_SetWindowData(window, kWindowExposedKey, window);
    }

private:
    void put(const std::vector<uint32_t> &frame) {
        device.uploadTexture(texture, GpuTextureFormat::Rgba, width, height,
                             reinterpret_cast<const uint8_t *>(frame.data()), width * 4);
        device.copyFramebuffer(framebuffer, 0, width, height);
        device.present(true);
    }

    SDL_Window *window;
    GpuDevice &device;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> under;
    GpuHandle texture = 0;
    GpuHandle framebuffer = 0;
};

// Where a box over the owner's window goes, or null when the owner shows no window of ours.
std::unique_ptr<CDialogBox::ITarget> overlayFor(WindowHandle owner) {
    SDL_Window *window = owner != NullWindow ? sdlWindowFromHandle(owner) : nullptr;
    if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN))
        return nullptr;
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)
        SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
    if (GpuDevice *device = findGpuDevice(window)) {
        auto overlay = std::make_unique<CGpuOverlay>(window, *device);
        return overlay->start() ? nullptr : std::move(overlay);
    }
    auto overlay = std::make_unique<CSurfaceOverlay>(window);
    return overlay->start() ? nullptr : std::move(overlay);
}

// A mouse button's bit in a mask of held buttons (0 for buttons beyond the mask).
uint32_t buttonBit(uint8_t button) {
    return button >= 1 && button <= 32 ? 1u << (button - 1) : 0u;
}

bool isInputEvent(uint32_t type) {
    return (type >= SDL_KEYDOWN && type < SDL_JOYAXISMOTION) ||
           (type >= SDL_FINGERDOWN && type < SDL_CLIPBOARDUPDATE);
}

} // namespace

CDialogBox::CDialogBox(std::shared_ptr<IDialogBoxPainter> painter) : painter(std::move(painter)) {}

CDialogBox::~CDialogBox() {
    close();
}

bool CDialogBox::open(WindowHandle owner, Kind boxKind, const std::string &text, const std::string &caption) {
    if (target || !painter)
        return true;
    kind = boxKind;
    content = DialogBoxContent();
    content.text = text;
    content.caption = caption;
    content.buttons =
        kind == Kind::Question ? std::vector<std::string>{"はい", "いいえ"} : std::vector<std::string>{"OK"};
    answered = answer = false;
    focus = kind == Kind::Question ? kNoButton : 0;
    pressed = tracked = -1;
    keysDown.clear();
    buttonsDown = 0;

    // What waited in the queue was meant for the game, sent before the box was there.
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event))
        setAside.push_back(event);

    target = overlayFor(owner);
    overOwner = target != nullptr;
    // Over the game's window no window manager shows the caption.
    content.captionBar = overOwner;
    if (target && (place() || layout.cut)) {
        // A game's window too small for the whole box: the box takes a window of its own, which
        // the desktop has room for, so that the player reads all of it and reaches its buttons.
        target->restore();
        target.reset();
        overOwner = false;
        content.captionBar = false;
    }
    if (!target) {
        auto own = std::make_unique<COwnWindow>(caption);
        if (!own->start())
            target = std::move(own);
    }
    if (!target || place()) {
        handBackEvents();
        target.reset();
        return true;
    }
    // Keys go to the box as keys: an input method must not take them, and the pointer shows.
    restartTextInput = SDL_IsTextInputActive() == SDL_TRUE;
    if (restartTextInput)
        SDL_StopTextInput();
    previousCursor = SDL_ShowCursor(SDL_QUERY);
    SDL_ShowCursor(SDL_ENABLE);
    show();
    return false;
}

bool CDialogBox::place() {
    int32_t roomWidth = 0, roomHeight = 0;
    target->getRoom(roomWidth, roomHeight);
    DialogBoxLayout laidOut;
    if (painter->layOut(content, roomWidth, roomHeight, laidOut) || laidOut.width < 1 || laidOut.height < 1 ||
        laidOut.buttons.size() != content.buttons.size())
        return true;
    layout = std::move(laidOut);
    return target->placeBox(layout.width, layout.height, boxX, boxY);
}

void CDialogBox::show() {
    showPending = false;
    std::vector<uint32_t> pixels(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height), 0);
    painter->paint(content, layout, focus, pressed, reinterpret_cast<uint8_t *>(pixels.data()),
                   layout.width * 4);
    target->show(pixels, boxX, boxY, layout.width, layout.height);
    ++showCount;
    if (shownHook)
        shownHook(*this);
}

void CDialogBox::close() {
    if (!target)
        return;
    target->restore();
    if (restartTextInput)
        SDL_StartTextInput();
    SDL_ShowCursor(previousCursor);
    // Before a window of the box's own goes: with it may go the last user of SDL's video, and
    // its event queue.
    handBackEvents();
    target.reset();
}

void CDialogBox::handBackEvents() {
    // What came after the answer: the releases of what the box took down are the box's, the
    // rest is the game's, after what was set aside before.
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_KEYUP && keysDown.erase(event.key.keysym.scancode))
            continue;
        if (event.type == SDL_MOUSEBUTTONUP && (buttonsDown & buttonBit(event.button.button))) {
            buttonsDown &= ~buttonBit(event.button.button);
            continue;
        }
        setAside.push_back(event);
    }
    for (SDL_Event &waiting : setAside)
        SDL_PushEvent(&waiting);
    setAside.clear();
}

uint32_t CDialogBox::getSdlWindowId() const {
    return target ? target->getWindowId() : 0;
}

WindowRect CDialogBox::getBoxRect() const {
    return WindowRect{boxX, boxY, boxX + layout.width, boxY + layout.height};
}

void CDialogBox::handleEvents(uint32_t timeoutMs) {
    if (!target)
        return;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(timeoutMs))) {
        handleEvent(event);
        while (target && !answered && SDL_PollEvent(&event))
            handleEvent(event);
    }
    if (target && showPending && !answered)
        show();
}

void CDialogBox::handleEvent(SDL_Event &event) {
    const uint32_t windowId = target->getWindowId();
    switch (event.type) {
    case SDL_KEYDOWN:
        keysDown.insert(event.key.keysym.scancode);
        if (event.key.windowID == windowId)
            handleKey(event.key.keysym.sym, event.key.keysym.mod, event.key.repeat != 0);
        return;
    case SDL_KEYUP:
        // A key that went down before the box came goes up for the game.
        if (!keysDown.erase(event.key.keysym.scancode))
            setAside.push_back(event);
        return;
    case SDL_MOUSEBUTTONDOWN:
        buttonsDown |= buttonBit(event.button.button);
        if (event.button.windowID == windowId && event.button.button == SDL_BUTTON_LEFT)
            handlePointer(event.button.x, event.button.y, SDL_MOUSEBUTTONDOWN);
        return;
    case SDL_MOUSEBUTTONUP:
        if (!(buttonsDown & buttonBit(event.button.button))) {
            setAside.push_back(event);
            return;
        }
        buttonsDown &= ~buttonBit(event.button.button);
        if (event.button.windowID == windowId && event.button.button == SDL_BUTTON_LEFT)
            handlePointer(event.button.x, event.button.y, SDL_MOUSEBUTTONUP);
        return;
    case SDL_MOUSEMOTION:
        if (event.motion.windowID == windowId)
            handlePointer(event.motion.x, event.motion.y, SDL_MOUSEMOTION);
        return;
    case SDL_TEXTEDITING_EXT:
        SDL_free(event.editExt.text);
        return;
    case SDL_QUIT:
        // The game decides what a request to end means, once the box is gone.
        setAside.push_back(event);
        return;
    case SDL_WINDOWEVENT:
        if (event.window.windowID == windowId) {
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                // Closing the window the box is in is the player's No. Over the game's window
                // the close is the game's too: it gets it after the box, as it would have without.
                answered = true;
                answer = false;
                if (overOwner)
                    setAside.push_back(event);
                return;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                if (overOwner && place()) {
                    answered = true;
                    answer = false;
                }
                showPending = true;
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                showPending = true;
                break;
            default:
                break;
            }
            // The game's window learns of its changes (its size, its focus) once the box is gone.
            if (overOwner)
                setAside.push_back(event);
            return;
        }
        setAside.push_back(event);
        return;
    default:
        // Typing, wheels and touches meant the box; anything else (controllers, devices, the
        // display) is the game's.
        if (!isInputEvent(event.type))
            setAside.push_back(event);
        return;
    }
}

void CDialogBox::handleKey(int32_t key, uint16_t modifiers, bool repeat) {
    const int32_t count = static_cast<int32_t>(content.buttons.size());
    const bool shortcutModifiers = (modifiers & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0;
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE:
        // A key held since before the box came repeats: only a fresh press answers.
        if (!repeat)
            press(focus);
        return;
    case SDLK_ESCAPE:
        if (!repeat)
            press(kind == Kind::Question ? kNoButton : 0);
        return;
    // No key of its own says Yes: a stray press or a key typed ahead for the game must not let
    // anything in. Yes takes the focus on it and Enter or Space, or a click. N may say No.
    case SDLK_n:
        if (kind == Kind::Question && !repeat && !shortcutModifiers)
            press(kNoButton);
        return;
    case SDLK_TAB:
        setFocus((focus + ((modifiers & KMOD_SHIFT) ? count - 1 : 1)) % count);
        return;
    case SDLK_LEFT:
    case SDLK_UP:
        setFocus((focus + count - 1) % count);
        return;
    case SDLK_RIGHT:
    case SDLK_DOWN:
        setFocus((focus + 1) % count);
        return;
    default:
        return;
    }
}

void CDialogBox::handlePointer(int32_t x, int32_t y, int kindOfEvent) {
    const int32_t under = buttonAt(x, y);
    int32_t shownPressed = pressed;
    if (kindOfEvent == SDL_MOUSEBUTTONDOWN) {
        tracked = under;
        shownPressed = under;
    } else if (kindOfEvent == SDL_MOUSEMOTION) {
        // A button held down shows pressed only while the pointer is on it.
        shownPressed = tracked >= 0 && under == tracked ? tracked : -1;
    } else {
        const int32_t released = tracked;
        tracked = -1;
        shownPressed = -1;
        if (released >= 0 && under == released)
            press(released);
    }
    if (shownPressed != pressed) {
        pressed = shownPressed;
        showPending = true;
    }
}

int32_t CDialogBox::buttonAt(int32_t x, int32_t y) const {
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        const WindowRect &r = layout.buttons[i];
        if (x >= boxX + r.left && x < boxX + r.right && y >= boxY + r.top && y < boxY + r.bottom)
            return static_cast<int32_t>(i);
    }
    return -1;
}

void CDialogBox::press(int32_t button) {
    answered = true;
    answer = kind == Kind::Question && button == kYesButton;
}

void CDialogBox::setFocus(int32_t button) {
    if (button != focus) {
        focus = button;
        showPending = true;
    }
}

void setDialogBoxShownHook(DialogBoxShownHook hook) {
    shownHook = std::move(hook);
}

bool runDialogBox(std::shared_ptr<IDialogBoxPainter> painter, WindowHandle owner, CDialogBox::Kind kind,
                  const std::string &text, const std::string &caption, bool &answer) {
    CDialogBox box(std::move(painter));
    if (box.open(owner, kind, text, caption))
        return true;
    // Nothing moves in the box between events: it waits for them instead of drawing frames.
    while (box.isOpen() && !box.isAnswered())
        box.handleEvents(1000);
    answer = box.getAnswer();
    box.close();
    return false;
}

} // namespace platform
} // namespace veltane
