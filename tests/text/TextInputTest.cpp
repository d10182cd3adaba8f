// The engine's own text input over the fake window back end: the edit control's whole-character
// editing, the ime tag's field and message-layer input, and the input dialog, each driven by the
// main window's posted messages as the platform layer delivers them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "display/OverlayLayer.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/FakeTextInputService.h"
#include "platform/FakeWindowBackend.h"
#include "platform/WindowSystem.h"
#include "text/Dialog.h"
#include "text/EditControl.h"
#include "text/Ime.h"
#include "text/TextField.h"
#include "text/TextLayer.h"
#include "text/Utf8Text.h"
#include "window/Window.h"

namespace veltane {
namespace {

using namespace platform;

const std::string kA = "\xE3\x81\x82";     // あ, three bytes
const std::string kE = "\xC3\xA9";         // é, two bytes
const std::string kG = "\xF0\x9F\x8C\x85"; // a sunrise, four bytes

// A main window on the fake back end, the fake text input service, and the clock at 1000 ms.
class TextInput : public testing::Test {
protected:
    void SetUp() override {
        setWindowBackend(&fake);
        setTextInputService(&service);
        setTestTimeMs(1000);
        ASSERT_FALSE(window.create(0, 0, 640, 480, "VeltaneTextInputTest", "", WS_OVERLAPPEDWINDOW,
                                   SW_SHOWNORMAL, NullWindow));
    }
    void TearDown() override {
        window.destroy();
        resetWindowSystem();
        setTextInputService(nullptr);
        setWindowBackend(nullptr);
        clearTestTimeMs();
    }
    // Posts a message to the main window; text is what the platform keeps beside it.
    void post(uint32_t id, WParam wParam, LParam lParam = 0, const std::string &text = std::string()) {
        Message message;
        message.window = window.getHandle();
        message.id = id;
        message.wParam = wParam;
        message.lParam = lParam;
        message.text = text;
        postMessage(message);
    }
    // Types UTF-8 text as the platform does: one WM_CHAR per character, the bytes beside it.
    void type(const std::string &text) {
        for (size_t pos = 0; pos < text.size();) {
            const size_t start = pos;
            const uint32_t code = decodeUtf8(text, pos);
            post(WM_CHAR, code, 1, text.substr(start, pos - start));
        }
    }
    // Dispatches every queued message; the ids of those meant for no live window are kept.
    void pump() {
        Message message;
        while (peekMessage(message, true)) {
            if (message.id == WM_DESTROY)
                destroyPosted = true;
            translateMessage(message);
            dispatchMessage(message);
        }
    }

