// The engine's own box laid out and painted with the engine's fonts: line breaking (its own
// breaks, Japanese between characters, Latin between words, punctuation kept off a line's
// start), layouts of long and short, Japanese and ASCII texts that keep the text and the
// buttons inside the box and apart, and a text line whose pixels equal the same line drawn
// through the engine's text renderer with the same face and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "display/Canvas.h"
#include "display/Surface.h"
#include "platform/Charset.h"
#include "text/DialogBoxPainter.h"
#include "text/FontRenderer.h"
#include "text/OverlayFont.h"
#include "text/SystemFont.h"
#include "text/Utf8Text.h"

namespace veltane {
namespace {

using platform::DialogBoxContent;
using platform::DialogBoxLayout;
using platform::WindowRect;

const char kJapaneseFace[] = "ＭＳ ゴシック";

// The question a save from elsewhere asks at start-up, as the save code words it.
const std::string kQuestion =
    "セーブデータ saveg.dat は、\nこの環境で作られたものではありません。\n\n"
    "別の環境で作られたセーブデータは、\n"
    "このコンピューターの上でゲームに動作をさせることができます。\n"
    "信頼できる相手から受け取ったものだけを読み込んでください。\n\n"
    "読み込みますか?\n(「いいえ」を選ぶと読み込まず、\nファイルは名前に .foreign を付けて残します。)";

bool overlaps(const WindowRect &a, const WindowRect &b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool inside(const WindowRect &inner, const WindowRect &outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

class DialogBoxPainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (font.open(kJapaneseFace, 16))
            GTEST_SKIP() << "the Japanese face (IPAGothic, fonts-ipafont-gothic) is not installed";
    }
    COverlayFont font;
};

TEST_F(DialogBoxPainterTest, LinesBreakAtTheTextsBreaksBetweenJapaneseCharactersAndBetweenWords) {
    const int full = font.measure("あ");
    ASSERT_EQ(full, 16);
    const struct {
        const char *what;
        std::string text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"its own breaks, blank lines and CR LF",
         "一行目\n\n三行目\r\n四",
         400,
         {"一行目", "", "三行目", "四"}},
        {"Japanese fills each line",
         "あいうえおかきくけこさし",
         5 * full,
         {"あいうえお", "かきくけこ", "さし"}},
        {"a full stop takes the character before it along",
         "あいうえお。かきく",
         5 * full,
         {"あいうえ", "お。かきく"}},
        {"an opening bracket goes with what it opens", "あいうえ「お」", 5 * full, {"あいうえ", "「お」"}},
        {"the long vowel mark stays with what it lengthens",
         "セーブデータ",
         2 * full,
         {"セー", "ブ", "デー", "タ"}},
        {"Latin words stay whole", "aaa bbb ccc", font.measure("aaa bbb"), {"aaa bbb", "ccc"}},
        {"spaces at a break go", "aaa    bbb", font.measure("aaa"), {"aaa", "bbb"}},
        {"a word wider than the line breaks anywhere",
         "abcdefghij",
         font.measure("abcd"),
         {"abcd", "efgh", "ij"}},
        {"a file name among Japanese",
         "ファイル saveg.dat を残します",
         font.measure("saveg.dat を残し"),
         {"ファイル", "saveg.dat を残し", "ます"}},
        {"one character a line at least", "あい", 5, {"あ", "い"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = wrapText(font, c.text, c.width);
        EXPECT_EQ(lines, c.lines);
        // Only a line of one character may be wider.
        for (const std::string &line : lines) {
            if (nextUtf8Boundary(line, 0) < line.size()) {
                EXPECT_LE(font.measure(line), c.width) << line;
            }
        }
    }
}

// Every layout keeps its parts inside the box and apart: the caption bar at the top, the
// text's lines within the text's room, the buttons below the text, side by side.
void expectSoundLayout(const DialogBoxContent &content, const DialogBoxLayout &layout, int32_t maxWidth,
                       int32_t maxHeight) {
    const WindowRect box{0, 0, layout.width, layout.height};
    EXPECT_LE(layout.width, maxWidth);
    EXPECT_LE(layout.height, maxHeight);
    ASSERT_EQ(layout.buttons.size(), content.buttons.size());
    if (content.captionBar) {
        EXPECT_EQ(layout.captionBar.top, 1);
        EXPECT_EQ(layout.captionBar.width(), layout.width - 2);
        EXPECT_GE(layout.text.top, layout.captionBar.bottom);
    } else {
        EXPECT_EQ(layout.captionBar.width(), 0);
    }
    EXPECT_TRUE(inside(layout.text, box));
    // Lines that do not fit even at the smallest size are cut off below the text's room.
    if (layout.textSize > CDialogBoxPainter::kSmallestTextSize) {
        EXPECT_EQ(layout.text.height(), static_cast<int32_t>(layout.lines.size()) * layout.lineHeight);
    } else {
        EXPECT_LE(layout.text.height(), static_cast<int32_t>(layout.lines.size()) * layout.lineHeight);
    }
    EXPECT_GE(layout.lineHeight, layout.textSize);
    COverlayFont sized;
    ASSERT_FALSE(sized.open(kJapaneseFace, layout.textSize));
    for (const std::string &line : layout.lines)
        EXPECT_LE(sized.measure(line), layout.text.width()) << line;
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        const WindowRect &button = layout.buttons[i];
        EXPECT_TRUE(inside(button, WindowRect{1, 1, layout.width - 1, layout.height - 1})) << i;
        EXPECT_GE(button.top, layout.text.bottom) << i;
        EXPECT_GT(button.width(), sized.measure(content.buttons[i])) << i;
        if (i > 0) {
            EXPECT_FALSE(overlaps(button, layout.buttons[i - 1])) << i;
            EXPECT_GT(button.left, layout.buttons[i - 1].left) << i;
        }
    }
}

TEST_F(DialogBoxPainterTest, LayoutsKeepTheTextAndTheButtonsInsideTheBoxAndApart) {
    std::string longJapanese;
    for (int i = 0; i < 8; ++i)
        longJapanese += "別の環境で作られたセーブデータは、このコンピューターの上で動作します。";
    std::string tooLong;
    for (int i = 0; i < 4; ++i)
        tooLong += longJapanese;
    std::string longLatin;
    for (int i = 0; i < 12; ++i)
        longLatin += "The boot script could not be read from the game folder. ";
    const struct {
        const char *what;
        std::string text;
        bool question;
        bool captionBar;
        int32_t maxWidth;
        int32_t maxHeight;
    } cases[] = {
        {"the question over the game", kQuestion, true, true, 640, 480},
        {"the question in a window of its own", kQuestion, true, false, 1200, 900},
        {"a short ASCII message", "Cannot start.", false, false, 640, 480},
        {"a long Japanese paragraph", longJapanese, true, true, 640, 480},
        {"a long ASCII paragraph", longLatin, false, false, 640, 480},
        {"the question over a small game", kQuestion, true, true, 320, 240},
        {"a text too long for a small game, cut off", tooLong, true, true, 320, 240},
    };
    CDialogBoxPainter painter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DialogBoxContent content;
        content.text = c.text;
        content.caption = "セーブデータの確認";
        content.captionBar = c.captionBar;
        content.buttons =
            c.question ? std::vector<std::string>{"はい", "いいえ"} : std::vector<std::string>{"OK"};
        DialogBoxLayout layout;
        ASSERT_FALSE(painter.layOut(content, c.maxWidth, c.maxHeight, layout));
        expectSoundLayout(content, layout, c.maxWidth, c.maxHeight);
        // Nothing of the text is lost to the wrapping but the spaces at its breaks.
        std::string joined, original;
        for (const std::string &line : layout.lines)
            joined += line;
        for (char ch : c.text)
            if (ch != '\n')
                original += ch;
        joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
        original.erase(std::remove(original.begin(), original.end(), ' '), original.end());
        EXPECT_EQ(joined, original);
    }

