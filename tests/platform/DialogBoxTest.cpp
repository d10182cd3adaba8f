// The engine's own box without a display (SDL_VIDEODRIVER=offscreen), with the flat-coloured
// test painter: the keys and clicks that answer a question or close a message, the events that
// cannot answer it and go back to the game, the window of its own it opens before the game's
// window is shown, and the game's window (software and GPU) that shows it over the last frame,
// dimmed, and shows the frame whole again when it closes.
#include "platform/DialogBox.h"
#include "platform/FakeDialogBoxPainter.h"
#include "platform/FramePresenter.h"
#include "platform/GpuDevice.h"
#include "platform/SdlWindowBackend.h"
#include "platform/WindowSystem.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace veltane {
namespace platform {
namespace {

using Kind = CDialogBox::Kind;

// An event the way SDL delivers it.
SDL_Event keyEvent(uint32_t type, SDL_Keycode key, uint32_t windowId, uint16_t modifiers = 0,
                   bool repeat = false) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = windowId;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.keysym.mod = modifiers;
    return event;
}

SDL_Event mouseEvent(uint32_t type, int32_t x, int32_t y, uint32_t windowId,
                     uint8_t button = SDL_BUTTON_LEFT) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
        event.motion.windowID = windowId;
        event.motion.x = x;
        event.motion.y = y;
    } else {
        event.button.windowID = windowId;
        event.button.button = button;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
    }
    return event;
}

void push(SDL_Event event) {
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// A key typed in the box's window: down and up.
void type(const CDialogBox &box, SDL_Keycode key, uint16_t modifiers = 0) {
    push(keyEvent(SDL_KEYDOWN, key, box.getSdlWindowId(), modifiers));
    push(keyEvent(SDL_KEYUP, key, box.getSdlWindowId(), modifiers));
}

// The window manager's close button on the box's window.
void closeWindowOf(const CDialogBox &box) {
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = box.getSdlWindowId();
    push(close);
}

// The centre of a button in the box's window.
SDL_Point centreOf(const CDialogBox &box, int32_t button) {
    const WindowRect &r = box.getLayout().buttons.at(static_cast<size_t>(button));
    const WindowRect at = box.getBoxRect();
    return SDL_Point{at.left + (r.left + r.right) / 2, at.top + (r.top + r.bottom) / 2};
}

// The pixels a window's surface shows (0xFFRRGGBB), row by row.
std::vector<uint32_t> surfacePixels(SDL_Window *window, int &width, int &height) {
    SDL_Surface *screen = SDL_GetWindowSurface(window);
    if (!screen)
        return {};
    width = screen->w;
    height = screen->h;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    SDL_LockSurface(screen);
    SDL_ConvertPixels(width, height, screen->format->format, screen->pixels, screen->pitch,
                      SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4);
    SDL_UnlockSurface(screen);
    for (uint32_t &pixel : pixels)
        pixel |= 0xFF000000u;
    return pixels;
}

// What the box over a frame must look like: the frame at half brightness, the painter's box
// over it.
std::vector<uint32_t> expectedOver(const std::vector<uint32_t> &frame, int width, int height,
                                   CFakeDialogBoxPainter &painter, const CDialogBox &box) {
    std::vector<uint32_t> expected(frame.size());
    for (size_t i = 0; i < frame.size(); ++i)
        expected[i] = ((frame[i] >> 1) & 0x7F7F7Fu) | 0xFF000000u;
    const DialogBoxLayout &layout = box.getLayout();
    std::vector<uint32_t> painted(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height));
    painter.paint(DialogBoxContent(), layout, box.getFocus(), box.getPressed(),
                  reinterpret_cast<uint8_t *>(painted.data()), layout.width * 4);
    const WindowRect at = box.getBoxRect();
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x)
            if (at.left + x < width && at.top + y < height)
                expected[static_cast<size_t>(at.top + y) * width + at.left + x] =
                    painted[static_cast<size_t>(y) * layout.width + x];
    return expected;
}

