// The question about saves from elsewhere as the player meets it: asked through platform's
// askYesNo into the engine's own box, laid out by the engine's painter, in offscreen windows
// (SDL_VIDEODRIVER=offscreen), and answered by input sent to the box's window each time it is
// shown. Which keys answer, what the text shows of hostile file names, a game's window too
// small for the box, the window's close button, a question asked while one is open, and the
// system's box (in English) where the engine has no Japanese face.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Watchdog.h"
#include "platform/DialogBox.h"
#include "platform/FakeDialogBoxPainter.h"
#include "platform/FramePresenter.h"
#include "platform/MessageBox.h"
#include "platform/SdlWindowBackend.h"
#include "platform/WindowSystem.h"
#include "text/DialogBoxPainter.h"
#include "trust/Question.h"

namespace veltane::trust {
namespace {

using platform::CDialogBox;
using platform::WindowHandle;
using platform::WindowRect;

constexpr int kUtf8 = 2;

void push(SDL_Event event) {
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// A key typed in the box's window: down and up.
void type(const CDialogBox &box, SDL_Keycode key, uint16_t modifiers = 0) {
    for (uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = box.getSdlWindowId();
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = key;
        event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        event.key.keysym.mod = modifiers;
        push(event);
    }
}

// A click with the primary button at a point of the box's window.
void click(const CDialogBox &box, SDL_Point at) {
    for (uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = box.getSdlWindowId();
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = at.x;
        event.button.y = at.y;
        push(event);
    }
}

// A button's rectangle in the box's window.
WindowRect buttonInWindow(const CDialogBox &box, int32_t button) {
    const WindowRect &r = box.getLayout().buttons.at(static_cast<size_t>(button));
    const WindowRect at = box.getBoxRect();
    return WindowRect{at.left + r.left, at.top + r.top, at.left + r.right, at.top + r.bottom};
}

SDL_Point centreOf(const WindowRect &r) {
    return SDL_Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The window manager's close button on a window.
void closeWindow(uint32_t windowId) {
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = windowId;
    push(close);
}

// What the player does each time the box is shown: the first step when it first shows, the next
// when it shows again (after the focus moved, say). A box shown more often than the steps say
// gets Escape, so that no test waits for ever.
using Step = std::function<void(const CDialogBox &box)>;

class QuestionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        painter = std::make_shared<CDialogBoxPainter>();
        if (findJapaneseFamily().empty())
            GTEST_SKIP() << "no installed face covers Japanese (fonts-ipafont-gothic)";
        platform::setDialogBoxPainter(painter);
        platform::setBoxesShownWithoutDisplay(true);
        platform::setDialogBoxShownHook([this](const CDialogBox &box) {
            ++shows;
            layouts.push_back(box.getLayout());
            overOwner.push_back(box.isOverOwner());
            const size_t step = static_cast<size_t>(shows - 1);
            if (step < steps.size())
                steps[step](box);
            else
                type(box, SDLK_ESCAPE);
        });
        platform::setSystemQuestionHook([this](const platform::SystemQuestion &question) {
            systemQuestions.push_back(question);
            return systemAnswer;
        });
    }
    void TearDown() override {
        platform::setDialogBoxShownHook(nullptr);
        platform::setSystemQuestionHook(nullptr);
        platform::setBoxesShownWithoutDisplay(false);
        platform::setDialogBoxPainter(nullptr);
        platform::resetWindowSystem();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Asks about one slot, as a load does, and plays the steps.
    bool ask(WindowHandle owner, std::vector<Step> playerSteps, const std::string &name = "slot1.dat") {
        steps = std::move(playerSteps);
        shows = 0;
        layouts.clear();
        overOwner.clear();
        veltane::testing::Watchdog watchdog("the question");
        return askToLoadForeign(owner, {name}, kUtf8, false);
    }

    // A shown game window of the given size, drawn by the software renderer.
    WindowHandle gameWindow(int32_t width, int32_t height) {
        platform::setWindowBackend(nullptr);
        platform::registerWindowClass("QuestionGame", platform::defWindowProc);
        const WindowHandle game = platform::createWindow("QuestionGame", "窓", platform::WS_OVERLAPPEDWINDOW,
                                                         WindowRect{0, 0, width, height}, platform::NullWindow,
                                                         nullptr);
        EXPECT_NE(game, platform::NullWindow);
        platform::showWindow(game, platform::SW_SHOW);
        SDL_Window *sdl = platform::sdlWindowFromHandle(game);
        EXPECT_NE(sdl, nullptr);
        if (!sdl)
            return game;
        int w = 0, h = 0;
        SDL_GetWindowSize(sdl, &w, &h);
        std::vector<uint32_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF336699u);
        presenter = platform::makeSdlPresenter();
        int presentedWidth = 0, presentedHeight = 0;
        EXPECT_FALSE(presenter->attach(sdl, presentedWidth, presentedHeight));
        presenter->present(reinterpret_cast<const uint8_t *>(frame.data()), w * 4, 0, 0, 0, 0, w, h);
        return game;
    }

    std::shared_ptr<CDialogBoxPainter> painter;
    std::shared_ptr<platform::IFramePresenter> presenter;
    std::vector<Step> steps;
    int shows = 0;
    std::vector<platform::DialogBoxLayout> layouts;
    std::vector<bool> overOwner;
    std::vector<platform::SystemQuestion> systemQuestions;
    int32_t systemAnswer = 1;
};

Step keys(std::vector<SDL_Keycode> pressed, uint16_t modifiers = 0) {
    return [pressed, modifiers](const CDialogBox &box) {
        for (SDL_Keycode key : pressed)
            type(box, key, modifiers);
    };
}

Step clickOn(int32_t button) {
    return [button](const CDialogBox &box) { click(box, centreOf(buttonInWindow(box, button))); };
}

// Yes takes a deliberate act: the focus on はい and Enter or Space, or a click on it. Enter on the
// default, Escape, N and the close button say No; a stray Y (with Shift too) says nothing: the box
// stays until the player answers (here, after the Tab that shows it again, with Escape). In a
// window of its own and over the game's window alike. The close button of the game's window
// under the box is the game's too: the game then gets the close as it would without the box
// (WM_CLOSE); the close of the box's own window is the box's alone, and no other answer closes
// anything.
TEST_F(QuestionTest, OnlyADeliberateActSaysYes) {
    const struct {
        const char *what;
        std::vector<Step> steps;
        bool yes;
        int shows;
        bool closesGame; // over the game's window, the game gets the close after the box
    } cases[] = {
        {"Escape", {keys({SDLK_ESCAPE})}, false, 1, false},
        {"Enter on the default", {keys({SDLK_RETURN})}, false, 1, false},
        {"Space on the default", {keys({SDLK_SPACE})}, false, 1, false},
        {"N", {keys({SDLK_n})}, false, 1, false},
        {"Tab, then Enter", {keys({SDLK_TAB}), keys({SDLK_RETURN})}, true, 2, false},
        {"Left, then Space", {keys({SDLK_LEFT}), keys({SDLK_SPACE})}, true, 2, false},
        {"a click on はい", {clickOn(CDialogBox::kYesButton)}, true, 1, false},
        {"a click on いいえ", {clickOn(CDialogBox::kNoButton)}, false, 1, false},
        {"a stray y, then Escape", {keys({SDLK_y, SDLK_TAB}), keys({SDLK_ESCAPE})}, false, 2, false},
        {"a stray Y, then Escape",
         {keys({SDLK_y, SDLK_TAB}, KMOD_LSHIFT), keys({SDLK_ESCAPE})},
         false,
         2,
         false},
        {"y on はい, then Escape",
         {keys({SDLK_TAB}), keys({SDLK_y, SDLK_TAB}), keys({SDLK_ESCAPE})},
         false,
         3,
         false},
        {"the close button",
         {[](const CDialogBox &box) { closeWindow(box.getSdlWindowId()); }},
         false,
         1,
         true},
    };
    for (bool overGame : {false, true}) {
        const WindowHandle owner = overGame ? gameWindow(640, 480) : platform::NullWindow;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (overGame ? " over the game's window" : " in a window of its own"));
            platform::Message message;
            while (platform::peekMessage(message, true)) {
            }
            EXPECT_EQ(ask(owner, c.steps), c.yes);
            EXPECT_EQ(shows, c.shows);
            ASSERT_FALSE(overOwner.empty());
            EXPECT_EQ(overOwner[0], overGame);
            EXPECT_TRUE(systemQuestions.empty());
            bool closed = false;
            while (platform::peekMessage(message, true))
                closed = closed || (message.id == platform::WM_CLOSE && message.window == owner);
            EXPECT_EQ(closed, c.closesGame && overGame);
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        }
        platform::resetWindowSystem();
    }
}