    // The question fits a usual game window as it is written, at the full size; a small window
    // shrinks the text.
    DialogBoxContent question;
    question.text = kQuestion;
    question.caption = "セーブデータの確認";
    question.captionBar = true;
    question.buttons = {"はい", "いいえ"};
    DialogBoxLayout layout;
    ASSERT_FALSE(painter.layOut(question, 640, 480, layout));
    EXPECT_EQ(layout.textSize, CDialogBoxPainter::kTextSize);
    EXPECT_EQ(layout.lines, splitLines(kQuestion));
    ASSERT_FALSE(painter.layOut(question, 320, 240, layout));
    EXPECT_LT(layout.textSize, CDialogBoxPainter::kTextSize);
    EXPECT_GT(layout.textSize, CDialogBoxPainter::kSmallestTextSize);
    question.text = tooLong;
    ASSERT_FALSE(painter.layOut(question, 320, 240, layout));
    EXPECT_EQ(layout.textSize, CDialogBoxPainter::kSmallestTextSize);
    EXPECT_EQ(layout.height, 240);
    // A one-button message: the button in the middle; the line breaks a text ends with add no
    // lines.
    DialogBoxContent message;
    message.text = "Cannot start.\n\npath: /games/none\n";
    message.buttons = {"OK"};
    ASSERT_FALSE(painter.layOut(message, 640, 480, layout));
    EXPECT_LE(std::abs(layout.buttons[0].left + layout.buttons[0].right - layout.width), 1);
    EXPECT_EQ(layout.lines, (std::vector<std::string>{"Cannot start.", "", "path: /games/none"}));
}

// A room smaller than the box even at the smallest text (a tiny game window): the box drops
// its caption bar and most of its margins and cuts its text, and says so; its buttons stay
// inside the room, apart, where a click reaches them.
TEST_F(DialogBoxPainterTest, ARoomTooSmallForTheBoxKeepsItsButtonsInIt) {
    const struct {
        int32_t width;
        int32_t height;
    } rooms[] = {{200, 120}, {150, 80}, {120, 60}, {100, 40}};
    CDialogBoxPainter painter;
    DialogBoxContent content;
    content.text = kQuestion;
    content.caption = "セーブデータの確認";
    content.captionBar = true;
    content.buttons = {"はい", "いいえ"};
    for (const auto &room : rooms) {
        SCOPED_TRACE(std::to_string(room.width) + "x" + std::to_string(room.height));
        DialogBoxLayout layout;
        ASSERT_FALSE(painter.layOut(content, room.width, room.height, layout));
        EXPECT_TRUE(layout.cut);
        EXPECT_LE(layout.width, room.width);
        EXPECT_LE(layout.height, room.height);
        ASSERT_EQ(layout.buttons.size(), 2u);
        for (const WindowRect &button : layout.buttons) {
            EXPECT_GT(button.width(), 0);
            EXPECT_TRUE(inside(button, WindowRect{0, 0, layout.width, layout.height}));
        }
        EXPECT_FALSE(overlaps(layout.buttons[0], layout.buttons[1]));
        EXPECT_LE(layout.text.bottom, layout.buttons[0].top);
    }
}

// The box's face is the engine's: the Japanese face it finds installed, whatever else is
// installed; without one no box is laid out (and the caller asks through the system's box).
TEST_F(DialogBoxPainterTest, TheFaceIsTheEnginesJapaneseFace) {
    DialogBoxContent content;
    content.text = "セーブデータ";
    content.buttons = {"OK"};
    DialogBoxLayout layout;
    CDialogBoxPainter painter;
    ASSERT_FALSE(painter.layOut(content, 640, 480, layout));
    EXPECT_EQ(layout.face, findJapaneseFamily());
    EXPECT_FALSE(layout.face.empty());
    CDialogBoxPainter faceless{std::string()};
    EXPECT_TRUE(faceless.layOut(content, 640, 480, layout));
}

// A line as the engine's text renderer draws it (the glyph cells of the message layers) in the
// colour onto the background, from the pen at (0, 0): the pixels a box's text line must show.
std::vector<uint32_t> rendererLine(const std::string &face, int32_t size, const std::string &text,
                                   int32_t width, int32_t height, uint32_t colour, uint32_t background) {
    auto systemFont = std::make_shared<CSystemFont>();
    CFontRenderer renderer(FontList{systemFont}, std::make_shared<test::SurfaceRenderer>());
    std::shared_ptr<CSurface> line = makeSurface();
    if (renderer.setFont(platform::utf8ToEngine(face, getCharsetCode()), size, false, false) ||
        line->create(width, height, SURFACE_RGB32, 0))
        return {};
    systemFont->setEncoding(CHARSET_UTF8);
    systemFont->setOwnSpaceWidths(true);
    line->lock();
    CCanvas canvas(*line);
    canvas.fillRect(0, 0, width, height, background);
    float pen = 0;
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t code = decodeUtf8(text, pos);
        CFontRenderer::CCharSurface cell = renderer.renderText(static_cast<int32_t>(code), colour, 0, 0);
        if (cell.surface) {
            const int left = static_cast<int>(cell.rect.getLeft()),
                      top = static_cast<int>(cell.rect.getTop());
            const int w = static_cast<int>(cell.rect.getWidth()), h = static_cast<int>(cell.rect.getHeight());
            std::vector<uint8_t> coverage;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    coverage.push_back(cell.surface->getLine(top + y)[(left + x) * 4 + 3]);
            canvas.blendMask(static_cast<int>(pen + cell.offsetX), static_cast<int>(cell.offsetY),
                             coverage.data(), w, h, w, colour);
        }
        pen += cell.advance;
    }
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = line->getLine(y) + x * 4;
            pixels.push_back(0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    return pixels;
}

// The box's text is the engine's text: the game's default face where it is installed, the
// Japanese face where it is not or where there is none. The caption shows in white in its bar,
// each button's caption in black, and the focused button in the focus colour.
TEST_F(DialogBoxPainterTest, TheTextIsDrawnAsTheEnginesTextRendererDrawsIt) {
    const struct {
        const char *what;
        std::string source;
        std::string face;
    } cases[] = {
        {"no face of the game", "", kJapaneseFace},
        {"the game's installed face", "IPAPGothic", "IPAPGothic"},
        {"a face of the game that is not installed", "存在しない書体", kJapaneseFace},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.face == "IPAPGothic" && !CSystemFont::getInstalledFaces().count("IPAPGothic"))
            continue;
        CDialogBoxPainter painter;
        painter.setFaceSource([&c] { return c.source; });
        DialogBoxContent content;
        content.text = "セーブデータABCxyz";
        content.caption = "確認";
        content.captionBar = true;
        content.buttons = {"はい", "いいえ"};
        DialogBoxLayout layout;
        ASSERT_FALSE(painter.layOut(content, 640, 480, layout));
        ASSERT_EQ(layout.lines, std::vector<std::string>{content.text});
        std::vector<uint32_t> box(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height));
        painter.paint(content, layout, 1, -1, reinterpret_cast<uint8_t *>(box.data()), layout.width * 4);
        auto at = [&](int32_t x, int32_t y) { return box[static_cast<size_t>(y) * layout.width + x]; };
        auto count = [&](const WindowRect &r, uint32_t colour) {
            int n = 0;
            for (int32_t y = r.top; y < r.bottom; ++y)
                for (int32_t x = r.left; x < r.right; ++x)
                    n += (at(x, y) & 0xFFFFFF) == colour;
            return n;
        };
        auto dark = [&](const WindowRect &r) {
            int n = 0;
            for (int32_t y = r.top; y < r.bottom; ++y)
                for (int32_t x = r.left; x < r.right; ++x)
                    n += (at(x, y) & 0xFF) < 0x60 && (at(x, y) >> 8 & 0xFF) < 0x60 &&
                         (at(x, y) >> 16 & 0xFF) < 0x60;
            return n;
        };