// A game frame with something different in every pixel.
std::vector<uint32_t> gameFrame(int width, int height) {
    std::vector<uint32_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[static_cast<size_t>(y) * width + x] = 0xFF000000u | static_cast<uint32_t>(x & 0xFF) << 16 |
                                                        static_cast<uint32_t>(y & 0xFF) << 8 | 0xC0;
    return frame;
}

// The number of pixels where two pictures differ.
size_t differences(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size())
        return a.size() + b.size();
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i)
        count += (a[i] & 0xFFFFFFu) != (b[i] & 0xFFFFFFu);
    return count;
}

class DialogBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        painter = std::make_shared<CFakeDialogBoxPainter>();
    }
    void TearDown() override {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Opens a box in a window of its own.
    void open(CDialogBox &box, Kind kind) {
        ASSERT_FALSE(box.open(NullWindow, kind, "セーブデータを読み込みますか?", "確認"));
        ASSERT_NE(box.getSdlWindowId(), 0u);
    }

    std::shared_ptr<CFakeDialogBoxPainter> painter;
};

// Enter and Space press the focused button, which starts on No; Tab and the arrows move the
// focus (both ways, round), Escape and N say No. No key of its own says Yes: Y, with or without
// Shift or Ctrl, answers nothing, on either button.
TEST_F(DialogBoxTest, KeysAnswerTheQuestion) {
    struct Key {
        SDL_Keycode key;
        uint16_t modifiers;
    };
    const struct {
        const char *what;
        std::vector<Key> keys;
        bool answered;
        bool yes;
    } cases[] = {
        {"Enter alone", {{SDLK_RETURN, 0}}, true, false},
        {"keypad Enter", {{SDLK_KP_ENTER, 0}}, true, false},
        {"Space alone", {{SDLK_SPACE, 0}}, true, false},
        {"Escape", {{SDLK_ESCAPE, 0}}, true, false},
        {"Tab, Enter", {{SDLK_TAB, 0}, {SDLK_RETURN, 0}}, true, true},
        {"Tab twice, Enter", {{SDLK_TAB, 0}, {SDLK_TAB, 0}, {SDLK_RETURN, 0}}, true, false},
        {"Shift+Tab, Space", {{SDLK_TAB, KMOD_LSHIFT}, {SDLK_SPACE, 0}}, true, true},
        {"Left, Enter", {{SDLK_LEFT, 0}, {SDLK_RETURN, 0}}, true, true},
        {"Up, Enter", {{SDLK_UP, 0}, {SDLK_RETURN, 0}}, true, true},
        {"Right round to Yes, Enter", {{SDLK_RIGHT, 0}, {SDLK_RETURN, 0}}, true, true},
        {"Left, Down, Enter", {{SDLK_LEFT, 0}, {SDLK_DOWN, 0}, {SDLK_RETURN, 0}}, true, false},
        {"Tab, Escape", {{SDLK_TAB, 0}, {SDLK_ESCAPE, 0}}, true, false},
        {"Y", {{SDLK_y, 0}}, false, false},
        {"Shift+Y", {{SDLK_y, KMOD_LSHIFT}}, false, false},
        {"Y after Tab", {{SDLK_TAB, 0}, {SDLK_y, 0}}, false, false},
        {"N after Tab", {{SDLK_TAB, 0}, {SDLK_n, 0}}, true, false},
        {"Ctrl+Y", {{SDLK_y, KMOD_LCTRL}}, false, false},
        {"other keys", {{SDLK_a, 0}, {SDLK_F1, 0}}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CDialogBox box(painter);
        open(box, Kind::Question);
        EXPECT_EQ(box.getFocus(), CDialogBox::kNoButton);
        for (const Key &key : c.keys)
            type(box, key.key, key.modifiers);
        box.handleEvents(0);
        EXPECT_EQ(box.isAnswered(), c.answered);
        if (c.answered) {
            EXPECT_EQ(box.getAnswer(), c.yes);
        }
        box.close();
        EXPECT_FALSE(box.isOpen());
    }
}

TEST_F(DialogBoxTest, AKeyHeldSinceBeforeTheBoxAnswersNothingUntilPressedAgain) {
    CDialogBox box(painter);
    open(box, Kind::Question);
    type(box, SDLK_TAB);
    push(keyEvent(SDL_KEYDOWN, SDLK_RETURN, box.getSdlWindowId(), 0, true));
    push(keyEvent(SDL_KEYDOWN, SDLK_SPACE, box.getSdlWindowId(), 0, true));
    box.handleEvents(0);
    EXPECT_FALSE(box.isAnswered());
    type(box, SDLK_RETURN);
    box.handleEvents(0);
    EXPECT_TRUE(box.isAnswered());
    EXPECT_TRUE(box.getAnswer());
}

// A click is a press and a release on the same button; a press on one button released on the
// other, or a press beside the buttons, does nothing; other buttons of the mouse do nothing.
TEST_F(DialogBoxTest, ClicksAnswerTheQuestion) {
    enum Where { Yes, No, Beside };
    const struct {
        const char *what;
        Where down;
        Where up;
        uint8_t button;
        bool answered;
        bool yes;
    } cases[] = {
        {"on Yes", Yes, Yes, SDL_BUTTON_LEFT, true, true},
        {"on No", No, No, SDL_BUTTON_LEFT, true, false},
        {"down on Yes, up on No", Yes, No, SDL_BUTTON_LEFT, false, false},
        {"down on No, up on Yes", No, Yes, SDL_BUTTON_LEFT, false, false},
        {"down beside, up on Yes", Beside, Yes, SDL_BUTTON_LEFT, false, false},
        {"down on Yes, up beside", Yes, Beside, SDL_BUTTON_LEFT, false, false},
        {"right button on Yes", Yes, Yes, SDL_BUTTON_RIGHT, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CDialogBox box(painter);
        open(box, Kind::Question);
        auto at = [&](Where where) {
            return where == Beside
                       ? SDL_Point{2, 2}
                       : centreOf(box, where == Yes ? CDialogBox::kYesButton : CDialogBox::kNoButton);
        };
        const uint32_t id = box.getSdlWindowId();
        push(mouseEvent(SDL_MOUSEBUTTONDOWN, at(c.down).x, at(c.down).y, id, c.button));
        push(mouseEvent(SDL_MOUSEMOTION, at(c.up).x, at(c.up).y, id));
        push(mouseEvent(SDL_MOUSEBUTTONUP, at(c.up).x, at(c.up).y, id, c.button));
        box.handleEvents(0);
        EXPECT_EQ(box.isAnswered(), c.answered);
        if (c.answered) {
            EXPECT_EQ(box.getAnswer(), c.yes);
        }
        EXPECT_EQ(box.getPressed(), -1);
        // The focus stays where the keys put it: a stray press does not make Enter say Yes.
        EXPECT_EQ(box.getFocus(), CDialogBox::kNoButton);
    }
}

// The window shows the focused button as such and a button held down as pressed (only while
// the pointer is on it); nothing is drawn again while nothing changes.
TEST_F(DialogBoxTest, TheWindowShowsTheFocusAndThePressedButton) {
    CDialogBox box(painter);
    open(box, Kind::Question);
    EXPECT_FALSE(box.isOverOwner());
    SDL_Window *window = SDL_GetWindowFromID(box.getSdlWindowId());
    ASSERT_NE(window, nullptr);
    auto shownAt = [&](SDL_Point point) {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels = surfacePixels(window, width, height);
        return pixels.at(static_cast<size_t>(point.y) * width + point.x);
    };
    const SDL_Point yes = centreOf(box, CDialogBox::kYesButton);
    const SDL_Point no = centreOf(box, CDialogBox::kNoButton);
    EXPECT_EQ(shownAt(no), CFakeDialogBoxPainter::kFocusedButton);
    EXPECT_EQ(shownAt(yes), CFakeDialogBoxPainter::kButton);

    const uint64_t shown = box.getShowCount();
    box.handleEvents(0);
    push(mouseEvent(SDL_MOUSEMOTION, 3, 3, box.getSdlWindowId()));
    box.handleEvents(0);
    EXPECT_EQ(box.getShowCount(), shown) << "nothing changed, nothing is drawn";

    type(box, SDLK_TAB);
    box.handleEvents(0);
    EXPECT_EQ(box.getShowCount(), shown + 1);
    EXPECT_EQ(shownAt(yes), CFakeDialogBoxPainter::kFocusedButton);
    EXPECT_EQ(shownAt(no), CFakeDialogBoxPainter::kButton);

    push(mouseEvent(SDL_MOUSEBUTTONDOWN, no.x, no.y, box.getSdlWindowId()));
    box.handleEvents(0);
    EXPECT_EQ(box.getPressed(), CDialogBox::kNoButton);
    EXPECT_EQ(shownAt(no), CFakeDialogBoxPainter::kPressedButton);
    push(mouseEvent(SDL_MOUSEMOTION, yes.x, yes.y, box.getSdlWindowId()));
    box.handleEvents(0);
    EXPECT_EQ(box.getPressed(), -1);
    EXPECT_EQ(shownAt(no), CFakeDialogBoxPainter::kButton);
    push(mouseEvent(SDL_MOUSEMOTION, no.x, no.y, box.getSdlWindowId()));
    push(mouseEvent(SDL_MOUSEBUTTONUP, no.x, no.y, box.getSdlWindowId()));
    box.handleEvents(0);
    EXPECT_TRUE(box.isAnswered());
    EXPECT_FALSE(box.getAnswer());
}

// A message has one button, OK, which Enter, Space, Escape and a click press; the question's
// keys do nothing to it. Closing its window closes it too.
TEST_F(DialogBoxTest, AMessageClosesWithItsOneButton) {
    enum class Act { Key, Click, Close };
    const struct {
        const char *what;
        Act act;
        SDL_Keycode key; // for Act::Key
        bool closes;
    } cases[] = {
        {"Enter", Act::Key, SDLK_RETURN, true},
        {"Space", Act::Key, SDLK_SPACE, true},
        {"Escape", Act::Key, SDLK_ESCAPE, true},
        {"a click on OK", Act::Click, 0, true},
        {"the close button", Act::Close, 0, true},
        {"Y", Act::Key, SDLK_y, false},
        {"N", Act::Key, SDLK_n, false},
        {"Tab", Act::Key, SDLK_TAB, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CDialogBox box(painter);
        open(box, Kind::Message);
        EXPECT_EQ(painter->lastContent.buttons, std::vector<std::string>{"OK"});
        ASSERT_EQ(box.getLayout().buttons.size(), 1u);
        if (c.act == Act::Key) {
            type(box, c.key);
        } else if (c.act == Act::Click) {
            const SDL_Point ok = centreOf(box, 0);
            push(mouseEvent(SDL_MOUSEBUTTONDOWN, ok.x, ok.y, box.getSdlWindowId()));
            push(mouseEvent(SDL_MOUSEBUTTONUP, ok.x, ok.y, box.getSdlWindowId()));
        } else {
            closeWindowOf(box);
        }
        box.handleEvents(0);
        EXPECT_EQ(box.isAnswered(), c.closes);
        EXPECT_EQ(box.getFocus(), 0);
    }
}

// The close button of the box's window answers No, whichever button has the focus. When that
// window is the game's, the close goes back to the game once the box is gone, as it would have
// come without the box; so does a request to end (SDL's quit), whether it comes with the close
// or while the box is still open and waiting for the player.
TEST_F(DialogBoxTest, ClosingTheBoxsWindowAnswersNoAndTheGameGetsItsOwnClose) {
    resetWindowSystem();
    setWindowBackend(nullptr);
    ASSERT_FALSE(registerWindowClass("DialogBoxClosed", defWindowProc));
    const WindowHandle game = createWindow("DialogBoxClosed", "窓", WS_OVERLAPPEDWINDOW,
                                           WindowRect{0, 0, 320, 240}, NullWindow, nullptr);
    ASSERT_NE(game, NullWindow);
    showWindow(game, SW_SHOW);
    const auto pushQuit = [] {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        push(quit);
    };
    for (bool quitWhileOpen : {false, true})
        for (WindowHandle owner : {NullWindow, game}) {
            SCOPED_TRACE(std::string(owner == game ? "over the game's window" : "in a window of its own") +
                         (quitWhileOpen ? ", the quit while the box waits" : ", the quit with the close"));
            CDialogBox box(painter);
            ASSERT_FALSE(box.open(owner, Kind::Question, "読み込みますか?", "確認"));
            EXPECT_EQ(box.isOverOwner(), owner == game);
            EXPECT_EQ(painter->lastContent.buttons, (std::vector<std::string>{"はい", "いいえ"}));
            type(box, SDLK_TAB); // the focus on Yes changes nothing
            if (quitWhileOpen) {
                // The box takes the request from the queue and still waits for the player.
                pushQuit();
                box.handleEvents(0);
                EXPECT_FALSE(box.isAnswered());
                EXPECT_FALSE(SDL_HasEvent(SDL_QUIT)) << "the box took it from the queue";
            }
            closeWindowOf(box);
            if (!quitWhileOpen)
                pushQuit();
            const uint32_t id = box.getSdlWindowId();
            box.handleEvents(0);
            EXPECT_TRUE(box.isAnswered());
            EXPECT_FALSE(box.getAnswer());
            box.close();
            std::vector<std::string> back;
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_QUIT)
                    back.push_back("quit");
                else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                         event.window.windowID == id)
                    back.push_back("close");
            }
            std::vector<std::string> expected;
            if (quitWhileOpen)
                expected.push_back("quit");
            if (owner == game)
                expected.push_back("close");
            if (!quitWhileOpen)
                expected.push_back("quit");
            EXPECT_EQ(back, expected);
        }
    resetWindowSystem();
}

