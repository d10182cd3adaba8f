// The ime and dialog tags in a running interpreter on a real window (SDL_VIDEODRIVER=offscreen)
// twice the game's size: the field lies in window pixels, typing reaches the scenario's
// variables through the main window's messages, and the waits end as the player answers.
#include <gtest/gtest.h>

#include <string>

#include "common/VeltaneHarness.h"
#include "display/OverlayLayer.h"
#include "platform/Clock.h"
#include "platform/FakeTextInputService.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/Dialog.h"
#include "text/Ime.h"
#include "text/TextField.h"
#include "window/GameWindow.h"

namespace veltane {
namespace {

using namespace platform;

// The game's size; SetUp makes the window twice this so the screen scale is 2.
constexpr int kWidth = 80;
constexpr int kHeight = 60;

class TextInputTags : public testing::Test {
protected:
    // The order matters: the text-input service is installed before the window and harness exist,
    // and ini.Width and ini.Height are set before the window so the game is 80 by 60; the window
    // is then doubled and refreshDisplay brings the stage up to scale 2.
    void SetUp() override {
        setWindowBackend(nullptr);
        setTextInputService(&service);
        CDynamicVariables::destroyInstance();
        CDynamicVariables::instance().setInt("ini.Width", kWidth);
        CDynamicVariables::instance().setInt("ini.Height", kHeight);
        ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, kWidth, kHeight,
                                   "VeltaneTextInputTagsTest", "", WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL,
                                   NullWindow));
        harness = std::make_unique<test::CVeltaneHarness>(2, &window);
        window.setPlacement(CWindow::CENTERED, CWindow::CENTERED, 2 * kWidth, 2 * kHeight, window.getStyle());
        v().refreshDisplay();
        // Every pixel expectation below assumes this scale.
        ASSERT_EQ(v().stage->getScreenScale(), 2.0f);
    }
    void TearDown() override {
        // The harness was given the window's address, so it goes before the window is destroyed.
        harness.reset();
        window.destroy();
        setTextInputService(nullptr);
    }
    CVeltane &v() { return harness->veltane(); }
    // Builds a message for the main window and queues it; text carries the UTF-8 characters for
    // WM_CHAR and IME messages.
    void post(uint32_t id, WParam wParam, LParam lParam = 0, const std::string &text = std::string()) {
        Message message;
        message.window = window.getHandle();
        message.id = id;
        message.wParam = wParam;
        message.lParam = lParam;
        message.text = text;
        postMessage(message);
    }
    // Drains the queue, translating each message before dispatching it.
    void pump() {
        Message message;
        while (peekMessage(message, true)) {
            translateMessage(message);
            dispatchMessage(message);
        }
    }
    // A key press as a down and an up message; the up's lParam holds repeat count 1 with bits 30
    // and 31 set for a released key.
    void key(uint32_t code) {
        post(WM_KEYDOWN, code, 1);
        post(WM_KEYUP, code, 1u | 3u << 30);
        pump();
    }
    std::string variable(const std::string &name) { return harness->getString(name); }

    FakeTextInputService service;
    CGameWindow window;
    std::unique_ptr<test::CVeltaneHarness> harness;
};

