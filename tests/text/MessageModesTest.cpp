// Message tags that steer the flow around the text: waits (for time, input and sound
// effects), links and ruby in scenarios, the mode tags, and the back log's two displays.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/SoundFixtures.h"
#include "common/VeltaneHarness.h"
#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "media/SoundManager.h"
#include "save/SaveData.h"
#include "stage/Stage.h"
#include "text/BackLog.h"

namespace veltane {
namespace {

using test::CFixedMessageFonts;
using test::CVeltaneHarness;

class MessageModes : public testing::Test {
protected:
    MessageModes() {
        // 50 ms of a quiet tone.
        harness.writeFile(
            "se.wav",
            test::makeWave(test::pcmBytes(test::sineFrames(2205, 2, 44100, 880.0, 0.2)), 2, 44100, 16));
    }
    void start(const std::string &scenario) {
        ASSERT_FALSE(harness.boot(scenario));
        harness.runFrame();
    }
    CVeltane &v() { return harness.veltane(); }
    CLinkableTextLayer &text() { return *v().stage->getCurrentMessageLayer(); }
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            harness.audio().advance(16);
            harness.runFrame();
        }
    }
    bool ran(const std::string &tag) {
        auto &tags = harness.lua().filteredTags;
        const bool found = std::find(tags.begin(), tags.end(), tag) != tags.end();
        tags.clear();
        return found;
    }
    // Frames until the tag after the wait runs (at most limit); -1 when it never does.
    int framesUntil(const std::string &tag, int limit) {
        for (int i = 1; i <= limit; ++i) {
            frames(1);
            if (ran(tag))
                return i;
        }
        return -1;
    }

    CFixedMessageFonts fonts;
    CVeltaneHarness harness;
};

TEST_F(MessageModes, Waits) {
    const struct {
        const char *wait;
        int32_t status; // while waiting (STATUS_RUN: no wait at all)
        int minFrames;  // the wait lasts at least this many frames
        int maxFrames;  // and ends within this many
    } cases[] = {
        {"[wait time=160]", CVeltane::STATUS_WAIT, 9, 11},
        {"[wait time=160 input=1]", CVeltane::STATUS_CLICK_WAIT, 9, 11},
        // scenario=1: until the reveal of the text printed since the last wait has ended.
        {"[scetween mode=init type=in][scetween mode=add type=in param=alpha diff=255 time=160]"
         "[print data=abc][wait scenario=1]",
         CVeltane::STATUS_WAIT, 9, 12},
        // scenario=2: until the page just cleared (once shown) has faded out.
        {"[scetween mode=init type=in][scetween mode=init type=out]"
         "[scetween mode=add type=out param=alpha diff=-255 time=160][print data=abc][wait time=0][rp]"
         "[wait scenario=2]",
         CVeltane::STATUS_WAIT, 9, 12},
        // Nothing to reveal or to fade: the waits end at once.
        {"[scetween mode=init type=in][wait scenario=1]", CVeltane::STATUS_WAIT, 0, 1},
        {"[scetween mode=init type=out][wait scenario=2]", CVeltane::STATUS_WAIT, 0, 1},
        // Skipping from here on.
        {"[skip unread=1][exec command=skip mode=1][wait time=5000 input=2]", CVeltane::STATUS_RUN, 0, 1},
        // An effect played once: until it has ended.
        {"[seplay id=a file=se.wav buffer=20][wait se=a]", CVeltane::STATUS_WAIT, 2, 12},
        // A looping one: only with a time, counted from its start.
        {"[seplay id=r file=se.wav loop=1][wait se=r time=320]", CVeltane::STATUS_WAIT, 18, 22},
        // A channel that never played: no wait.
        {"[wait se=none]", CVeltane::STATUS_RUN, 0, 1},
    };
    int scripts = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wait);
        // trophy marks the frame the wait begins in, vibrate the one it ends in. Each case boots
        // a script of its own (loaded scripts are kept by name).
        ASSERT_FALSE(harness.boot(std::string("[trophy]\n") + c.wait + "\n[vibrate]\n[stop]\n",
                                  "case" + std::to_string(++scripts) + ".iet"));
        harness.lua().filteredTags.clear();
        ASSERT_GT(framesUntil("trophy", 5), 0);
        if (c.status == CVeltane::STATUS_RUN) {
            EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
            continue;
        }
        EXPECT_EQ(harness.status(), c.status);
        const int took = framesUntil("vibrate", 40);
        EXPECT_GE(took, c.minFrames);
        EXPECT_LE(took, c.maxFrames);
    }
}