// Only the player's keys and clicks in the box's window answer: what waited in the queue before
// the box came (typed ahead for the game), keys of another window and the game's posted
// messages do not. The game's events go back to the queue, in order, when the box closes; the
// box's own keys and the release of the key that answered do not.
TEST_F(DialogBoxTest, OnlyThePlayersInputInTheBoxAnswersAndTheGamesEventsComeBack) {
    resetWindowSystem();
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    user.user.code = 1;
    push(keyEvent(SDL_KEYDOWN, SDLK_y, 0));
    push(user);

    CDialogBox box(painter);
    open(box, Kind::Question);
    push(keyEvent(SDL_KEYDOWN, SDLK_y, box.getSdlWindowId() + 100));
    push(keyEvent(SDL_KEYUP, SDLK_y, box.getSdlWindowId() + 100));
    postMessage(NullWindow, WM_KEYDOWN, 'Y', 0);
    push(keyEvent(SDL_KEYUP, SDLK_y, 0)); // the release of the key typed ahead
    user.user.code = 2;
    push(user);
    box.handleEvents(0);
    EXPECT_FALSE(box.isAnswered());

    type(box, SDLK_n);
    box.handleEvents(0);
    ASSERT_TRUE(box.isAnswered());
    EXPECT_FALSE(box.getAnswer());
    box.close();

    std::vector<std::string> back;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)
            back.push_back(std::string(event.type == SDL_KEYDOWN ? "down " : "up ") +
                           SDL_GetKeyName(event.key.keysym.sym));
        else if (event.type == SDL_USEREVENT)
            back.push_back("user " + std::to_string(event.user.code));
    }
    EXPECT_EQ(back, (std::vector<std::string>{"down Y", "user 1", "up Y", "user 2"}));
    Message message;
    EXPECT_TRUE(peekMessage(message, true));
    EXPECT_EQ(message.id, WM_KEYDOWN) << "the posted message waits for the game";
    resetWindowSystem();
}

