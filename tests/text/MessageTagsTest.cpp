// Message text in scenarios: printing and page ends, overflow, the font stack, text tweens,
// message-window switching, what an ended page leaves on the screen and the back log the pages
// go into.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "display/Surface.h"
#include "language/VeltaneVariables.h"
#include "save/SaveData.h"
#include "stage/Stage.h"
#include "text/BackLog.h"

namespace veltane {
namespace {

using test::CFixedMessageFonts;
using test::CVeltaneHarness;

// Every test boots a scenario that is only [stop], so nothing advances on its own and each test
// drives the engine by dispatching tags and script blocks by hand.
class MessageTags : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(harness.boot("[stop]\n")); }
    CVeltane &v() { return harness.veltane(); }
    CLinkableTextLayer &text() { return *v().stage->getCurrentMessageLayer(); }
    // The font stack is looked up by the current window's name, so after a chgmsg these helpers
    // see the stack of the window just switched to.
    std::deque<CFontProperty> &stack() { return v().fontStacks[v().currentMessageLayer]; }
    // These are the blocks recorded for the current page of the current window. An [rp] hands them
    // to the back log and empties the list, as the page-end tests check.
    std::vector<CScriptBlock> &records() { return v().saveData->messageRecords[v().currentMessageLayer]; }
    // These are the names of the blocks waiting on the caret, in order. An overflowing print
    // queues its follow-up tags here instead of running them.
    std::vector<std::string> queuedNames() {
        std::vector<std::string> names;
        for (const CScriptBlock &block : v().caret.queue)
            names.push_back(block.name);
        return names;
    }
    // takeLogLines drains everything collected since the last take, so a second logHas only sees
    // lines logged after the first.
    bool logHas(const std::string &part) {
        for (const std::string &line : harness.takeLogLines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Declared before harness, so the fonts are built before it and destroyed after it.
    CFixedMessageFonts fonts;
    CVeltaneHarness harness;
};

// A window two lines of ten ASCII characters high (FixedFont: 10 pixels each at size 20).
const char *const kSmallWindow = "[font size=20 rubysize=0 width=100 height=50]";
// This is 49 characters: ten four-letter words and nine spaces. A window of two lines of ten
// characters takes at most 20 of them.
const std::string kLongText = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj";

// The print is split into the part that fits and the rest. The rest comes back as a queued click
// wait, page end and print, so nothing is lost or repeated.
TEST_F(MessageTags, TextThatDoesNotFitTurnsThePageAfterAClick) {
    harness.dispatchText(kSmallWindow);
    harness.dispatch(CScriptBlock("print", "data", kLongText, 3));
    EXPECT_EQ(v().variables->getString("s.overflowed"), "1");
    // The first two queued blocks are the click wait and the page end. The last one is a print
    // holding the text still to show.
    ASSERT_EQ(queuedNames(), (std::vector<std::string>{"@", "rp", "print"}));
    const std::string rest = v().caret.queue.back().attributes.at("data");
    ASSERT_FALSE(records().empty());
    const std::string shown = records().back().attributes.at("data");
    EXPECT_FALSE(rest.empty());
    EXPECT_FALSE(shown.empty());
    // Joining the shown part and the queued rest gives back the whole text, so the split neither
    // drops nor doubles a character.
    EXPECT_EQ(shown + rest, kLongText);

    // The page ends: the back log holds only the part that was shown.
    v().caret.queue.clear();
    harness.dispatchText("[rp]");
    ASSERT_EQ(v().backLog->getPageCount(), 1);
    const auto &page = v().backLog->getBlockLists().back();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.back().attributes.at("data"), shown);
    // Writing the page to the back log also empties the current page's records.
    EXPECT_TRUE(records().empty());
}

// With overflow=1 nothing is queued. The cut-off text is reported in the log, ending in "jjjj)",
// and only a leading part is recorded.
TEST_F(MessageTags, OverflowOneReportsAndCutsTheTextOff) {
    harness.collectLog(3);
    harness.dispatchText(std::string(kSmallWindow) + "[font overflow=1]");
    harness.dispatch(CScriptBlock("print", "data", kLongText, 3));
    EXPECT_EQ(v().variables->getString("s.overflowed"), "1");
    EXPECT_TRUE(v().caret.queue.empty());
    EXPECT_TRUE(logHas("jjjj)"));
    ASSERT_FALSE(records().empty());
    EXPECT_NE(records().back().attributes.at("data"), kLongText);
    // A find result of 0 means the recorded data is a prefix of the long text.
    EXPECT_EQ(kLongText.find(records().back().attributes.at("data")), 0u);
}

TEST_F(MessageTags, LineBreaksWithAndWithoutOmitBlankLine) {
    const struct {
        const char *scenario;
        int lines;
    } cases[] = {
        {"[print data=ab][rt]cd", 2},
        {"[print data=ab][rt][rt]cd", 3},
        {"[print data=ab][rt][rt omitblankline=1]cd", 2},
        {"[print data=ab][rt][rt omitblankline=0]cd", 3},
    };
    // The layer is cleared before each case, so the line count reflects that case's tags alone.
    for (const auto &c : cases) {
        text().clear();
        harness.dispatchText(c.scenario);
        EXPECT_EQ(text().getLines().size(), static_cast<size_t>(c.lines)) << c.scenario;
    }
}

// The same page is ended twice, first with skipping off and then on. Only the skipping run drops
// the fading lines and finishes the clear tween at once.
TEST_F(MessageTags, PageEndClearsAtOnceOnlyWhileSkipping) {
    harness.dispatchText("[scetween mode=add type=out param=alpha diff=-255 time=500]");
    for (bool skipping : {false, true}) {
        v().commandSkip = skipping;
        harness.dispatchText("[print data=Some]text[rp]");
        // The old page either fades out beneath the new one or is gone.
        EXPECT_EQ(text().getClearingLines().empty(), skipping) << skipping;
        EXPECT_EQ(text().isClearTweenDone(), skipping) << skipping;
        text().clear();
    }
}

TEST_F(MessageTags, LineRulesTakeEffectAndAreKeptForTheNextPage) {
    v().scriptEncoding = 2;
    CSaveData &save = *v().saveData;
    harness.dispatchText("[prohibit head=、 foot=「][indent pair=「」][wordparts parts=ー]");
    // A line rule given during a page waits in the pending maps until the page ends.
    EXPECT_EQ(save.pendingProhibit[""].attributes.at("head"), "、");
    // indent and wordparts share one entry: the later one is kept.
    EXPECT_EQ(save.pendingIndent[""].name, "wordparts");
    EXPECT_EQ(records().size(), 3u);
    // The rules of the page now showing stay untouched until [rp].
    EXPECT_EQ(save.pageProhibit.count(""), 0u);

    // An opening character indents what follows until its partner, or until indentmodify.
    harness.dispatch(CScriptBlock("print", "data", "「あい", 1));
    // The opening 「 without its partner leaves one indent level open.
    EXPECT_EQ(text().getIndentDepth(), 1);
    harness.dispatchText("[indentmodify unindent=1]");
    EXPECT_EQ(text().getIndentDepth(), 0);
    // Here the pair opens and closes inside one print, so the depth returns to 0.
    harness.dispatch(CScriptBlock("print", "data", "「う」", 1));
    EXPECT_EQ(text().getIndentDepth(), 0);

    // The rules given during a page are those the next page begins with.
    harness.dispatchText("[rp]");
    // The page end moves the pending rules into the page rules and empties both pending maps and
    // the records.
    EXPECT_EQ(save.pageProhibit[""].name, "prohibit");
    EXPECT_EQ(save.pageIndent[""].name, "wordparts");
    EXPECT_TRUE(save.pendingProhibit.empty());
    EXPECT_TRUE(save.pendingIndent.empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(MessageTags, FontStack) {
    harness.collectLog(3);
    // The stack starts with a single entry, the default font.
    ASSERT_EQ(stack().size(), 1u);
    const uint32_t defaultSize = v().defaultFont->size;

    harness.dispatchText("[font size=30 overflow=1]");
    ASSERT_EQ(stack().size(), 2u);
    EXPECT_EQ(text().getProperty().size, 30u);
    // A font without overflow keeps the rule in force; stack=0 replaces the top.
    harness.dispatchText("[font size=40 stack=0]");
    // Here stack=0 overwrites the top entry rather than pushing one. The new entry has no overflow
    // attribute, yet it keeps overflow 1 from the entry it replaced.
    ASSERT_EQ(stack().size(), 2u);
    EXPECT_EQ(stack().back().size, 40u);
    EXPECT_EQ(stack().back().overflow, 1);
    // A plain push also carries overflow 1 from the entry below it.
    harness.dispatchText("[font size=50]");
    EXPECT_EQ(stack().size(), 3u);
    EXPECT_EQ(stack().back().overflow, 1);

    // The two pops leave only the base entry, so the layer's size returns to the default.
    harness.dispatchText("[/font][/font]");
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(text().getProperty().size, defaultSize);
    // Nothing left to pop: reported, not recorded.
    const size_t recorded = records().size();
    // A third pop with only the base entry left is refused. It is logged and never recorded.
    harness.dispatchText("[/font]");
    EXPECT_EQ(stack().size(), 1u);
    EXPECT_TRUE(logHas("font"));
    EXPECT_EQ(records().size(), recorded);

    // fontdefault changes only what fontinit returns to.
    harness.dispatchText("[font size=30][fontdefault size=18]");
    // fontdefault leaves the font in use at 30. Only the following fontinit, which cuts the stack
    // back to one entry, brings in 18.
    EXPECT_EQ(text().getProperty().size, 30u);
    harness.dispatchText("[fontinit]");
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(stack().back().size, 18u);
    EXPECT_EQ(text().getProperty().size, 18u);
}

TEST_F(MessageTags, TextTweenEntries) {
    const struct {
        const char *scenario;
        // Each case returns the list its tag should reach. Window lists sit in per-window maps,
        // while back-log lists come from selectSceTween.
        std::vector<CTextLayer::CTweenInfo> *(*list)(CVeltane &);
        int32_t param;
        bool entire;
        int32_t ease;
        float diff;
        int32_t time;
        bool out;
    } cases[] = {
        {"[scetween mode=add type=in param=alpha diff=255 time=100 ease=easein_quad]",
         [](CVeltane &v) { return &v.textTweensIn[""]; }, 2, false, 1, 1.0f, 100, false},
        {"[scetween mode=add type=out param=entirexscale diff=50 msec=200 ease=easeinout_bounce]",
         [](CVeltane &v) { return &v.textTweensOut[""]; }, 3, true, 30, 0.5f, 200, true},
        {"[scetween mode=add type=show param=top diff=-8 time=1 ease=none]",
         [](CVeltane &v) { return &v.textTweensShow[""]; }, 1, false, 0, -8.0f, 1, false},
        {"[scetween mode=add type=hide param=rotate diff=90 ease=wobbly]",
         [](CVeltane &v) { return &v.textTweensHide[""]; }, 5, false, 31, 90.0f, 0, true},
        {"[scetween mode=add type=backlog_up_in param=left diff=3]",
         [](CVeltane &v) { return &v.backLog->selectSceTween(true, false); }, 0, false, 31, 3.0f, 0, false},
        {"[scetween mode=add type=backlog_down_out param=entireyscale diff=200]",
         [](CVeltane &v) { return &v.backLog->selectSceTween(false, true); }, 4, true, 31, 2.0f, 0, true},
    };
    // The diff values show the scaling: alpha 255 becomes 1.0 and the scale params 50 and 200
    // become 0.5 and 2.0, while top -8 and rotate 90 pass through unchanged. The name wobbly and a
    // missing ease both give 31, msec sets time like time does, and a missing time gives 0.
    for (const auto &c : cases) {
        harness.dispatchText(c.scenario);
        std::vector<CTextLayer::CTweenInfo> &list = *c.list(v());
        ASSERT_EQ(list.size(), 1u) << c.scenario;
        EXPECT_EQ(list[0].param, c.param) << c.scenario;
        EXPECT_EQ(list[0].entire, c.entire) << c.scenario;
        EXPECT_EQ(list[0].ease, c.ease) << c.scenario;
        EXPECT_FLOAT_EQ(list[0].diff, c.diff) << c.scenario;
        EXPECT_EQ(list[0].time, c.time) << c.scenario;
        EXPECT_EQ(list[0].out, c.out) << c.scenario;
    }
    // init empties a list; an unknown type or mode touches none.
    harness.dispatchText("[scetween mode=add type=elsewhere param=left][scetween mode=clear type=in]");
    EXPECT_EQ(v().textTweensIn[""].size(), 1u);
    // mode=init empties a window list and a back-log list alike.
    harness.dispatchText("[scetween mode=init type=in][scetween mode=init type=backlog_up_in]");
    EXPECT_TRUE(v().textTweensIn[""].empty());
    EXPECT_TRUE(v().backLog->selectSceTween(true, false).empty());
}

TEST_F(MessageTags, MessageWindowSwitching) {
    harness.collectLog(3);
    harness.dispatchText("[fontdefault size=33][chgmsg id=first]");
    EXPECT_EQ(v().currentMessageLayer, "first");
    // Switching pushes the window left behind, here the default one, onto messageLayerStack.
    EXPECT_EQ(v().messageLayerStack, (std::deque<std::string>{""}));
    EXPECT_EQ(v().variables->getString("s.current_message_layer"), "first");
    // First use: the window starts with the default font.
    ASSERT_EQ(stack().size(), 1u);
    EXPECT_EQ(text().getProperty().size, 33u);
    // The window's starting font stack is also kept for the page in the save data.
    EXPECT_EQ(v().saveData->pageFontStacks["first"].size(), 1u);

    harness.dispatchText("[chgmsg id=second stack=0]");
    EXPECT_EQ(v().currentMessageLayer, "second");
    // With stack=0 nothing is pushed, so a single [/chgmsg] returns straight to the default
    // window.
    EXPECT_EQ(v().messageLayerStack.size(), 1u);
    harness.dispatchText("[/chgmsg]");
    EXPECT_EQ(v().currentMessageLayer, "");
    EXPECT_TRUE(v().messageLayerStack.empty());
    // Earlier log lines are dropped, so logHas only sees what the stray [/chgmsg] produces.
    harness.takeLogLines();
    harness.dispatchText("[/chgmsg]");
    EXPECT_EQ(v().currentMessageLayer, "");
    EXPECT_TRUE(logHas("chgmsg"));
}

// A window's text over the bare screen (no background, only a frame elsewhere) is gone from
// the screen once its page ends, in a window drawn over the layers and in one among them.
TEST_F(MessageTags, AnEndedPageLeavesNothingOnTheScreen) {
    struct Area {
        int x, y, w, h;
    };
    // Whether any pixel of the area in the frame drawn now is not black.
    auto drawsIn = [this](const Area &a) {
        v().stage->render();
        auto shot = makeSurface();
        v().stage->getRenderer()->captureScreen(shot);
        for (int y = a.y; y < a.y + a.h; ++y)
            for (int x = a.x; x < a.x + a.w; ++x)
                if ((shot->getPixel(TPoint<int>(x, y)) & 0xFFFFFFu) != 0)
                    return true;
        return false;
    };
    // The two areas are the rectangles given to each window's font below. The frame at top=400,
    // 100 high, covers rows 400 to 499, clear of both.
    const Area name{10, 10, 120, 30}, story{10, 60, 300, 30};
    harness.dispatchText("[lyc id=frame width=300 height=100 color=C0101830][lyprop id=frame left=0 top=400]"
                         "[chgmsg id=name][font left=10 top=10 width=120 height=30 size=20]Hana[/chgmsg]"
                         "[chgmsg id=story layered=1][font left=10 top=60 width=300 height=30 size=20]"
                         "The words.[/chgmsg][flip]");
    harness.runFrame();
    EXPECT_TRUE(drawsIn(name));
    EXPECT_TRUE(drawsIn(story));
    // The name page is ended with backlog=0 and the story page with a plain [rp]. Both must vanish
    // from the screen.
    harness.dispatchText("[chgmsg id=name][rp backlog=0][/chgmsg][chgmsg id=story][rp][/chgmsg]");
    harness.runFrame();
    EXPECT_FALSE(drawsIn(name));
    EXPECT_FALSE(drawsIn(story));
}

// 102 pages numbered 0 to 101 are written and only the newest 101 are kept. Page 0 is dropped, so
// the oldest left is "page 1".
TEST_F(MessageTags, BackLogKeepsHundredAndOnePages) {
    for (int i = 0; i < 102; ++i)
        harness.dispatch(CScriptBlock("print", "data", "page " + std::to_string(i), i)),
            harness.dispatchText("[rp]");
    CBackLog &backLog = *v().backLog;
    ASSERT_EQ(backLog.getPageCount(), 101);
    // The block lists and the font stacks are trimmed together with the page count.
    EXPECT_EQ(backLog.getBlockLists().size(), 101u);
    EXPECT_EQ(backLog.getFontStacks().size(), 101u);
    EXPECT_EQ(backLog.getBlockLists().front().back().attributes.at("data"), "page 1");
    EXPECT_EQ(backLog.getBlockLists().back().back().attributes.at("data"), "page 101");
}

TEST_F(MessageTags, WhatPagesTheBackLogWrites) {
    // writebacklog turns writing off; rp backlog=1 writes anyway, backlog=0 never.
    harness.dispatchText("[writebacklog mode=0]one[rp]two[rp backlog=1]");
    ASSERT_EQ(v().backLog->getPageCount(), 1);
    EXPECT_EQ(v().backLog->getBlockLists()[0].back().attributes.at("data"), "two");
    // With writing back on, "three" is still kept out by backlog=0. The next [rp] ends an empty
    // page, and the count stays at 1.
    harness.dispatchText("[writebacklog mode=1]three[rp backlog=0][rp]");
    EXPECT_EQ(v().backLog->getPageCount(), 1);

    // With fonts included the page keeps its font tags and the fonts it began with.
    harness.dispatchText("[font size=30]big[/font][rp]");
    ASSERT_EQ(v().backLog->getPageCount(), 2);
    // The three blocks are font, print and /font.
    EXPECT_EQ(v().backLog->getBlockLists()[1].size(), 3u);
    EXPECT_FALSE(v().backLog->getFontStacks()[1].empty());
    harness.dispatchText("[backlog includefont=0][font size=30]big[/font][rp]");
    ASSERT_EQ(v().backLog->getPageCount(), 3);
    // With includefont=0 only the print is written, and no starting fonts are kept.
    ASSERT_EQ(v().backLog->getBlockLists()[2].size(), 1u);
    EXPECT_EQ(v().backLog->getBlockLists()[2][0].name, "print");
    EXPECT_TRUE(v().backLog->getFontStacks()[2].empty());
}

TEST_F(MessageTags, BackLogSurvivesASaveRoundTrip) {
    harness.dispatchText("[font size=30]first[/font][rp][scetween mode=add type=backlog_down_in param=alpha "
                         "diff=255 time=40][scetween mode=add type=backlog_up_out param=top diff=9]");
    v().variables->setString("s.backlog.annotation", "chapter 2");
    harness.dispatchText("[print data=second][rt]line[rp]");
    CBackLog &original = *v().backLog;
    ASSERT_EQ(original.getPageCount(), 2);

    // As in a save file, the back log is one field among others.
    CSerializer writer;
    // The extra int sits in front of the back log under another number. The read below finds the
    // back log by the same 1 the write used.
    writer.writeInt32(7, 2);
    writer.writeObject(original, 1);
    std::shared_ptr<CMemory> bytes = writer.finish();
    // The data is read into a fresh back log, so every check compares two separate objects.
    std::shared_ptr<CBackLog> copy = v().makeBackLog();
    CSerializer reader;
    reader.load(bytes);
    reader.readObject(*copy, 1);

    ASSERT_EQ(copy->getPageCount(), 2);
    ASSERT_EQ(copy->getBlockLists().size(), 2u);
    ASSERT_EQ(copy->getFontStacks().size(), 2u);
    for (size_t page = 0; page < 2; ++page) {
        const auto &a = original.getBlockLists()[page];
        const auto &b = copy->getBlockLists()[page];
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i].toCommaText(0), b[i].toCommaText(0));
        ASSERT_EQ(original.getFontStacks()[page].size(), copy->getFontStacks()[page].size());
        for (size_t i = 0; i < original.getFontStacks()[page].size(); ++i)
            EXPECT_EQ(original.getFontStacks()[page][i].toText(), copy->getFontStacks()[page][i].toText());
        EXPECT_EQ(original.getPageAnnotation(static_cast<int32_t>(page)),
                  copy->getPageAnnotation(static_cast<int32_t>(page)));
        // The page boxes carry over as well as the text.
        EXPECT_EQ(original.getPages()[page].box.maxX, copy->getPages()[page].box.maxX);
        EXPECT_EQ(original.getPages()[page].box.maxY, copy->getPages()[page].box.maxY);
    }
    EXPECT_EQ(copy->getPageAnnotation(1), "chapter 2");
    // As in the tween-entry test, (true,false) is the up-in list and (false,true) the down-out
    // list. So (false,false) holds backlog_down_in, with alpha 255 stored as 1.0, and (true,true)
    // holds backlog_up_out, with top stored as param 1. Up-in was never added and stays empty.
    ASSERT_EQ(copy->selectSceTween(false, false).size(), 1u);
    EXPECT_EQ(copy->selectSceTween(false, false)[0].time, 40);
    EXPECT_FLOAT_EQ(copy->selectSceTween(false, false)[0].diff, 1.0f);
    ASSERT_EQ(copy->selectSceTween(true, true).size(), 1u);
    EXPECT_EQ(copy->selectSceTween(true, true)[0].param, 1);
    EXPECT_TRUE(copy->selectSceTween(true, false).empty());
}

TEST_F(MessageTags, MessageAndBackLogQueries) {
    // The first [rp] ends an empty page. The page with the font tags is then the only one written,
    // and "now" with its [rt] stays on the current page.
    harness.dispatchText("[rp][font size=30]big[/font][rp]now[rt]");
    harness.dispatchText("[var name=m system=get_message_tags id=\"\" allfont=1]"
                         "[var name=b system=get_backlog_tags page=0 allfont=1]"
                         "[var name=n system=get_backlog_size]"
                         "[var name=x system=get_backlog_tags page=1]");
    // The back log has one page, so page 0 is the only valid index.
    EXPECT_EQ(harness.getString("n"), "1");
    // The page: the font it began with (the empty first page ended at the first rp), then
    // font, print, /font.
    EXPECT_EQ(harness.getString("b.size"), "4");
    EXPECT_NE(harness.getString("b.2").find("big"), std::string::npos);
    // The current page: its starting font (allfont), then print and rt.
    EXPECT_EQ(harness.getString("m.size"), "3");
    EXPECT_NE(harness.getString("m.1").find("now"), std::string::npos);
    // Page 1 names no page, so nothing is set and x.size reads empty.
    EXPECT_EQ(harness.getString("x.size"), "");
}

} // namespace
} // namespace veltane