TEST_F(MessageModes, LinksAndRubyInScenarios) {
    start("[stop]\n*there\n[trophy]\n[stop]\n");
    harness.dispatchText("[print data=Go][link label=there]this way[/link][ruby text=ab]XYZ[/ruby]");
    EXPECT_FALSE(v().rubyOpen);
    const auto &records = v().saveData->messageRecords[""];
    std::vector<std::string> names;
    for (const CScriptBlock &block : records)
        names.push_back(block.name);
    EXPECT_EQ(names, (std::vector<std::string>{"print", "link", "print", "/link", "ruby", "print", "/ruby"}));
    // The link remembers the script it was made in.
    EXPECT_EQ(records[1].attributes.at("file"), "main.iet");

    ASSERT_EQ(text().getLines().size(), 1u);
    ASSERT_EQ(text().getLinks().size(), 1u);
    EXPECT_FALSE(text().getLinks()[0]->chars.empty());
    text().getLinks()[0]->onClick();
    frames(1);
    EXPECT_TRUE(ran("trophy"));

    // A stray /ruby is reported and changes nothing.
    harness.collectLog(3);
    harness.dispatchText("[/ruby]");
    EXPECT_FALSE(v().rubyOpen);
    EXPECT_FALSE(harness.takeLogLines().empty());
}

TEST_F(MessageModes, OnlyAnAbsentTypeZeroOrOneOpensALink) {
    start("[stop]\n");
    const struct {
        const char *tag;
        bool opens;
    } cases[] = {
        {"[link label=there]", true},
        {"[link type=0 label=there]", true},
        {"[link type=1 color=ff0000]", true},
        {"[link type=\"\"]", false},
        {"[link type=2]", false},
    };
    for (const auto &c : cases) {
        const size_t before = text().getLinks().size();
        harness.dispatchText(std::string(c.tag) + "go[/link]");
        ASSERT_EQ(text().getLinks().size(), before + (c.opens ? 1 : 0)) << c.tag;
        if (c.opens) {
            EXPECT_EQ(text().getLinks().back()->chars.size(), 2u) << c.tag;
        }
    }
    // The empty type reached the tag as a value of its own, not as a missing attribute.
    const auto &records = v().saveData->messageRecords[""];
    const auto empty = std::find_if(records.begin(), records.end(), [](const CScriptBlock &block) {
        auto type = block.attributes.find("type");
        return block.name == "link" && type != block.attributes.end() && type->second.empty();
    });
    EXPECT_NE(empty, records.end());
}

TEST_F(MessageModes, LinkSwitches) {
    start("[stop]\n");
    test::CFakeTextLayer &fake = harness.installTextLayer();
    const struct {
        const char *tag;
        bool enabled;
    } cases[] = {
        {"[linkdisable]", false}, {"[linkenable]", true}, {"[linkdisable]", false}, {"[linkreset]", true}};
    for (const auto &c : cases) {
        harness.dispatchText(c.tag);
        EXPECT_EQ(fake.areLinksEnabled(), c.enabled) << c.tag;
    }
}