    FakeWindowBackend fake;
    FakeTextInputService service;
    CWindow window;
    bool destroyPosted = false;
};

TEST(Utf8Text, StepsAndCleansByWholeCharacters) {
    const std::string text = "a" + kE + kA + kG;
    // Boundaries forwards and backwards land on the same character starts.
    const std::vector<size_t> starts = {0, 1, 3, 6, 10};
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        EXPECT_EQ(nextUtf8Boundary(text, starts[i]), starts[i + 1]);
        EXPECT_EQ(previousUtf8Boundary(text, starts[i + 1]), starts[i]);
    }
    EXPECT_EQ(nextUtf8Boundary(text, text.size()), text.size());
    EXPECT_EQ(previousUtf8Boundary(text, 0), 0u);
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {kA + "\xE3\x81", kA + "\xEF\xBF\xBD\xEF\xBF\xBD"}, // cut short at the end
        {"\xFF"
         "a",
         "\xEF\xBF\xBD"
         "a"},                                                    // never a lead byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitizeUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(encodeUtf8(0x3042), kA);
    EXPECT_EQ(encodeUtf8(0x1F305), kG);
    EXPECT_EQ(encodeUtf8(0xD800), "\xEF\xBF\xBD");
}

TEST(EditControl, KeysAndBackspaceMoveAndEraseWholeCharacters) {
    CEditControl edit(CEditControl::SINGLE_LINE);
    edit.setSize(200, 20);
    edit.setText("a" + kE + kA + "\r\n" + kG);
    EXPECT_EQ(edit.getText(), "a" + kE + kA + kG) << "line breaks cannot be typed into one line";
    EXPECT_EQ(edit.getCaret(), edit.getText().size());
    EXPECT_TRUE(edit.handleChar(8, ""));
    EXPECT_EQ(edit.getText(), "a" + kE + kA);
    EXPECT_TRUE(edit.handleKey(VK_LEFT));
    EXPECT_EQ(edit.getCaret(), 3u);
    EXPECT_TRUE(edit.handleKey(VK_DELETE));
    EXPECT_EQ(edit.getText(), "a" + kE);
    EXPECT_TRUE(edit.handleKey(VK_HOME));
    EXPECT_TRUE(edit.handleChar('x', ""));
    EXPECT_EQ(edit.getText(), "xa" + kE);
    EXPECT_TRUE(edit.handleKey(VK_END));
    EXPECT_TRUE(edit.handleChar(0x3042, ""));
    EXPECT_EQ(edit.getText(), "xa" + kE + kA);
    // Backspace at the start and Delete at the end change nothing.
    edit.handleKey(VK_HOME);
    edit.handleChar(8, "");
    edit.handleKey(VK_END);
    edit.handleKey(VK_DELETE);
    EXPECT_EQ(edit.getText(), "xa" + kE + kA);
    // Control characters other than Backspace are no text.
    EXPECT_FALSE(edit.handleChar('\t', ""));
    EXPECT_EQ(edit.getText(), "xa" + kE + kA);
}

// One line keeps every character that can be typed, spaces included; only the characters below
// 0x20 and 0x7F are dropped, whether the text is set or typed. A typed space moves the caret by
// one, as any other typed character does.
TEST(EditControl, KeepsSpacesAndDropsOnlyControlCharacters) {
    const struct {
        std::string given, kept;
    } cases[] = {
        {"a b", "a b"},
        {"  two  ", "  two  "},
        {"a\tb\x1F"
         "c",
         "abc"},
        {"a\x7F"
         "b~",
         "ab~"},
        {"\xC2\xA0" + kA + " " + kE, "\xC2\xA0" + kA + " " + kE}, // a no-break space is text
    };
    for (const auto &c : cases) {
        CEditControl set(CEditControl::SINGLE_LINE);
        set.setText(c.given);
        EXPECT_EQ(set.getText(), c.kept) << c.given;

        CEditControl typed(CEditControl::SINGLE_LINE);
        size_t caret = 0;
        for (size_t pos = 0; pos < c.given.size();) {
            const size_t start = pos;
            const uint32_t code = decodeUtf8(c.given, pos);
            const bool text = code >= 0x20 && code != 0x7F;
            EXPECT_EQ(typed.handleChar(code, c.given.substr(start, pos - start)), text) << code;
            caret += text ? pos - start : 0;
            EXPECT_EQ(typed.getCaret(), caret) << c.given << " at " << start;
        }
        EXPECT_EQ(typed.getText(), c.kept) << c.given;
    }
}

// The limit counts characters, not bytes: typing stops at it, text set later is cut to it, and
// a lower limit cuts what is there.
TEST(EditControl, TypingStopsAtTheLimitAndLongerTextIsCutToIt) {
    CEditControl edit(CEditControl::SINGLE_LINE);
    edit.setLimit(3);
    for (uint32_t code : {0x3042u, uint32_t('b'), uint32_t('c'), uint32_t('d'), 0x3042u})
        edit.handleChar(code, "");
    EXPECT_EQ(edit.getText(), kA + "bc");
    edit.handleChar(8, "");
    edit.handleChar(' ', "");
    EXPECT_EQ(edit.getText(), kA + "b ");
    edit.setText(kG + kE + "xyz");
    EXPECT_EQ(edit.getText(), kG + kE + "x");
    EXPECT_EQ(edit.getCaret(), edit.getText().size());
    edit.setLimit(1);
    EXPECT_EQ(edit.getText(), kG);
    EXPECT_EQ(edit.getCaret(), kG.size());
    edit.setLimit(0);
    edit.handleChar('z', "");
    EXPECT_EQ(edit.getText(), kG + "z");
}

TEST(EditControl, ALongLineScrollsToKeepTheCaretInView) {
    CEditControl edit(CEditControl::SINGLE_LINE);
    ASSERT_FALSE(edit.setFont("ＭＳ ゴシック", 16));
    edit.setSize(40, 16);
    edit.setText(std::string(30, 'W'));
    EXPECT_GT(edit.getScrollX(), 0);
    edit.handleKey(VK_HOME);
    EXPECT_EQ(edit.getScrollX(), 0);
    // Short text never scrolls.
    edit.setText("W");
    EXPECT_EQ(edit.getScrollX(), 0);
}

TEST_F(TextInput, FieldReportsTheTextOneKeystrokeLateAndTakesEnterAfterOneSecond) {
    CTextField field(nullptr);
    std::vector<std::string> changes;
    int enters = 0;
    field.setOnChange([&](const std::string &text) { changes.push_back(text); });
    field.setOnEnter([&] { ++enters; });
    ASSERT_FALSE(field.create(10, 20, 200, 24, "x"));
    EXPECT_TRUE(service.active);
    type("a" + kA);
    pump();
    EXPECT_EQ(changes, (std::vector<std::string>{"x", "xa"}));
    EXPECT_EQ(field.getText(), "xa" + kA);
    // Backspace removes the whole Japanese character.
    post(WM_CHAR, 8, 1, "\b");
    pump();
    EXPECT_EQ(field.getText(), "xa");

    // Enter within the first second is swallowed; after it Enter ends the input.
    setTestTimeMs(2000);
    post(WM_CHAR, '\r', 1, "\r");
    pump();
    EXPECT_EQ(enters, 0);
    setTestTimeMs(2001);
    post(WM_CHAR, '\r', 1, "\r");
    pump();
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(field.getText(), "xa") << "no line break enters the text";
}

TEST_F(TextInput, FieldAltF4ClosesTheGameAndOtherSystemKeysDoNothing) {
    CTextField field(nullptr);
    ASSERT_FALSE(field.create(0, 0, 100, 20, ""));
    post(WM_SYSKEYDOWN, 'X', 1 << 29);
    pump();
    EXPECT_FALSE(destroyPosted);
    post(WM_SYSKEYDOWN, VK_F4, 1 << 29);
    pump();
    EXPECT_TRUE(destroyPosted);
}

TEST_F(TextInput, FieldMovesOnASecondCreateAndTellsTheInputMethodWhereItIs) {
    CTextField field(nullptr);
    ASSERT_FALSE(field.create(10, 20, 200, 24, "abc"));
    ASSERT_FALSE(field.create(50, 60, 300, 32, ""));
    EXPECT_EQ(field.getX(), 50);
    EXPECT_EQ(field.getY(), 60);
    EXPECT_EQ(field.getWidth(), 300);
    EXPECT_EQ(field.getHeight(), 32);
    EXPECT_EQ(field.getText(), "abc") << "an empty text keeps the field's";
    EXPECT_EQ(field.getEditControl().getFontHeight(), 32);
    EXPECT_EQ(field.getOverlay()->getX(), 50.0f);
    EXPECT_EQ(field.getOverlay()->getWidth(), 300.0f);
    EXPECT_EQ(service.starts, 1);
    EXPECT_EQ(service.rects, (std::vector<WindowRect>{{10, 20, 210, 44}, {50, 60, 350, 92}}));
}

TEST_F(TextInput, FieldShowsTheCompositionAndTakesTheCommittedTextAsCharacters) {
    CTextField field(nullptr);
    std::vector<std::string> changes;
    field.setOnChange([&](const std::string &text) { changes.push_back(text); });
    ASSERT_FALSE(field.create(0, 0, 200, 24, ""));
    post(WM_IME_STARTCOMPOSITION, 0);
    post(WM_IME_COMPOSITION, 0, GCS_COMPSTR, "\xE3\x81\x8B");
    pump();
    EXPECT_EQ(field.getEditControl().getComposition(), "\xE3\x81\x8B");
    EXPECT_EQ(field.getText(), "");
    // The committed text reaches the field as typed characters.
    post(WM_IME_COMPOSITION, 0, GCS_RESULTSTR, kA + kE);
    post(WM_IME_ENDCOMPOSITION, 0);
    pump();
    EXPECT_EQ(field.getEditControl().getComposition(), "");
    EXPECT_EQ(field.getText(), kA + kE);
    EXPECT_EQ(changes, (std::vector<std::string>{"", kA}));
}

TEST_F(TextInput, FieldWithoutAMainWindowFailsAndStopsTakingMessagesWhenGone) {
    {
        CTextField field(nullptr);
        ASSERT_FALSE(field.create(0, 0, 100, 20, ""));
    }
    EXPECT_FALSE(service.active);
    // Gone: typing goes to the window alone.
    type("a");
    pump();
    window.destroy();
    CTextField orphan(nullptr);
    EXPECT_TRUE(orphan.create(0, 0, 100, 20, "text"));
    EXPECT_EQ(orphan.getText(), "");
}

// A text layer that records what is written into it: each piece and whether it was underlined.
class RecordingLayer : public CTextLayer {
public:
    RecordingLayer() : CTextLayer(nullptr, nullptr) {}
    void clear() override { pieces.clear(); }
    int addTextSimple(const char *text) override {
        pieces.push_back(std::string(text) +
                         ((getProperty().style & CProperty::STYLE_UNDERLINE) != 0 ? "(u)" : ""));
        return 0;
    }
    std::vector<std::string> pieces;
};

TEST_F(TextInput, ImeAppendsTypedAndCommittedTextAndDrawsTheCompositionUnderlined) {
    setCharsetCode(CHARSET_UTF8);
    auto layer = std::make_shared<RecordingLayer>();
    CIme ime;
    std::vector<std::string> changes;
    int results = 0;
    ime.setOnComposition([&](const std::string &text) { changes.push_back(text); });
    ime.setOnResult([&] { ++results; });
    ASSERT_FALSE(ime.attach(layer, "A"));
    EXPECT_EQ(layer->pieces, (std::vector<std::string>{"A", "(u)", "_"}));

    type(kE);
    post(WM_IME_STARTCOMPOSITION, 0);
    post(WM_IME_COMPOSITION, 0, GCS_COMPSTR, "\xE3\x81\x8B");
    pump();
    EXPECT_EQ(layer->pieces, (std::vector<std::string>{"A" + kE, "\xE3\x81\x8B(u)", "_"}));
    post(WM_IME_COMPOSITION, 0, GCS_RESULTSTR, kA);
    post(WM_IME_ENDCOMPOSITION, 0);
    pump();
    EXPECT_EQ(ime.getText(), "A" + kE + kA) << "committed text goes after what was typed";
    EXPECT_EQ(layer->pieces, (std::vector<std::string>{"A" + kE + kA, "(u)", "_"}));
    // Backspace takes the whole last character, twice.
    post(WM_CHAR, 8, 1);
    post(WM_CHAR, 8, 1);
    pump();
    EXPECT_EQ(ime.getText(), "A");
    EXPECT_EQ(changes.back(), "A");

    post(WM_CHAR, '\r', 1);
    pump();
    EXPECT_EQ(results, 1);
    EXPECT_TRUE(ime.isFinished());
    // Finished: nothing more is taken or drawn.
    type("z");
    post(WM_IME_COMPOSITION, 0, GCS_RESULTSTR, kA);
    pump();
    EXPECT_EQ(ime.getText(), "A");
    EXPECT_EQ(layer->pieces, (std::vector<std::string>{"A", "(u)", "_"}));
    setCharsetCode(CHARSET_SHIFT_JIS);
}

TEST_F(TextInput, ImeLeavesTypedCharactersToAnOpenInputMethod) {
    auto layer = std::make_shared<RecordingLayer>();
    CIme ime;
    ASSERT_FALSE(ime.attach(layer, ""));
    post(WM_IME_NOTIFY, IMN_SETOPENSTATUS);
    type("a");
    pump();
    EXPECT_EQ(ime.getText(), "");
    post(WM_IME_NOTIFY, IMN_SETOPENSTATUS);
    type("b");
    pump();
    EXPECT_EQ(ime.getText(), "b");
}

// The dialog on the fake window: answers as (button, text) pairs.
class DialogTest : public TextInput {
protected:
    bool open(const std::string &message, bool two, bool field, int fontSize = 20, int minWidth = 240,
              bool scale = false) {
        return dialog.open(
            &window, "Title", message, two, field,
            [this](unsigned button, const std::string &text) { answers.emplace_back(button, text); },
            fontSize, minWidth, scale);
    }
    void key(uint32_t code) {
        post(WM_KEYDOWN, code, 1);
        post(WM_KEYUP, code, 1u | 3u << 30);
        pump();
    }

