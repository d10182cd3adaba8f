// The tag table: shared handlers, the no-op names and what falls through to the macros.
#include <gtest/gtest.h>

#include <random>

#include "common/VeltaneHarness.h"
#include "stage/Stage.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// Each inner list names tags that must share one handler pointer; the first name's handler is the
// reference for the rest of its group.
TEST(VeltaneTagTable, NamesOfOneGroupReachOneHandler) {
    CVeltaneHarness harness;
    const std::vector<std::vector<std::string>> groups = {
        {"lua", "statusbar", "vibrate", "purchase", "appreview", "trophy"},
        {"linkreset", "linkenable"},
        {"splay", "sfadein"},
        {"sfadeout", "sstop"},
        {"seplay", "sefadein"},
        {"sefadeout", "sestop"},
        {"if", "elseif", "loop"},
        {"httpget", "httppost"},
        {"lydel", "animedel"},
    };
    // Member-function pointers are compared, so two distinct handlers with identical behaviour
    // would still fail the check.
    for (const auto &group : groups) {
        // A group is registered as a whole, together with its handler.
        CVeltane::TagHandler first = harness.veltane().findTagHandler(group[0]);
        // Streaming the name makes a failure say which member of the group broke away.
        for (const std::string &name : group)
            EXPECT_EQ(harness.veltane().findTagHandler(name), first) << name;
    }
    // The group loop only proves sameness within a group, so these lines pin the no-op group to
    // tagNoOp and check the two macro tags on their own.
    EXPECT_EQ(harness.veltane().findTagHandler("vibrate"), &CVeltane::tagNoOp);
    EXPECT_EQ(harness.veltane().findTagHandler("macroadd"), &CVeltane::tagMacroadd);
    EXPECT_EQ(harness.veltane().findTagHandler("macrodel"), &CVeltane::tagMacrodel);
}