TEST_F(TextInputTags, TheFieldLiesInWindowPixelsAndReportsTypingUntilEnter) {
    // The field waits; once answered, the script goes on to set after and stops.
    ASSERT_FALSE(harness->boot("[ime type=field left=10 top=20 width=30 height=8 default=An varname=name]\n"
                               "[var name=after data=1]\n[stop]\n"));
    harness->runFrame();
    ASSERT_EQ(harness->status(), CVeltane::STATUS_WAIT);
    ASSERT_TRUE(v().textInputField);
    // Game pixels times the screen scale of 2, converted once.
    ASSERT_FALSE(service.rects.empty());
    // left 10 and top 20 double to 20 and 40; right is (10 + 30) * 2 = 80 and bottom (20 + 8) * 2
    // = 56.
    EXPECT_EQ(service.rects.back(), (WindowRect{20, 40, 80, 56}));
    // The overlay is placed in window pixels too: game x 10 times 2.
    EXPECT_EQ(v().textInputField->getOverlay()->getX(), 20.0f);
    EXPECT_TRUE(service.active);

    // The variable trails by one keystroke: after 'n' it holds An, after 'a' Ann, and the last 'a'
    // shows only once Enter ends the input.
    post(WM_CHAR, 'n', 1, "n");
    pump();
    EXPECT_EQ(variable("name"), "An") << "the text before the keystroke";
    post(WM_CHAR, 'a', 1, "a");
    pump();
    EXPECT_EQ(variable("name"), "Ann");
    // Within the field's first second Enter is ignored.
    post(WM_CHAR, '\r', 1, "\r");
    pump();
    EXPECT_EQ(harness->status(), CVeltane::STATUS_WAIT);
    // 1001 ms takes the clock past the one-second guard.
    harness->setTime(getTimeMs() + 1001);
    post(WM_CHAR, '\r', 1, "\r");
    pump();
    EXPECT_EQ(variable("name"), "Anna");
    EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
    // The next frame closes the field, switches the service off and runs the rest of the script.
    harness->runFrame();
    EXPECT_FALSE(v().textInputField);
    EXPECT_FALSE(service.active);
    EXPECT_EQ(variable("after"), "1");
}

TEST_F(TextInputTags, ASecondImeMovesTheFieldAndTheWindowChangeReplacesIt) {
    // The second ime replaces the first field: left 5 and top 6 double to 10 and 12, height 10 to
    // 20.
    harness->dispatchText("[ime type=field left=0 top=0 width=20 height=8 varname=a]");
    harness->dispatchText("[ime type=field left=5 top=6 width=20 height=10 varname=a default=x]");
    ASSERT_TRUE(v().textInputField);
    EXPECT_EQ(v().textInputField->getX(), 10);
    EXPECT_EQ(v().textInputField->getY(), 12);
    EXPECT_EQ(v().textInputField->getHeight(), 20);
    EXPECT_EQ(harness->status(), CVeltane::STATUS_WAIT);
    // The status to return to stays RUN, not the first input's WAIT, so answering the field
    // resumes the script.
    EXPECT_EQ(v().caret.previousStatus, CVeltane::STATUS_RUN) << "the replaced input's wait is kept";
    // The window shrinks back to the game's size: the field follows, keeping its text.
    window.setPlacement(CWindow::CENTERED, CWindow::CENTERED, kWidth, kHeight, window.getStyle());
    // At scale 1 the field's rect is 5, 6 to 5 + 20 = 25 and 6 + 10 = 16.
    v().refreshDisplay();
    EXPECT_EQ(v().textInputField->getX(), 5);
    EXPECT_EQ(v().textInputField->getHeight(), 10);
    EXPECT_EQ(service.rects.back(), (WindowRect{5, 6, 25, 16}));
    EXPECT_EQ(v().textInputField->getText(), "x");
    // Alt+F4 in the field asks the game to close.
    post(WM_SYSKEYDOWN, VK_F4, 1 << 29);
    Message message;
    bool destroyPosted = false;
    // WM_DESTROY is only noted, not dispatched, so the window is still there for TearDown to
    // destroy.
    while (peekMessage(message, true)) {
        destroyPosted = destroyPosted || message.id == WM_DESTROY;
        if (message.id != WM_DESTROY)
            dispatchMessage(message);
    }
    EXPECT_TRUE(destroyPosted);
}