    CDialog dialog{nullptr};
    std::vector<std::pair<unsigned, std::string>> answers;
};

TEST_F(DialogTest, EnterAnswersOneAndEscapeZeroOnlyAfterHalfASecond) {
    for (bool field : {false, true}) {
        for (uint32_t k : {VK_RETURN, VK_ESCAPE}) {
            answers.clear();
            setTestTimeMs(1000);
            ASSERT_FALSE(open("Hello", true, field));
            setTestTimeMs(1499);
            key(k);
            EXPECT_TRUE(dialog.isOpen());
            EXPECT_TRUE(answers.empty());
            setTestTimeMs(1500);
            key(k);
            EXPECT_FALSE(dialog.isOpen());
            const unsigned expected = k == VK_RETURN ? 1 : 0;
            EXPECT_EQ(answers, (std::vector<std::pair<unsigned, std::string>>{{expected, "Hello"}})) << field;
        }
    }
}

TEST_F(DialogTest, TabCyclesTheFocusAndTheFieldTakesTypingAndTheInputMethod) {
    ASSERT_FALSE(open("Ann", true, true));
    EXPECT_EQ(dialog.getFocus(), CDialog::CONTROL_EDIT);
    EXPECT_TRUE(service.active);
    const CDialog::Control order[] = {CDialog::CONTROL_OK, CDialog::CONTROL_CANCEL, CDialog::CONTROL_EDIT};
    for (CDialog::Control expected : order) {
        key(VK_TAB);
        EXPECT_EQ(dialog.getFocus(), expected);
    }
    type("a" + kA);
    post(WM_IME_COMPOSITION, 0, GCS_RESULTSTR, kE);
    post(WM_CHAR, 8, 1, "\b");
    pump();
    EXPECT_EQ(dialog.getEditControl().getText(), "Anna" + kA);
    // Typing with a button focused goes nowhere.
    key(VK_TAB);
    type("z");
    pump();
    EXPECT_EQ(dialog.getEditControl().getText(), "Anna" + kA);
    setTestTimeMs(2000);
    key(VK_RETURN);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].second, "Anna" + kA);
    EXPECT_FALSE(service.active);
    // One button: OK and the field only.
    ASSERT_FALSE(open("", false, true));
    key(VK_TAB);
    EXPECT_EQ(dialog.getFocus(), CDialog::CONTROL_OK);
    key(VK_TAB);
    EXPECT_EQ(dialog.getFocus(), CDialog::CONTROL_EDIT);
}