// Every name whose handler is built, with the handler it must reach. Names that share a
// handler appear once per name, so a group that is split or half registered shows up here.
// Names of handlers still to come (text, video, save, network and debugging, dialog) are
// listed apart: they must stay out of the table until their handler is built, so that they
// fall through to the macros instead of reaching a wrong handler.
TEST(VeltaneTagTable, EveryBuiltHandlerIsRegisteredUnderAllItsNames) {
    // The harness is not booted; the tag table is already filled when the object is built.
    CVeltaneHarness harness;
    // Expected name-to-handler pairs, one entry per name. The first key begins with a vertical-tab
    // character and is looked up exactly as written.
    const std::vector<std::pair<std::string, CVeltane::TagHandler>> table = {
        {"\vgoto", &CVeltane::tagGoto},
        {"tag", &CVeltane::tagTag},
        {"stop", &CVeltane::tagStop},
        {"jump", &CVeltane::tagJump},
        {"call", &CVeltane::tagCall},
        {"return", &CVeltane::tagReturn},
        {"exit", &CVeltane::tagExit},
        {"lua", &CVeltane::tagNoOp},
        {"calllua", &CVeltane::tagCalllua},
        {"callnative", &CVeltane::tagCallnative},
        {"debug", &CVeltane::tagDebug},
        {"debugprint", &CVeltane::tagDebugprint},
        {"debugreload", &CVeltane::tagDebugreload},
        {"caption", &CVeltane::tagCaption},
        {"statusbar", &CVeltane::tagNoOp},
        {"openbrowser", &CVeltane::tagOpenbrowser},
        {"keyconfig", &CVeltane::tagKeyconfig},
        {"mouse", &CVeltane::tagMouse},
        {"rclick", &CVeltane::tagRclick},
        {"avoid", &CVeltane::tagAvoid},
        {"autosave", &CVeltane::tagAutosave},
        {"save", &CVeltane::tagSave},
        {"load", &CVeltane::tagLoad},
        {"unison", &CVeltane::tagUnison},
        {"reset", &CVeltane::tagReset},
        {"slider", &CVeltane::tagSlider},
        {"uidel", &CVeltane::tagUidel},
        {"@", &CVeltane::tagClickWait},
        {"wait", &CVeltane::tagWait},
        {"print", &CVeltane::tagPrint},
        {"rt", &CVeltane::tagRt},
        {"rp", &CVeltane::tagRp},
        {"scein", &CVeltane::tagScein},
        {"sceout", &CVeltane::tagSceout},
        {"fontdefault", &CVeltane::tagFontdefault},
        {"fontinit", &CVeltane::tagFontinit},
        {"font", &CVeltane::tagFont},
        {"/font", &CVeltane::tagFontEnd},
        {"scetween", &CVeltane::tagScetween},
        {"prohibit", &CVeltane::tagProhibit},
        {"indent", &CVeltane::tagIndent},
        {"indentmodify", &CVeltane::tagIndentmodify},
        {"wordparts", &CVeltane::tagWordparts},
        {"ruby", &CVeltane::tagRuby},
        {"/ruby", &CVeltane::tagRubyEnd},
        {"link", &CVeltane::tagLink},
        {"/link", &CVeltane::tagLinkEnd},
        {"linkreset", &CVeltane::tagLinkreset},
        {"linkenable", &CVeltane::tagLinkreset},
        {"linkdisable", &CVeltane::tagLinkdisable},
        {"chgmsg", &CVeltane::tagChgmsg},
        {"/chgmsg", &CVeltane::tagChgmsgEnd},
        {"backloglayer", &CVeltane::tagBackloglayer},
        {"writebacklog", &CVeltane::tagWritebacklog},
        {"glyph", &CVeltane::tagGlyph},
        {"automode", &CVeltane::tagAutomode},
        {"skip", &CVeltane::tagSkip},
        {"alreadyread", &CVeltane::tagAlreadyread},
        {"hide", &CVeltane::tagHide},
        {"backlog", &CVeltane::tagBacklog},
        {"exec", &CVeltane::tagExec},
        {"lyc", &CVeltane::tagLyc},
        {"lydel", &CVeltane::tagLydel},
        {"lyrename", &CVeltane::tagLyrename},
        {"lyprop", &CVeltane::tagLyprop},
        {"lyshader", &CVeltane::tagLyshader},
        {"lyevent", &CVeltane::tagLyevent},
        {"lydrag", &CVeltane::tagLydrag},
        {"lyedit", &CVeltane::tagLyedit},
        {"lysave", &CVeltane::tagLysave},
        {"lytween", &CVeltane::tagLytween},
        {"lytweendel", &CVeltane::tagLytweendel},
        {"tweenset", &CVeltane::tagTweenset},
        {"/tweenset", &CVeltane::tagTweensetEnd},
        {"anime", &CVeltane::tagAnime},
        {"animedel", &CVeltane::tagLydel},
        {"flip", &CVeltane::tagFlip},
        {"trans", &CVeltane::tagTrans},
        {"takess", &CVeltane::tagTakess},
        {"savess", &CVeltane::tagSavess},
        {"splay", &CVeltane::tagSplay},
        {"sfadein", &CVeltane::tagSplay},
        {"sfadeout", &CVeltane::tagSfadeout},
        {"sstop", &CVeltane::tagSfadeout},
        {"sxfade", &CVeltane::tagSxfade},
        {"sfade", &CVeltane::tagSfade},
        {"span", &CVeltane::tagSpan},
        {"seplay", &CVeltane::tagSeplay},
        {"sefadein", &CVeltane::tagSeplay},
        {"sefadeout", &CVeltane::tagSefadeout},
        {"sestop", &CVeltane::tagSefadeout},
        {"sefade", &CVeltane::tagSefade},
        {"sepan", &CVeltane::tagSepan},
        {"voice", &CVeltane::tagVoice},
        {"/voice", &CVeltane::tagVoiceEnd},
        {"video", &CVeltane::tagVideo},
        {"vibrate", &CVeltane::tagNoOp},
        {"var", &CVeltane::tagVar},
        {"if", &CVeltane::tagIf},
        {"elseif", &CVeltane::tagIf},
        {"loop", &CVeltane::tagIf},
        {"file", &CVeltane::tagFile},
        {"httpget", &CVeltane::tagHttpget},
        {"httppost", &CVeltane::tagHttpget},
        {"dialog", &CVeltane::tagDialog},
        {"ime", &CVeltane::tagIme},
        {"purchase", &CVeltane::tagNoOp},
        {"appreview", &CVeltane::tagNoOp},
        {"trophy", &CVeltane::tagNoOp},
        {"macroadd", &CVeltane::tagMacroadd},
        {"macrodel", &CVeltane::tagMacrodel},
    };
    // For each of the 21 event names, seton<name> maps to tagSetOnEvent and delon<name> maps to
    // tagDelOnEvent.
    std::vector<std::pair<std::string, CVeltane::TagHandler>> events;
    for (const char *event :
         {"click",          "rollover",    "rollout",     "dragin",        "drag",           "dragout",
          "push",           "automodein",  "automodeout", "commandskipin", "commandskipout", "controlskipin",
          "controlskipout", "hidein",      "hideout",     "backlogin",     "backlogout",     "windowbutton",
          "dirchg",         "videofinish", "soundfinish"}) {
        events.emplace_back(std::string("seton") + event, &CVeltane::tagSetOnEvent);
        events.emplace_back(std::string("delon") + event, &CVeltane::tagDelOnEvent);
    }
    // 21 names times two prefixes gives 42, which catches an event added to or dropped from the
    // list above.
    ASSERT_EQ(events.size(), 42u);
    // The list is empty, so the nullptr loop below checks nothing until a name is added here.
    const std::vector<std::string> notYetBuilt = {};
    // With 42 event names and no unbuilt names, this total forces the table above to hold exactly
    // 111 entries.
    ASSERT_EQ(table.size() + events.size() + notYetBuilt.size(), 153u);

    const CVeltane &v = harness.veltane();
    using Table = std::vector<std::pair<std::string, CVeltane::TagHandler>>;
    // One loop walks both lists. The cast gives both braced pointers the type const Table *, since
    // table is const and events is not, so the initializer list can be deduced.
    for (const Table *list : {&table, static_cast<const Table *>(&events)})
        for (const auto &[name, handler] : *list) {
            // Checking for non-null first gives a clearer failure for a name that is absent than
            // the pointer comparison alone would.
            EXPECT_NE(v.findTagHandler(name), nullptr) << name;
            EXPECT_EQ(v.findTagHandler(name), handler) << name;
        }
    for (const std::string &name : notYetBuilt)
        EXPECT_EQ(v.findTagHandler(name), nullptr) << name;
    // Nothing beyond the names above: a misspelt extra name would show here.
    EXPECT_EQ(v.getTagCount(), table.size() + events.size());
}