// installTextLayer gives the harness a message layer; an ime with no type types there rather than
// into a field.
TEST_F(TextInputTags, TheImeTypesIntoTheMessageLayerUntilEnter) {
    harness->installTextLayer();
    harness->dispatchText("[ime varname=name default=A]");
    ASSERT_TRUE(v().textInputMethod);
    EXPECT_EQ(harness->status(), CVeltane::STATUS_WAIT);
    // The typed character is stored; the composition string is only shown, not stored.
    post(WM_CHAR, 0xE9, 1, "\xC3\xA9");
    post(WM_IME_STARTCOMPOSITION, 0);
    post(WM_IME_COMPOSITION, 0, GCS_COMPSTR, "\xE3\x81\x8B");
    pump();
    EXPECT_EQ(variable("name"), "A\xC3\xA9");
    EXPECT_EQ(v().textInputMethod->getComposition(), "\xE3\x81\x8B");
    // The result string, a backspace and Enter: the stored value ends as before, so the backspace
    // took the committed character away again, and Enter is accepted with no second's wait here.
    post(WM_IME_COMPOSITION, 0, GCS_RESULTSTR, "\xE3\x81\x82");
    post(WM_IME_ENDCOMPOSITION, 0);
    post(WM_CHAR, 8, 1);
    post(WM_CHAR, '\r', 1);
    pump();
    EXPECT_EQ(variable("name"), "A\xC3\xA9");
    EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
    harness->runFrame();
    EXPECT_FALSE(v().textInputMethod);
}

TEST_F(TextInputTags, TheDialogWaitsForItsAnswerAndStoresIt) {
    // textfieldsize=3 limits the answer to three characters, counting the three-byte character as
    // one.
    harness->dispatchText("[dialog title=Name message=\"\" varname=b textfield=t textfieldsize=3]");
    ASSERT_TRUE(v().dialog->isOpen());
    EXPECT_EQ(harness->status(), CVeltane::STATUS_DIALOG);
    EXPECT_TRUE(v().dialog->getOverlay()->isVisible());
    // A second dialog changes nothing; the first stays answerable.
    harness->dispatchText("[dialog title=Other message=other]");
    EXPECT_TRUE(v().dialog->isTextFieldMode());
    // Four characters typed into a field that keeps three.
    post(WM_CHAR, 0x3042, 1, "\xE3\x81\x82");
    post(WM_CHAR, 'b', 1, "b");
    post(WM_CHAR, 'c', 1, "c");
    post(WM_CHAR, 'd', 1, "d");
    pump();
    EXPECT_EQ(v().dialog->getEditControl().getText(), "\xE3\x81\x82"
                                                      "bc")
        << "the field takes no more than the answer keeps";
    // Both presses go through key so the dialog sees key messages rather than WM_CHAR.
    key(VK_RETURN);
    EXPECT_TRUE(v().dialog->isOpen()) << "too soon after it opened";
    // 500 ms after opening, Enter is taken.
    harness->setTime(getTimeMs() + 500);
    key(VK_RETURN);
    EXPECT_FALSE(v().dialog->isOpen());
    // OK stores 1 in varname; Escape below stores 0.
    EXPECT_EQ(variable("b"), "1");
    EXPECT_EQ(variable("t"), "\xE3\x81\x82"
                             "bc")
        << "cut to three characters";
    EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);

    // Built directly so the message holds a real line feed, which the layout splits into two
    // lines.
    CScriptBlock lines("dialog", "message", "line one\nline two", 1);
    // varname is added beside the message attribute the constructor set.
    lines.attributes.emplace("varname", "b");
    harness->dispatch(lines);
    ASSERT_TRUE(v().dialog->isOpen());
    EXPECT_EQ(v().dialog->getLayout().lineCount, 2);
    harness->setTime(getTimeMs() + 500);
    key(VK_ESCAPE);
    EXPECT_EQ(variable("b"), "0");
    EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
}