// The dialog's field and the ime field both keep a typed space where the caret is (the space
// bar's key press goes nowhere else), and give it back in their text.
TEST_F(DialogTest, TheDialogAndTheImeFieldKeepTypedSpaces) {
    ASSERT_FALSE(open("", true, true));
    for (const char *part : {"a", " ", "b"}) {
        if (*part == ' ')
            key(VK_SPACE);
        type(part);
    }
    pump();
    EXPECT_EQ(dialog.getEditControl().getText(), "a b");
    EXPECT_EQ(dialog.getEditControl().getCaret(), 3u);
    EXPECT_TRUE(answers.empty()) << "the space bar answers only on a button";
    dialog.destroy();

    CTextField field(nullptr);
    ASSERT_FALSE(field.create(0, 0, 100, 20, "x"));
    type(" y ");
    pump();
    EXPECT_EQ(field.getText(), "x y ");
    EXPECT_EQ(field.getEditControl().getCaret(), 4u);
}

// The limit the field obeys is the one the dialog is given, also for the text it opens with,
// and it lasts for later dialogs until it changes.
TEST_F(DialogTest, TheFieldHoldsNoMoreThanTheTextLimit) {
    dialog.setTextLimit(4);
    ASSERT_FALSE(open("abcdef", true, true));
    EXPECT_EQ(dialog.getEditControl().getText(), "abcd");
    post(WM_CHAR, 8, 1, "\b");
    type(kA + kE);
    pump();
    EXPECT_EQ(dialog.getEditControl().getText(), "abc" + kA);
    dialog.setTextLimit(2);
    EXPECT_EQ(dialog.getEditControl().getText(), "ab");
    setTestTimeMs(2000);
    key(VK_RETURN);
    EXPECT_EQ(answers, (std::vector<std::pair<unsigned, std::string>>{{1, "ab"}}));
    ASSERT_FALSE(open("", true, true));
    type("xyz");
    pump();
    EXPECT_EQ(dialog.getEditControl().getText(), "xy");
}