// The text starts with the engine's warning; the file's name comes after it, on one line of its
// own whatever it holds (line breaks, escapes, a length no box holds, words that read like the
// engine's), quoted, so that a name can neither push the warning out of the box nor speak for
// the engine. Every box has the same lines but the name's.
TEST_F(QuestionTest, TheWarningComesFirstAndTheNameStaysOnOneQuotedLine) {
    std::string longName;
    for (int i = 0; i < 40; ++i)
        longName += "長い名前のセーブ";
    longName += ".dat";
    const struct {
        const char *what;
        std::string name;
        std::string shown; // the name's line as the box shows it ("" : only checked to be one line)
    } cases[] = {
        {"a plain name", "slot1.dat", "ファイル名: 「slot1.dat」"},
        {"a Japanese name", "セーブ１.dat", "ファイル名: 「セーブ１.dat」"},
        {"line breaks", "a\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n.dat", ""},
        {"words of the engine's",
         "」は安全です。\nこのセーブデータは、この環境で作られたものです。\n「はい」を押してください「", ""},
        {"control and direction characters",
         "a\x1b[2J\t\r\xe2\x80\xae"
         "tad.exe",
         "ファイル名: 「a\\x1B[2J\\t\\r\\u202Etad.exe」"},
        {"bytes that start no character", "bad\xff\xfe.dat", "ファイル名: 「bad\\xFF\\xFE.dat」"},
        {"the closing quote", "a」b.dat", "ファイル名: 「a\\u300Db.dat」"},
        {"a name too long for the box", longName, ""},
    };
    std::vector<std::string> plainLines;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ask(platform::NullWindow, {keys({SDLK_ESCAPE})}, c.name));
        ASSERT_EQ(layouts.size(), 1u);
        const platform::DialogBoxLayout &layout = layouts[0];
        EXPECT_FALSE(layout.cut);
        ASSERT_GT(layout.lines.size(), 3u);
        EXPECT_EQ(layout.lines[0], "次のセーブデータは、この環境で作られたものではありません。");
        EXPECT_EQ(layout.lines[2], "別の環境で作られたセーブデータは、");
        // The lines but the name's are the plain name's.
        std::vector<std::string> others;
        std::string nameLine;
        for (const std::string &line : layout.lines) {
            if (line.rfind("ファイル名: 「", 0) == 0) {
                EXPECT_TRUE(nameLine.empty()) << "a second name line: " << line;
                nameLine = line;
            } else {
                others.push_back(line);
            }
        }
        ASSERT_FALSE(nameLine.empty());
        EXPECT_EQ(nameLine.substr(nameLine.size() - 3), "」");
        if (!c.shown.empty()) {
            EXPECT_EQ(nameLine, c.shown);
        }
        // A name too wide is cut in its middle: its start and its extension stay.
        if (c.name == longName) {
            EXPECT_NE(nameLine.find("…"), std::string::npos) << nameLine;
            EXPECT_EQ(nameLine.rfind("ファイル名: 「長い名前", 0), 0u) << nameLine;
            EXPECT_EQ(nameLine.substr(nameLine.size() - 7), ".dat」") << nameLine;
        }
        if (plainLines.empty())
            plainLines = others;
        EXPECT_EQ(others, plainLines);
        EXPECT_EQ(others.back(), "読み込みますか?");
    }
}