// Alt+Enter's switch to full screen and back to a window: a dialog opened in the window keeps its
// place and size on the game picture throughout, and its parts are clicked where the picture
// shows them.
TEST_F(TextInputTags, TheDialogFollowsThePictureToFullScreenAndBack) {
    // Whatever the dialog last heard of the picture, it opens on the picture as it stands.
    v().dialog->setPicturePlacement(1.0f, 0.0f, 0.0f);
    // fontsize and minwidth keep the dialog smaller than the window, so its place is worth
    // checking.
    harness->dispatchText("[dialog title=Name message=\"\" textfield=t fontsize=8 minwidth=100]");
    ASSERT_TRUE(v().dialog->isOpen());
    // A copy of the layout in window pixels of the opening placement, which every later check
    // refers back to.
    const CDialog::Layout layout = v().dialog->getLayout();
    COverlayLayer &overlay = *v().dialog->getOverlay();
    CStage &stage = *v().stage;
    // The dialog is smaller than the window: its place on the picture means something.
    ASSERT_GT(layout.frame.left, 0);
    ASSERT_LT(layout.frame.right, 2 * kWidth);
    // Game pixels of the opening placement (scale 2): where the dialog and its parts lie.
    auto game = [](int32_t windowPixel) { return windowPixel / 2.0f; };
    // Window pixels of the placement of now, to game pixels and back.
    auto gameX = [&](float x) { return (x - stage.getScreenOffsetX()) / stage.getScreenScale(); };
    auto gameY = [&](float y) { return (y - stage.getScreenOffsetY()) / stage.getScreenScale(); };
    // Takes a rect's centre in game pixels and maps it into the current window pixels, where a
    // click lands on the same part of the picture.
    auto centreOf = [&](const WindowRect &rect) {
        const float x = game(rect.left + rect.right) / 2.0f, y = game(rect.top + rect.bottom) / 2.0f;
        return makeLParam(static_cast<int32_t>(stage.getScreenOffsetX() + x * stage.getScreenScale()),
                          static_cast<int32_t>(stage.getScreenOffsetY() + y * stage.getScreenScale()));
    };
    // Checks the overlay's corner and scaled width, then the field's rect; the rect is in whole
    // pixels, hence the wider 0.5 tolerance.
    auto expectOnItsPlace = [&] {
        EXPECT_NEAR(gameX(overlay.getX()), game(layout.frame.left), 0.01);
        EXPECT_NEAR(gameY(overlay.getY()), game(layout.frame.top), 0.01);
        EXPECT_NEAR(layout.frame.width() * overlay.getScaleX() / stage.getScreenScale(),
                    game(layout.frame.width()), 0.01);
        ASSERT_FALSE(service.rects.empty());
        const WindowRect field = service.rects.back();
        EXPECT_NEAR(gameX(field.left), game(layout.edit.left), 0.5);
        EXPECT_NEAR(gameY(field.bottom), game(layout.edit.bottom), 0.5);
    };
    // Focus moves to OK first, so only the later click can bring it to the field.
    key(VK_TAB);
    ASSERT_EQ(v().dialog->getFocus(), CDialog::CONTROL_OK);

    // Here the call switches to full screen, and the same call below switches back, as the
    // assertions show.
    v().applyMaximizeSetting(false);
    ASSERT_TRUE(window.isFullScreen());
    // Full screen is larger than the doubled window, so the scale grows beyond 2.
    ASSERT_GT(stage.getScreenScale(), 2.0f);
    {
        SCOPED_TRACE("full screen");
        expectOnItsPlace();
    }
    // Pressed on the field where the picture shows it: the field takes the focus and the typing.
    post(WM_LBUTTONDOWN, MK_LBUTTON, centreOf(layout.edit));
    // The release is posted at 0,0; the press on the field is what moves the focus.
    post(WM_LBUTTONUP, 0, makeLParam(0, 0));
    post(WM_CHAR, 'x', 1, "x");
    pump();
    EXPECT_EQ(v().dialog->getFocus(), CDialog::CONTROL_EDIT);

    v().applyMaximizeSetting(false);
    ASSERT_FALSE(window.isFullScreen());
    {
        SCOPED_TRACE("back in the window");
        expectOnItsPlace();
    }
    // Past the 500 ms guard, so the click on OK is taken.
    harness->setTime(getTimeMs() + 500);
    post(WM_LBUTTONDOWN, MK_LBUTTON, centreOf(layout.ok));
    post(WM_LBUTTONUP, 0, centreOf(layout.ok));
    pump();
    EXPECT_FALSE(v().dialog->isOpen());
    EXPECT_EQ(variable("t"), "x");
    EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
}