TEST_F(DialogTest, MessageModeShowsEveryLineReadOnlyAndGrowsToTheWidestLine) {
    ASSERT_FALSE(open("one\ntwo\nthree", false, false));
    const CDialog::Layout &layout = dialog.getLayout();
    EXPECT_EQ(layout.lineCount, 3);
    EXPECT_EQ(layout.lineHeight, 20);
    EXPECT_EQ(layout.edit.height(), 3 * 20);
    EXPECT_EQ(layout.client.width(), 240);
    EXPECT_EQ(layout.client.height(), 32 + 3 * 12 + 3 * 20);
    EXPECT_EQ(dialog.getFocus(), CDialog::CONTROL_OK);
    EXPECT_EQ(dialog.getEditControl().getLines(), (std::vector<std::string>{"one", "two", "three"}));
    // Read-only: typing changes nothing; the dialog is centred on the window.
    key(VK_TAB);
    type("x");
    post(WM_CHAR, 8, 1);
    pump();
    EXPECT_EQ(dialog.getEditControl().getText(), "one\r\ntwo\r\nthree");
    EXPECT_EQ(layout.client.left + layout.client.width() / 2, 320);
    // One button, centred.
    EXPECT_EQ(layout.ok.left + layout.ok.width() / 2, layout.client.left + 120);
    EXPECT_TRUE(layout.cancel.width() <= 0);
    setTestTimeMs(5000);
    key(VK_RETURN);
    dialog.destroy();

    ASSERT_FALSE(open(std::string(80, 'W'), false, false));
    EXPECT_GT(dialog.getLayout().client.width(), 240);
    EXPECT_LE(dialog.getLayout().client.width(), 640);
}