TEST_F(MessageModes, ModeTags) {
    start("[stop]\n");
    const struct {
        const char *scenario;
        bool (*check)(CVeltane &);
    } cases[] = {
        {"[automode allow=1 layer=ui.auto stopbyclick=0 syncse=voice,rain]",
         [](CVeltane &v) {
             return v.autoModeAllowed && v.autoModeIndicators[""].enabled &&
                    v.autoModeIndicators[""].name == "ui.auto" && v.autoModeStopByClick == 0 &&
                    v.autoModeStopByStop == 1 &&
                    v.autoModeSyncSounds == std::vector<std::string>{"voice", "rain"};
         }},
        {"[automode]", [](CVeltane &v) { return v.autoModeAllowed && !v.autoModeIndicators[""].enabled; }},
        {"[exec command=automode][automode allow=0]",
         [](CVeltane &v) { return !v.autoModeAllowed && !v.autoMode; }},
        {"[exec command=automode]", [](CVeltane &v) { return v.autoMode; }},
        {"[exec command=automode mode=0]", [](CVeltane &v) { return !v.autoMode; }},
        {"[skip allow=1 unread=1]", [](CVeltane &v) { return v.skipAllowed && v.skipUnread; }},
        {"[exec command=skip]", [](CVeltane &v) { return v.commandSkip; }},
        {"[exec command=skip]", [](CVeltane &v) { return !v.commandSkip; }},
        {"[exec command=skip mode=1][skip allow=0]",
         [](CVeltane &v) { return !v.skipAllowed && !v.commandSkip; }},
        {"[alreadyread mode=0]", [](CVeltane &v) { return !v.readTrackingEnabled; }},
        {"[alreadyread]", [](CVeltane &v) { return v.readTrackingEnabled; }},
        {"[hide allow=1 window=ui.frame,ui.name]",
         [](CVeltane &v) {
             return v.hideAllowed && v.hideLayers == std::set<std::string>{"ui.frame", "ui.name"};
         }},
        {"[hide allow=0]", [](CVeltane &v) { return !v.hideAllowed && v.hideLayers.size() == 2; }},
        {"[backlog layer=ui.log hide=ui.frame includefont=0 messagelayer=history]",
         [](CVeltane &v) {
             return v.backLogAllowed && !v.backLogIncludeFont && v.backLogMessageLayer == "history" &&
                    v.backLogLayers[""].enabled && v.backLogLayers[""].name == "ui.log" &&
                    v.backLogHideLayers == std::set<std::string>{"ui.frame"} &&
                    v.stage->getMessageLayers().count("history") == 1 && v.currentMessageLayer.empty();
         }},
        {"[writebacklog]", [](CVeltane &v) { return !v.backLogWrite; }},
        {"[backloglayer write=1 includefont=]",
         [](CVeltane &v) { return v.backLogWrite && !v.backLogIncludeFont; }},
        {"[exec command=backlog]",
         [](CVeltane &v) { return v.backLogRequested == 1 && v.caret.status == CVeltane::STATUS_WAIT; }},
        {"[exec command=hide]", [](CVeltane &v) { return v.hideRequested == 1; }},
        {"[exec command=rclick]", [](CVeltane &v) { return v.rightClickRequested == 1; }},
    };
    for (const auto &c : cases) {
        harness.dispatchText(c.scenario);
        EXPECT_TRUE(c.check(v())) << c.scenario;
    }
}

TEST_F(MessageModes, ClickWaitGlyphs) {
    constexpr int KEY_LEFT_BUTTON = 1;
    start("[lyc id=line file=none width=8 height=8 color=ffffff]\n"
          "[lyc id=page file=none width=8 height=8 color=ff0000]\n[flip]\n"
          "[glyph layer=line rplayer=page]\n"
          "[print data=Hello]\n[@]\n[@]\n[rp]\n"
          "[glyph layer=line homing=1 left=3 top=2]\n[print data=again]\n[@]\n[trophy]\n[stop]\n");
    const std::shared_ptr<CVeltaneLayer> &root = v().stage->getRootLayer();
    auto line = root->findChild("line");
    auto page = root->findChild("page");
    ASSERT_TRUE(line && page);
    const auto shown = [&](int settle) {
        for (int i = 0; i < settle; ++i)
            frames(1);
        return v().shownGlyphLayer;
    };

    // A line glyph, then the page glyph before the page ends; each goes with the click.
    EXPECT_EQ(shown(2), "line");
    EXPECT_TRUE(line->isVisible());
    EXPECT_FALSE(page->isVisible());
    harness.press(KEY_LEFT_BUTTON);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(shown(2), "page");
    EXPECT_TRUE(page->isVisible());
    harness.press(KEY_LEFT_BUTTON);
    EXPECT_FALSE(page->isVisible());

    // A homing glyph rides after the text at its offset, and goes back under the root after.
    EXPECT_EQ(shown(2), "line");
    EXPECT_EQ(root->findChild("line"), nullptr);
    ASSERT_EQ(v().glyphHolder->getForeChildren().count(""), 1u);
    EXPECT_EQ(v().glyphHolder->getForeChildren().at("")->getX(), 3);
    EXPECT_EQ(v().glyphHolder->getForeChildren().at("")->getY(), 2);
    harness.press(KEY_LEFT_BUTTON);
    frames(1);
    EXPECT_TRUE(ran("trophy"));
    EXPECT_EQ(v().shownGlyphLayer, "");
    EXPECT_EQ(root->findChild("line"), line);
    EXPECT_TRUE(v().glyphHolder->getForeChildren().empty());
}