// Log collection is switched on before dispatch, so any line the no-op tags wrote would be caught.
TEST(VeltaneTagTable, NoOpNamesRunSilently) {
    CVeltaneHarness harness;
    harness.collectLog(2);
    // [/lua] is not one of the table names. The empty call stack shows that none of these tags
    // entered a macro call.
    harness.dispatchText("[lua][/lua][statusbar text=a][vibrate][purchase][appreview][trophy]");
    EXPECT_TRUE(harness.takeLogLines().empty());
    EXPECT_TRUE(harness.veltane().callStack.empty());
}

// Names outside the table are looked up as labels in the macro files and entered as calls. These
// are closing forms, else, and changed-case forms of registered names.
TEST(VeltaneTagTable, NamesOutsideTheTableGoToTheMacros) {
    CVeltaneHarness harness;
    // Each label body is a bare [return], so every call can be undone before the next name is
    // tried.
    harness.writeFile("macro.iet", "*else\n[return]\n*/if\n[return]\n*/loop\n[return]\n*Macroadd\n[return]\n"
                                   "*VIBRATE\n[return]\n");
    harness.veltane().macroFiles = {"macro.iet"};
    for (const char *name : {"else", "/if", "/loop", "Macroadd", "VIBRATE"}) {
        harness.dispatch(CScriptBlock(name, 3));
        // One call frame shows the name became a macro call; case matters, since Macroadd and
        // VIBRATE differ from the registered macroadd and vibrate.
        ASSERT_EQ(harness.veltane().callStack.size(), 1u) << name;
        EXPECT_EQ(harness.veltane().caret.fileName, "macro.iet");
        // Pops the frame, so the next name starts with an empty call stack.
        harness.veltane().returnFromCall();
    }
}

// With the same seed, each nextRandom draw equals the matching std::mt19937 output masked to its
// low 16 bits, so draws fall in 0 to 65535.
TEST(VeltaneObject, RandomDrawsAreTheLowSixteenBitsOfTheGenerator) {
    CVeltaneHarness harness;
    harness.veltane().seedRandom(42);
    std::mt19937 reference(42);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(harness.veltane().nextRandom(), reference() & 0xFFFFu);
}

// isSkipping is traced through four steps. It is off at construction and on once controlSkip is
// set. It is off again after skipAllowed is cleared, and it stays off after debugSkipTarget
// becomes 5.
TEST(VeltaneObject, ConstructionLeavesTheDocumentedDefaults) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    EXPECT_TRUE(v.skipAllowed);
    EXPECT_FALSE(v.isSkipping());
    v.controlSkip = true;
    EXPECT_TRUE(v.isSkipping());
    v.skipAllowed = false;
    EXPECT_FALSE(v.isSkipping());
    v.debugSkipTarget = 5;
    EXPECT_FALSE(v.isSkipping());
    EXPECT_EQ(v.rightClickFile, "rclick.iet");
    EXPECT_EQ(v.backLogMessageLayer, "backlog");
    EXPECT_EQ(v.autoModeStopByClick, 1);
    EXPECT_EQ(v.caret.status, CVeltane::STATUS_RUN);
    // Construction leaves scriptEncoding at 2, unlike the harness built with 0 in the start-up
    // encoding test.
    EXPECT_EQ(v.scriptEncoding, 2);
    // The stage already has a renderer and an 800-pixel screen width before any boot.
    EXPECT_NE(v.stage->getRenderer(), nullptr);
    EXPECT_EQ(v.stage->getScreenWidth(), 800);
    // Apostrophes quote strings in expressions.
    EXPECT_EQ(v.variables->evaluate("'a'+'b'"), "ab");
}

} // namespace
} // namespace veltane