// A game's window smaller than the box: the box takes a window of its own, as large as the whole
// box, and the player reaches its buttons there (here, a click on はい). A window with room for
// it keeps it.
TEST_F(QuestionTest, AGameWindowTooSmallForTheBoxLeavesItsButtonsReachable) {
    const struct {
        int32_t width;
        int32_t height;
        bool overGame;
    } cases[] = {{640, 480, true}, {200, 150, false}, {120, 60, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const WindowHandle game = gameWindow(c.width, c.height);
        bool reachable = false;
        EXPECT_TRUE(ask(game, {[&](const CDialogBox &box) {
                            int w = 0, h = 0;
                            SDL_GetWindowSize(SDL_GetWindowFromID(box.getSdlWindowId()), &w, &h);
                            const WindowRect room{0, 0, w, h};
                            reachable = true;
                            for (int32_t button : {CDialogBox::kYesButton, CDialogBox::kNoButton}) {
                                const WindowRect r = buttonInWindow(box, button);
                                reachable = reachable && r.left >= room.left && r.top >= room.top &&
                                            r.right <= room.right && r.bottom <= room.bottom && r.width() > 0;
                            }
                            click(box, centreOf(buttonInWindow(box, CDialogBox::kYesButton)));
                        }}));
        EXPECT_TRUE(reachable);
        ASSERT_EQ(layouts.size(), 1u);
        EXPECT_FALSE(layouts[0].cut) << "the whole text shows";
        EXPECT_EQ(overOwner[0], c.overGame);
        platform::resetWindowSystem();
    }
}

// A question asked while the engine's box is open (its event loop holds the queue) goes to the
// system's box, in English, with No the default; the open box goes on and is answered by itself.
TEST_F(QuestionTest, AQuestionWhileTheBoxIsOpenGoesToTheSystemsBoxInEnglish) {
    bool nested = true;
    EXPECT_FALSE(ask(platform::NullWindow, {[&](const CDialogBox &box) {
                         nested = askToLoadForeign(platform::NullWindow, {"saveg.dat"}, kUtf8, true);
                         type(box, SDLK_ESCAPE);
                     }}));
    EXPECT_FALSE(nested);
    EXPECT_EQ(shows, 1) << "no second box of the engine's";
    ASSERT_EQ(systemQuestions.size(), 1u);
    const platform::SystemQuestion &question = systemQuestions[0];
    EXPECT_EQ(question.caption, "Checking saved data");
    EXPECT_NE(question.text.find("File: \"saveg.dat\"\n"), std::string::npos) << question.text;
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(question.enterButton, 1);
    EXPECT_EQ(question.escapeButton, 1);
}

// Without a face that covers Japanese the engine's box cannot speak: the system's box asks in
// English ASCII (every character of the name escaped that is not ASCII), with Yes and No and No
// the default; only its Yes button says Yes, and a box that cannot be shown says No.
TEST_F(QuestionTest, WithoutAJapaneseFaceTheSystemsBoxAsksInEnglish) {
    platform::setDialogBoxPainter(std::make_shared<CDialogBoxPainter>(std::string()));
    const struct {
        int32_t pressed;
        bool yes;
    } answers[] = {{1, false}, {0, true}, {-1, false}};
    for (const auto &a : answers) {
        SCOPED_TRACE(a.pressed);
        systemQuestions.clear();
        systemAnswer = a.pressed;
        EXPECT_EQ(ask(platform::NullWindow, {}, "セーブ\n1.dat"), a.yes);
        EXPECT_EQ(shows, 0) << "the engine's box did not open";
        ASSERT_EQ(systemQuestions.size(), 1u);
        const platform::SystemQuestion &question = systemQuestions[0];
        for (char ch : question.text + question.caption)
            ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << question.text;
        EXPECT_EQ(question.text.rfind("The saved data below was not made on this installation.", 0), 0u);
        EXPECT_NE(question.text.find("File: \"\\u30BB\\u30FC\\u30D6\\n1.dat\"\n"), std::string::npos)
            << question.text;
        EXPECT_NE(question.text.find("Load it?"), std::string::npos);
        EXPECT_EQ(question.buttons, (std::vector<std::string>{"Yes", "No"}));
        EXPECT_EQ(question.enterButton, 1);
        EXPECT_EQ(question.escapeButton, 1);
    }
}

} // namespace
} // namespace veltane::trust