TEST_F(MessageModes, AnOverflowingPageWaitsWithThePageGlyphAfterItsLastGlyph) {
    constexpr int KEY_LEFT_BUTTON = 1;
    // A window two lines of ten characters high: the text breaks its page at "eeee".
    start("[lyc id=line file=none width=8 height=8 color=ffffff]\n"
          "[lyc id=page file=none width=8 height=8 color=ff0000]\n[flip]\n"
          "[font size=20 rubysize=0 width=100 height=50]\n"
          "[glyph layer=line rplayer=page homing=1]\n"
          "[print data=\"aaaa bbbb cccc dddd eeee ffff\"]\n[trophy]\n[stop]\n");
    frames(2);
    ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    // The page glyph, since the page ends after the click, though the script's next tag is not
    // the page end.
    EXPECT_EQ(v().shownGlyphLayer, "page");
    const std::shared_ptr<CVeltaneLayer> &root = v().stage->getRootLayer();
    EXPECT_EQ(root->findChild("page"), nullptr);
    ASSERT_EQ(v().glyphHolder->getForeChildren().count(""), 1u);
    EXPECT_TRUE(v().glyphHolder->getForeChildren().at("")->isVisible());

    // The overflow left an empty line at the bottom; the glyph rides after "dddd ".
    const auto &lines = text().getLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2]->blocks.empty());
    std::vector<std::pair<size_t, size_t>> carriers;
    for (size_t l = 0; l < lines.size(); ++l)
        for (size_t b = 0; b < lines[l]->blocks.size(); ++b)
            if (lines[l]->blocks[b]->glyph == v().glyphHolder)
                carriers.emplace_back(l, b);
    ASSERT_EQ(carriers, (std::vector<std::pair<size_t, size_t>>{{1, lines[1]->blocks.size() - 1}}));
    EXPECT_EQ(v().glyphHolder->getX(), lines[1]->blocks.back()->width);

    // The click turns the page and the rest of the text follows; the glyph goes home.
    harness.lua().filteredTags.clear();
    harness.press(KEY_LEFT_BUTTON);
    frames(1);
    EXPECT_TRUE(ran("trophy"));
    EXPECT_EQ(v().shownGlyphLayer, "");
    EXPECT_NE(root->findChild("page"), nullptr);
    EXPECT_EQ(text().getLines()[0]->blocks.size(), 3u); // "eeee", " ", "ffff"
}

class BackLogDisplay : public MessageModes {
protected:
    void SetUp() override {
        start("[stop]\n");
        // Pages of one, two and three lines, the second with a note.
        harness.dispatchText("[print data=one][rp]");
        v().variables->setString("s.backlog.annotation", "note");
        harness.dispatchText("[print data=two][rt]lines[rp]");
        v().variables->setString("s.backlog.annotation", "");
        harness.dispatchText("[print data=three][rt]more[rt]lines[rp]");
        ASSERT_EQ(v().backLog->getPageCount(), 3);
    }
    int32_t number(const std::string &name) { return v().variables->getInt(name); }
    void update() {
        CMatrix2D world;
        v().backLog->update(world, 1.0f);
    }
};

TEST_F(BackLogDisplay, LayerModeLaysPagesOutAndScrolls) {
    harness.dispatchText(
        "[backloglayer id=log set_margin_top=10 set_margin_middle=4 set_margin_bottom=6 bind=1]");
    // The layer joins the stage's next picture, as scenario layers do.
    ASSERT_TRUE(v().stage->getRootLayer()->getBackChildren().count("log"));
    update();
    harness.dispatchText("[backloglayer get_page_size=n get_displayed_page_min=lo get_displayed_page_max=hi "
                         "get_scroll_max=max]");
    EXPECT_EQ(number("n"), 3);
    CBackLog &backLog = *v().backLog;
    // Each page starts below the one before it and the margin between.
    EXPECT_EQ(backLog.getPageOffset(0), 10);
    for (int32_t page : {1, 2})
        EXPECT_FLOAT_EQ(backLog.getPageOffset(page),
                        backLog.getPageOffset(page - 1) + backLog.getPages()[page - 1].box.height() + 4);
    EXPECT_GT(backLog.getPages()[2].box.height(), backLog.getPages()[0].box.height());
    harness.dispatchText("[backloglayer page=1 get_page_annotation=a1 get_page_offset=o1]"
                         "[backloglayer page=3 get_page_annotation=a3 get_page_offset=o3]");
    EXPECT_EQ(harness.getString("a1"), "note");
    EXPECT_EQ(number("o1"), static_cast<int32_t>(backLog.getPageOffset(1)));
    // page = count names no page: nothing is set.
    EXPECT_EQ(harness.getString("a3"), "");
    EXPECT_EQ(harness.getString("o3"), "");
    // Everything fits the screen: every page shows and nothing scrolls.
    EXPECT_EQ(number("lo"), 0);
    EXPECT_EQ(number("hi"), 2);
    EXPECT_GT(number("max"), 0);
    backLog.setY(-50);
    EXPECT_EQ(backLog.getY(), 0);

    // Unbinding takes the layer away and forgets the layout.
    harness.dispatchText("[backloglayer bind=0 get_displayed_page_min=lo]");
    EXPECT_FALSE(v().stage->getRootLayer()->getBackChildren().count("log"));
    EXPECT_EQ(number("lo"), -1);
}