// Before the game's window is shown (no owner, a hidden one, or a handle of no window), and over
// a game's window too small for the whole box, the box opens a window of its own, as large as
// the box and centred, without a caption bar of its own (the window manager shows the caption);
// the window goes when the box closes.
TEST_F(DialogBoxTest, WithoutAShownOwnerTheBoxHasAWindowOfItsOwnSizedAndCentred) {
    resetWindowSystem();
    setWindowBackend(nullptr);
    ASSERT_FALSE(registerWindowClass("DialogBoxOwner", defWindowProc));
    const WindowHandle hidden = createWindow("DialogBoxOwner", "窓", WS_OVERLAPPEDWINDOW,
                                             WindowRect{0, 0, 320, 240}, NullWindow, nullptr);
    ASSERT_NE(hidden, NullWindow);
    const WindowHandle small = createWindow("DialogBoxOwner", "窓", WS_OVERLAPPEDWINDOW,
                                            WindowRect{0, 0, 150, 80}, NullWindow, nullptr);
    ASSERT_NE(small, NullWindow);
    showWindow(small, SW_SHOW);
    SDL_Rect display{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
    for (WindowHandle owner : {NullWindow, hidden, WindowHandle(9999), small}) {
        SCOPED_TRACE(owner);
        CDialogBox box(painter);
        ASSERT_FALSE(box.open(owner, Kind::Message, "起動できません。", "起動エラー"));
        EXPECT_FALSE(box.isOverOwner());
        EXPECT_FALSE(painter->lastContent.captionBar);
        SDL_Window *window = SDL_GetWindowFromID(box.getSdlWindowId());
        ASSERT_NE(window, nullptr);
        EXPECT_STREQ(SDL_GetWindowTitle(window), "起動エラー");
        int width = 0, height = 0, x = 0, y = 0;
        SDL_GetWindowSize(window, &width, &height);
        SDL_GetWindowPosition(window, &x, &y);
        EXPECT_EQ(width, painter->width);
        EXPECT_EQ(height, painter->height);
        EXPECT_EQ(x, display.x + (display.w - width) / 2);
        EXPECT_EQ(y, display.y + (display.h - height) / 2);
        EXPECT_LT(painter->lastMaxWidth, display.w);
        EXPECT_EQ(box.getBoxRect(), (WindowRect{0, 0, width, height}));
        const uint32_t id = box.getSdlWindowId();
        box.close();
        EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
    }
    resetWindowSystem();
}

// A painter without a face opens nothing: no window is made and the queue keeps its events
// (the caller then falls back to SDL's box).
TEST_F(DialogBoxTest, APainterWithoutAFaceOpensNothing) {
    painter->failLayOut = true;
    push(keyEvent(SDL_KEYDOWN, SDLK_RETURN, 0));
    CDialogBox box(painter);
    EXPECT_TRUE(box.open(NullWindow, Kind::Question, "?", "確認"));
    EXPECT_FALSE(box.isOpen());
    bool kept = false;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        kept = kept || event.type == SDL_KEYDOWN;
    EXPECT_TRUE(kept);
    bool yes = true;
    EXPECT_TRUE(runDialogBox(painter, NullWindow, Kind::Question, "?", "確認", yes));
}

// The game's window, drawn by the software renderer (the window surface holds its last frame)
// or by the GPU renderer (the screen framebuffer does): the box shows over the last frame,
// dimmed, centred, with a caption bar of its own, and shows the focus and the pressed button as
// they change; once it closes the window shows the game's frame whole again, and the next frame
// is presented whole.
TEST_F(DialogBoxTest, OverTheGamesWindowTheBoxShowsOnTheDimmedFrameAndTheFrameComesBack) {
    for (bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "GPU renderer" : "software renderer");
        resetWindowSystem();
        setWindowBackend(nullptr);
        ASSERT_FALSE(registerWindowClass("DialogBoxGame", defWindowProc));
        setOpenGLWindows(gpu);
        const WindowHandle game = createWindow("DialogBoxGame", "窓", WS_OVERLAPPEDWINDOW,
                                               WindowRect{0, 0, 320, 240}, NullWindow, nullptr);
        setOpenGLWindows(false);
        ASSERT_NE(game, NullWindow);
        showWindow(game, SW_SHOW);
        SDL_Window *sdl = sdlWindowFromHandle(game);
        ASSERT_NE(sdl, nullptr);
        GpuDevice device;
        if (gpu) {
            std::string error;
            if (device.create(sdl, error)) {
                resetWindowSystem();
                GTEST_SKIP() << "no OpenGL 3.3 here: " << error;
            }
            EXPECT_EQ(findGpuDevice(sdl), &device);
        }
        int width = 0, height = 0;
        if (gpu) {
            width = device.getScreenWidth();
            height = device.getScreenHeight();
        } else {
            SDL_GetWindowSize(sdl, &width, &height);
        }
        const std::vector<uint32_t> frame = gameFrame(width, height);
        std::shared_ptr<IFramePresenter> presenter;
        if (gpu) {
            GpuHandle texture = device.createTexture(width, height, GpuTextureFormat::Rgba);
            GpuHandle framebuffer = device.createFramebuffer(texture);
            ASSERT_NE(framebuffer, 0u);
            device.uploadTexture(texture, GpuTextureFormat::Rgba, width, height,
                                 reinterpret_cast<const uint8_t *>(frame.data()), width * 4);
            device.copyFramebuffer(framebuffer, 0, width, height);
            device.present(true);
            device.deleteFramebuffer(framebuffer);
            device.deleteTexture(texture);
        } else {
            presenter = makeSdlPresenter();
            int presentedWidth = 0, presentedHeight = 0;
            ASSERT_FALSE(presenter->attach(sdl, presentedWidth, presentedHeight));
            presenter->present(reinterpret_cast<const uint8_t *>(frame.data()), width * 4, 0, 0, 0, 0, width,
                               height);
            SDL_SetWindowData(sdl, kWindowExposedKey, nullptr);
        }
        auto screen = [&] {
            if (!gpu) {
                int shownWidth = 0, shownHeight = 0;
                return surfacePixels(sdl, shownWidth, shownHeight);
            }
            std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
            device.readFramebuffer(0, width, height, reinterpret_cast<uint8_t *>(pixels.data()), width * 4);
            return pixels;
        };
        ASSERT_EQ(differences(screen(), frame), 0u);
        const uint64_t presented = device.stats.frames;

        {
            CDialogBox box(painter);
            ASSERT_FALSE(box.open(game, Kind::Question, "読み込みますか?", "セーブデータの確認"));
            EXPECT_TRUE(box.isOverOwner());
            EXPECT_TRUE(painter->lastContent.captionBar);
            EXPECT_EQ(box.getSdlWindowId(), SDL_GetWindowID(sdl));
            EXPECT_EQ(box.getBoxRect(), (WindowRect{(width - 200) / 2, (height - 100) / 2, (width - 200) / 2 + 200,
                                                    (height - 100) / 2 + 100}))
                << "centred";
            EXPECT_EQ(differences(screen(), expectedOver(frame, width, height, *painter, box)), 0u);
            if (gpu) {
                EXPECT_EQ(device.stats.frames, presented + 1);
            }
            const SDL_Point yes = centreOf(box, CDialogBox::kYesButton);
            auto shownAtYes = [&] { return screen()[static_cast<size_t>(yes.y) * width + yes.x] | 0xFF000000u; };

            type(box, SDLK_TAB);
            box.handleEvents(0);
            EXPECT_EQ(differences(screen(), expectedOver(frame, width, height, *painter, box)), 0u);
            EXPECT_EQ(shownAtYes(), CFakeDialogBoxPainter::kFocusedButton);

            push(mouseEvent(SDL_MOUSEBUTTONDOWN, yes.x, yes.y, box.getSdlWindowId()));
            box.handleEvents(0);
            EXPECT_EQ(shownAtYes(), CFakeDialogBoxPainter::kPressedButton);
            push(mouseEvent(SDL_MOUSEBUTTONUP, yes.x, yes.y, box.getSdlWindowId()));
            box.handleEvents(0);
            EXPECT_TRUE(box.isAnswered());
            EXPECT_TRUE(box.getAnswer());
        }
        EXPECT_EQ(differences(screen(), frame), 0u);
        if (gpu) {
            EXPECT_GT(device.stats.frames, presented + 2) << "the frame is presented again";
            device.destroy();
            EXPECT_EQ(findGpuDevice(sdl), nullptr);
        } else {
            EXPECT_NE(SDL_GetWindowData(sdl, kWindowExposedKey), nullptr) << "the next frame is shown whole";
        }
        resetWindowSystem();
    }
}

} // namespace
} // namespace platform
} // namespace veltane