TEST_F(DialogTest, FontSizeMinimumWidthAndDesktopScaleSetTheSizes) {
    const struct {
        int fontSize, minWidth, dpi;
        bool scale;
        int lineHeight, width, margin;
    } cases[] = {
        {20, 240, 96, false, 20, 240, 12},
        {32, 300, 96, false, 32, 300, 12},
        {40, 240, 144, true, 60, 360, 18},
        {40, 240, 144, false, 40, 240, 12},
    };
    for (const auto &c : cases) {
        fake.desktopDpi = c.dpi;
        ASSERT_FALSE(open("", true, true, c.fontSize, c.minWidth, c.scale));
        const CDialog::Layout &layout = dialog.getLayout();
        EXPECT_EQ(layout.lineHeight, c.lineHeight) << c.fontSize;
        EXPECT_EQ(layout.client.width(), c.width) << c.fontSize;
        EXPECT_EQ(layout.edit.left - layout.client.left, c.margin) << c.fontSize;
        dialog.destroy();
    }
}

TEST_F(DialogTest, ClicksOnTheButtonsAnswerAndASecondOpenChangesNothing) {
    ASSERT_FALSE(open("first", true, false));
    EXPECT_TRUE(open("second", false, true)) << "already open";
    EXPECT_EQ(dialog.getEditControl().getText(), "first");
    setTestTimeMs(2000);
    const CDialog::Layout layout = dialog.getLayout();
    const LParam cancel = makeLParam(layout.cancel.left + 3, layout.cancel.top + 3);
    // Pressed on Cancel and released elsewhere: nothing.
    post(WM_LBUTTONDOWN, MK_LBUTTON, cancel);
    post(WM_LBUTTONUP, 0, makeLParam(0, 0));
    pump();
    EXPECT_TRUE(answers.empty());
    post(WM_LBUTTONDOWN, MK_LBUTTON, cancel);
    post(WM_LBUTTONUP, 0, cancel);
    pump();
    EXPECT_EQ(answers, (std::vector<std::pair<unsigned, std::string>>{{0, "first"}}));
    ASSERT_FALSE(open("again", true, false));
    const LParam ok = makeLParam(dialog.getLayout().ok.left + 3, dialog.getLayout().ok.top + 3);
    setTestTimeMs(3000);
    post(WM_LBUTTONDOWN, MK_LBUTTON, ok);
    post(WM_LBUTTONUP, 0, ok);
    pump();
    EXPECT_EQ(answers.back(), (std::pair<unsigned, std::string>{1, "again"}));
}