        const std::vector<uint32_t> expected =
            rendererLine(c.face, layout.textSize, content.text, layout.text.width(), layout.lineHeight,
                         0x000000, 0xF0F0F0);
        ASSERT_FALSE(expected.empty());
        int differing = 0;
        for (int32_t y = 0; y < layout.lineHeight; ++y)
            for (int32_t x = 0; x < layout.text.width(); ++x)
                differing += at(layout.text.left + x, layout.text.top + y) !=
                             expected[static_cast<size_t>(y) * layout.text.width() + x];
        EXPECT_GT(dark(layout.text), 100) << "the line is drawn";
        EXPECT_EQ(differing, 0);

        EXPECT_GT(count(layout.captionBar, 0xFFFFFF), 20) << "the caption";
        EXPECT_GT(count(layout.captionBar, 0x3A5A80), layout.captionBar.width() * 4) << "the caption bar";
        for (int i = 0; i < 2; ++i) {
            const WindowRect &b = layout.buttons[static_cast<size_t>(i)];
            EXPECT_GT(dark(WindowRect{b.left + 3, b.top + 3, b.right - 3, b.bottom - 3}), 10) << i;
            EXPECT_EQ(count(b, 0x0078D7) > 0, i == 1) << "the focus is on No";
        }
    }
}

} // namespace
} // namespace veltane
