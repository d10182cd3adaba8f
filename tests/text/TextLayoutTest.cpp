// Splitting text into words and breaking lines: word parts, prohibited characters at a
// line's start and end, hanging, carrying, indents, and the results of text that does not fit.
#include <functional>

#include "text/TextLayerTestSupport.h"

namespace veltane {
namespace test {

namespace {

using Set = std::unordered_set<std::string>;

struct LayoutCase {
    const char *name;
    std::function<void(RecordingTextLayer &)> setup;
    std::string text;
    int result; // of addText: the glyph count, -1 or -2
    std::string lines;
};

// n copies of text.
std::string repeated(const std::string &text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

} // namespace

TEST_F(TextLayerTest, WordsAndLineBreaksFollowTheRules) {
    const std::vector<LayoutCase> cases = {
        {"letters, comma and space", [](RecordingTextLayer &l) { l.getProperty().width = 200; },
         "abcde, abcde", 12, "abcde|,| |abcde"},
        {"digits are words of their own", [](RecordingTextLayer &l) { l.getProperty().width = 200; },
         "abc123", 6, "abc|1|2|3"},
        {"digits as word parts",
         [](RecordingTextLayer &l) {
             l.getProperty().width = 200;
             l.setWordParts({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
         },
         "1234漢a56", 8, "1234|漢|a|56"},
        {"three blocks fill the box exactly", nullptr, "あいう", 3, "あ|い|う"},
        {"a line breaks before a word that does not fit", nullptr, "あいうえ", 4, "あ|い|う / え"},
        {"hanging full stop", nullptr, "あいう。", 4, "あ|い|う|。"},
        {"no hanging: the full stop takes the block before it along",
         [](RecordingTextLayer &l) { l.getProperty().hung = false; }, "あいう。", 4, "あ|い / う|。"},
        {"a second full stop pulls the hanging one and the block before it down", nullptr, "あいう。。", 5,
         "あ|い / う|。|。"},
        {"an opening bracket is carried with the word after it", nullptr, "あい「う", 4, "あ|い / 「|う"},
        {"a line of a single opening bracket keeps it",
         [](RecordingTextLayer &l) { l.getProperty().width = 10; }, "「う", 2, "「 / う"},
        {"a line feed breaks the line; the next word is never pulled down", nullptr, "あいう\n。", 4,
         "あ|い|う / 。"},
        {"indent pair: wrapped lines start after the opener until the closer",
         [](RecordingTextLayer &l) {
             l.setIndentRule({{"「", "」"}}, 1, false, false);
         },
         "「あいうえお」か", 8, "「|あ|い / _|う|え / _|お|」 / か"},
        {"an opener past the range opens no indent",
         [](RecordingTextLayer &l) {
             l.setIndentRule({{"「", "」"}}, 1, false, false);
         },
         "あ「いうえ」", 6, "あ|「|い / う|え|」"},
        {"exactly two lines fit; the next word finds the layer full",
         [](RecordingTextLayer &l) { l.getProperty().height = 28; }, "あいうえおかき", -2,
         "あ|い|う / え|お|か / "},
        // Words are cut after 1023 bytes. In a box exactly 1023 letters wide (5 pixels each),
        // an uncut run of 1024 would be refused as too wide.
        {"a run of 1024 letters is two words: 1023 letters, then one on the next line",
         [](RecordingTextLayer &l) { l.getProperty().width = 1023 * 5; }, repeated("a", 1024), 1024,
         repeated("a", 1023) + " / a"},
        {"1024 bytes of word parts are cut after byte 1023",
         [](RecordingTextLayer &l) {
             l.getProperty().width = 100000;
             l.setWordParts({"a"});
         },
         repeated("a", 1024), 1024, repeated("a", 1023) + "|a"},
        {"a multibyte word part that ends at byte 1023 stays in the first word",
         [](RecordingTextLayer &l) {
             l.getProperty().width = 100000;
             l.setWordParts({"0", "漢"});
         },
         repeated("0", 1020) + "漢0", 1022, repeated("0", 1020) + "漢|0"},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto text = std::make_shared<RecordingTextLayer>(fontRenderer, renderer);
        text->getProperty().size = 10;
        text->getProperty().rubySize = 4;
        text->getProperty().width = 30;
        if (c.setup)
            c.setup(*text);
        const char *rest = nullptr;
        EXPECT_EQ(text->addText(c.text.c_str(), &rest), c.result);
        EXPECT_EQ(text->describe(), c.lines);
        if (c.result < 0) {
            EXPECT_STREQ(rest, "き");
        }
    }
}

TEST_F(TextLayerTest, AWordWiderThanTheBoxIsRefusedAndChangesNothing) {
    layer->addText("あ", nullptr);
    EXPECT_EQ(layer->addWord("abcdefg", ""), -1); // 35 pixels in a 30-pixel box
    EXPECT_EQ(layer->getCharCount(), 1);
    EXPECT_EQ(layer->describe(), "あ");
    EXPECT_EQ(layer->getCurrentLineWidth(), 10.0f);
    EXPECT_EQ(layer->addWord("abcdef", ""), 7); // exactly 30 pixels: to the next line
    EXPECT_EQ(layer->describe(), "あ / abcdef");
}

TEST_F(TextLayerTest, ABlockTallerThanTheBoxDoesNotFitAnEmptyPageButFillsAnother) {
    // Breaking the page for such a block could never make room for it.
    property().height = 10; // lines are 14 high
    EXPECT_EQ(layer->addWord("あ", ""), -1);
    EXPECT_EQ(layer->addWord("あ", "るび"), -1);
    EXPECT_EQ(layer->getCharCount(), 0);
    const char *rest = nullptr;
    EXPECT_EQ(layer->addText("あい", &rest), -1);
    EXPECT_STREQ(rest, "あい");

    // An indent block alone leaves the page empty.
    property().height = 20;
    layer->setIndentRule({{"「", "」"}}, 0, false, false);
    EXPECT_EQ(layer->addWord("「", ""), 1);
    layer->clear();
    ASSERT_EQ(layer->describe(), "_");
    property().height = 10;
    EXPECT_EQ(layer->addWord("あ", ""), -1);

    // With text on the page the layer is full.
    property().height = 20;
    layer->popIndent(-1);
    layer->clear();
    EXPECT_EQ(layer->addWord("あ", ""), 1);
    layer->newLine(false);
    EXPECT_EQ(layer->addWord("い", ""), -2);
}

TEST_F(TextLayerTest, NewLineOnAnEmptyLineWithOmitAddsNothing) {
    layer->newLine(true);
    EXPECT_EQ(layer->getLines().size(), 1u);
    layer->addText("あいうえ", nullptr); // the last word wraps onto a continued line
    ASSERT_TRUE(layer->getLines().back()->continued);
    layer->newLine(true); // the line holds text: it ends
    EXPECT_EQ(layer->getLines().size(), 3u);
    layer->newLine(true);
    EXPECT_EQ(layer->getLines().size(), 3u);
    layer->newLine(false);
    EXPECT_EQ(layer->getLines().size(), 4u);
    // An explicit empty line is as high as a full line with the ruby band.
    EXPECT_EQ(layer->getLines()[2]->height, 14.0f);
    EXPECT_EQ(layer->getTextHeight(), 42.0f);
}

TEST_F(TextLayerTest, IndentsSurviveAPageAndPopIndentEndsThem) {
    layer->setIndentRule({{"「", "」"}, {"（", "）"}}, 0, false, true);
    layer->addText("「（あ", nullptr);
    EXPECT_EQ(layer->getIndentDepth(), 2);
    layer->clear();
    EXPECT_EQ(layer->describe(), "_");
    EXPECT_EQ(layer->getLines()[0]->width, 20.0f); // after both openers
    layer->popIndent(1);
    EXPECT_EQ(layer->getIndentDepth(), 1);
    layer->popIndent(-1);
    EXPECT_EQ(layer->getIndentDepth(), 0);
    layer->popIndent(3); // nothing left to close
    EXPECT_EQ(layer->getIndentDepth(), 0);
}

TEST_F(TextLayerTest, FreshLayerMeasuresAndEncodingDefaults) {
    EXPECT_EQ(layer->getTextWidth(), 0.0f);
    EXPECT_EQ(layer->getTextHeight(), 0.0f);
    EXPECT_EQ(layer->getCurrentLineWidth(), 0.0f);
    EXPECT_EQ(layer->getIndentDepth(), 0);
    EXPECT_EQ(layer->getEncoding(), CHARSET_UTF8);
    EXPECT_EQ(property().face, "ＭＳ ゴシック");
    EXPECT_EQ(layer->getHeadProhibit().size(), 26u);
    EXPECT_EQ(layer->getFootProhibit().size(), 10u);

    layer->addText("あいうえ", nullptr);
    EXPECT_EQ(layer->getTextWidth(), 30.0f);
    EXPECT_EQ(layer->getTextHeight(), 28.0f);
    EXPECT_EQ(layer->getCurrentLineWidth(), 10.0f);

    layer->setProhibit({"x"}, {"y"});
    EXPECT_EQ(layer->getHeadProhibit(), Set{"x"});
    layer->setEncoding(CHARSET_EUC_JP);
    EXPECT_EQ(layer->getHeadProhibit(), (Set{"!", "?", "%", ")", "]", "}", ",", ".", ":", ";"}));
    EXPECT_EQ(layer->getFootProhibit(), (Set{"(", "[", "{"}));
    EXPECT_EQ(fontRenderer->getEncoding(), CHARSET_EUC_JP);
    EXPECT_EQ(fontRenderer->getFonts()[0]->getEncoding(), CHARSET_EUC_JP);
    layer->setEncoding(CHARSET_SHIFT_JIS);
    EXPECT_EQ(layer->getHeadProhibit().count(platform::utf8ToEngine("。", CHARSET_SHIFT_JIS)), 1u);
}

TEST_F(TextLayerTest, ALongRunIsCutAtACharacterBoundary) {
    property().width = 100000;
    // 1022 bytes of letters, then a three-byte character: cutting at 1023 bytes would split it.
    std::string run(1022, '0');
    run += "漢0";
    std::unordered_set<std::string> parts{"0", "漢"};
    layer->setWordParts(parts);
    EXPECT_EQ(layer->addText(run.c_str(), nullptr), 1024);
    ASSERT_EQ(layer->getLines()[0]->blocks.size(), 2u);
    EXPECT_EQ(layer->getLines()[0]->blocks[0]->chars.size(), 1022u);
    EXPECT_EQ(layer->textOf(*layer->getLines()[0]->blocks[1]), "漢0");

    // A character cut short by the end of the text is taken as far as it goes.
    layer->clear();
    layer->setWordParts({});
    EXPECT_EQ(layer->addText("a\xE6\xBC", nullptr), 2);
}

} // namespace test
} // namespace veltane