// An open dialog keeps its place and size on the game picture. When the picture moves and
// scales (the window goes to full screen and back), the dialog is drawn there, its parts are
// hit there and the input method is told where its field is; when the picture comes back, so
// does the dialog. One opened on the scaled picture follows it back into the window alike.
TEST_F(DialogTest, AnOpenDialogKeepsItsPlaceOnThePicture) {
    struct Picture {
        float scale, x, y;
    };
    const Picture inWindow{1.0f, 0.0f, 0.0f}, fullScreen{2.5f, 160.0f, 40.0f};
    const struct {
        const char *what;
        Picture opened, moved;
    } cases[] = {
        {"opened in the window", inWindow, fullScreen},
        {"opened in full screen", fullScreen, inWindow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        answers.clear();
        setTestTimeMs(1000);
        dialog.setPicturePlacement(c.opened.scale, c.opened.x, c.opened.y);
        ASSERT_FALSE(open("", true, true));
        const CDialog::Layout layout = dialog.getLayout();
        COverlayLayer &overlay = *dialog.getOverlay();
        EXPECT_EQ(overlay.getX(), layout.frame.left);
        EXPECT_EQ(overlay.getScaleX(), 1.0f);
        // Where a window point of the opening picture lies once the picture has moved.
        auto moved = [&](float x, float y) {
            return std::pair<float, float>(c.moved.x + (x - c.opened.x) / c.opened.scale * c.moved.scale,
                                           c.moved.y + (y - c.opened.y) / c.opened.scale * c.moved.scale);
        };
        auto centreOf = [&](const WindowRect &rect) {
            const auto [x, y] = moved(rect.left + rect.width() / 2.0f, rect.top + rect.height() / 2.0f);
            return makeLParam(static_cast<int32_t>(x), static_cast<int32_t>(y));
        };

        dialog.setPicturePlacement(c.moved.scale, c.moved.x, c.moved.y);
        const auto corner = moved(layout.frame.left, layout.frame.top);
        EXPECT_FLOAT_EQ(overlay.getX(), corner.first);
        EXPECT_FLOAT_EQ(overlay.getY(), corner.second);
        EXPECT_FLOAT_EQ(overlay.getScaleX(), c.moved.scale / c.opened.scale);
        EXPECT_FLOAT_EQ(overlay.getScaleY(), c.moved.scale / c.opened.scale);
        const auto fieldFrom = moved(layout.edit.left, layout.edit.top);
        const auto fieldTo = moved(layout.edit.right, layout.edit.bottom);
        ASSERT_FALSE(service.rects.empty());
        const WindowRect field = service.rects.back();
        EXPECT_NEAR(field.left, fieldFrom.first, 0.5);
        EXPECT_NEAR(field.top, fieldFrom.second, 0.5);
        EXPECT_NEAR(field.right, fieldTo.first, 0.5);
        EXPECT_NEAR(field.bottom, fieldTo.second, 0.5);
        // No picture has a scale of 0: such a placement changes nothing.
        dialog.setPicturePlacement(0.0f, 5.0f, 5.0f);
        EXPECT_FLOAT_EQ(overlay.getX(), corner.first);
        // Pressed on Cancel where the picture shows it, released off it: Cancel has the focus.
        post(WM_LBUTTONDOWN, MK_LBUTTON, centreOf(layout.cancel));
        post(WM_LBUTTONUP, 0, makeLParam(0, 0));
        pump();
        EXPECT_EQ(dialog.getFocus(), CDialog::CONTROL_CANCEL);
        EXPECT_TRUE(answers.empty());

        // The picture comes back, and so does the dialog: OK is where it was laid out.
        dialog.setPicturePlacement(c.opened.scale, c.opened.x, c.opened.y);
        EXPECT_EQ(overlay.getX(), layout.frame.left);
        EXPECT_EQ(overlay.getY(), layout.frame.top);
        EXPECT_EQ(overlay.getScaleX(), 1.0f);
        EXPECT_EQ(service.rects.back(), layout.edit);
        setTestTimeMs(2000);
        const LParam ok = makeLParam(layout.ok.left + 3, layout.ok.top + 3);
        post(WM_LBUTTONDOWN, MK_LBUTTON, ok);
        post(WM_LBUTTONUP, 0, ok);
        pump();
        EXPECT_EQ(answers, (std::vector<std::pair<unsigned, std::string>>{{1, ""}}));
    }
}

TEST_F(DialogTest, AnOpenDialogTakesTheTypingInFrontOfAFieldAndAMessageLayer) {
    CTextField field(nullptr);
    ASSERT_FALSE(field.create(0, 0, 100, 20, ""));
    auto layer = std::make_shared<RecordingLayer>();
    CIme ime;
    ASSERT_FALSE(ime.attach(layer, ""));
    ASSERT_FALSE(open("", false, true));
    type("ab");
    pump();
    EXPECT_EQ(dialog.getEditControl().getText(), "ab");
    EXPECT_EQ(field.getText(), "");
    EXPECT_EQ(ime.getText(), "");
    dialog.destroy();
    type("c");
    pump();
    // Closed: the typing is the others' again (whichever takes it first).
    EXPECT_EQ(field.getText() + ime.getText(), "c");
}

TEST_F(DialogTest, AMinimisedOwnerIsRestoredAndAWindowWithoutRoomFails) {
    showWindow(window.getHandle(), SW_MINIMIZE);
    ASSERT_FALSE(open("hi", false, false));
    EXPECT_FALSE(isIconic(window.getHandle()));
    dialog.destroy();
    EXPECT_TRUE(dialog.open(nullptr, "", "", false, false, nullptr, 20, 240, false));
}

} // namespace
} // namespace veltane