// A text input or dialog that a marked block opened (one a save from elsewhere brought) writes
// the player's answer as that block would: none of the player's global values ("g.", "s."),
// each refusal logged; opened by the game's own block, the same input writes as before.
TEST_F(TextInputTags, MarkedTextInputsWriteNoGlobalValue) {
    harness->installTextLayer();
    harness->collectLog(1);
    // Answers each kind of wait: the dialog with Enter after 500 ms, a text input with "xy" and
    // Enter past the one-second guard plus a frame to finish.
    const auto answer = [&](const char *tag) {
        if (std::string(tag) == "dialog") {
            harness->setTime(getTimeMs() + 500);
            key(VK_RETURN);
            return;
        }
        post(WM_CHAR, 'x', 1, "x");
        post(WM_CHAR, 'y', 1, "y");
        pump();
        harness->setTime(getTimeMs() + 1001);
        post(WM_CHAR, '\r', 1, "\r");
        pump();
        harness->runFrame();
    };
    const struct {
        const char *what;
        const char *tag;
        AttributeMap attributes;
        const char *variable;
    } cases[] = {
        {"a field",
         "ime",
         {{"type", "field"}, {"width", "30"}, {"height", "8"}, {"varname", "g.name"}},
         "g.name"},
        {"the message layer", "ime", {{"varname", "s.name"}}, "s.name"},
        {"the dialog's button", "dialog", {{"message", "?"}, {"varname", "g.button"}}, "g.button"},
        {"the dialog's text",
         "dialog",
         {{"message", "?"}, {"varname", "b"}, {"textfield", "g.text"}},
         "g.text"},
    };
    // Each case runs once marked and once as the game's own block, starting from "kept".
    for (const auto &c : cases) {
        for (const bool marked : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (marked ? ", marked" : ", the game's own"));
            v().variables->setString(c.variable, "kept");
            CScriptBlock opened(c.tag, 1);
            opened.attributes = c.attributes;
            opened.marked = marked;
            harness->dispatch(opened);
            answer(c.tag);
            // The value stays "kept" exactly when the block was marked.
            EXPECT_EQ(variable(c.variable) == "kept", marked);
            bool refused = false;
            // Looks for a refusal line that names this variable.
            for (const std::string &line : harness->takeLogLines())
                refused = refused || line.find(std::string("変数 ") + c.variable + " を変えられない") !=
                                         std::string::npos;
            EXPECT_EQ(refused, marked);
        }
    }
}

TEST_F(TextInputTags, ADialogDuringADebugSkipDoesNothing) {
    // Any nonzero skip target makes the dialog tag return without opening anything.
    v().debugSkipTarget = 7;
    harness->dispatchText("[dialog message=skipped]");
    EXPECT_FALSE(v().dialog->isOpen());
    EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
}

// A harness without a window: neither tag can open its input, and the script keeps running.
TEST(TextInputTagsHeadless, AnImeWithoutAWindowReportsItAndDoesNotWait) {
    test::CVeltaneHarness harness;
    harness.collectLog(1);
    harness.dispatchText("[ime type=field left=0 top=0 width=20 height=8 varname=a]");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_RUN);
    EXPECT_FALSE(harness.veltane().textInputField);
    harness.dispatchText("[dialog message=hello]");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_RUN);
    const std::vector<std::string> lines = harness.takeLogLines();
    // Exactly one line per tag, in the order the tags ran.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("テキスト入力を開始できません。"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("ダイアログを開けません。"), std::string::npos) << lines[1];
}

} // namespace
} // namespace veltane