TEST_F(BackLogDisplay, LayerModeScrollsWhenThePagesAreTallerThanTheScreen) {
    for (int i = 0; i < 40; ++i)
        harness.dispatchText("[print data=page][rt]two[rt]three[rt]four[rp]");
    harness.dispatchText("[backloglayer bind=1 id=log]");
    update();
    CBackLog &backLog = *v().backLog;
    ASSERT_LT(backLog.getScrollMax(), 0);
    // The newest page is at the bottom of the screen, and the oldest are not drawn.
    EXPECT_EQ(backLog.getY(), backLog.getScrollMax());
    EXPECT_EQ(backLog.getDisplayedPageMax(), backLog.getPageCount() - 1);
    EXPECT_GT(backLog.getDisplayedPageMin(), 0);
    // Scrolling stays between the lowest position and 0; the view follows.
    backLog.setY(backLog.getScrollMax() - 100);
    EXPECT_EQ(backLog.getY(), backLog.getScrollMax());
    backLog.setY(100);
    EXPECT_EQ(backLog.getY(), 0);
    update();
    EXPECT_EQ(backLog.getDisplayedPageMin(), 0);
    EXPECT_LT(backLog.getDisplayedPageMax(), backLog.getPageCount() - 1);
}

TEST_F(BackLogDisplay, MessageLayerModePagesFromTheNewest) {
    CBackLog &backLog = *v().backLog;
    auto layer = v().stage->getMessageLayers()["backlog"].layer;
    ASSERT_TRUE(layer);
    backLog.bindMessageLayer(layer);
    EXPECT_EQ(backLog.getDisplayedPageMin(), 2);
    // Older to page 0, which stays; newer back to the newest, and one step more ends it.
    EXPECT_FALSE(backLog.stepBoundPage(true, false));
    EXPECT_FALSE(backLog.stepBoundPage(true, false));
    EXPECT_EQ(backLog.getDisplayedPageMin(), 0);
    EXPECT_FALSE(backLog.stepBoundPage(true, false));
    EXPECT_EQ(backLog.getDisplayedPageMin(), 0);
    EXPECT_FALSE(backLog.stepBoundPage(false, true));
    EXPECT_FALSE(backLog.stepBoundPage(false, true));
    EXPECT_EQ(backLog.getDisplayedPageMin(), 2);
    EXPECT_TRUE(backLog.stepBoundPage(false, true));
    backLog.releasePageLayers();
    EXPECT_EQ(backLog.getBoundLayer(), nullptr);
}

TEST_F(BackLogDisplay, AVoiceLinkPlaysAgain) {
    harness.dispatchText("[voice id=v file=se.wav]Hello[/voice][rp]");
    ASSERT_EQ(v().backLog->getPageCount(), 4);
    v().seManager->stop(v().seChannels["v"], 0);
    const size_t recorded = v().saveData->soundEffectRecords.size();
    auto layer = v().stage->getMessageLayers()["backlog"].layer;
    v().backLog->bindMessageLayer(layer);
    ASSERT_EQ(layer->getLinks().size(), 1u);
    layer->getLinks()[0]->onClick();
    EXPECT_EQ(v().seManager->getPlayState(v().seChannels["v"]), 1);
    // Played as a restore plays it: nothing new is recorded, and the link stays usable.
    EXPECT_EQ(v().saveData->soundEffectRecords.size(), recorded);
    layer->getLinks()[0]->onClick();
    EXPECT_EQ(v().seManager->getPlayState(v().seChannels["v"]), 1);
}

} // namespace
} // namespace veltane
