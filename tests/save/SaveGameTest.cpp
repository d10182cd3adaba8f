// Saving and loading whole games through the interpreter: two engines over the same game and
// save folders, as a player who quits and starts again would run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_set>

#include "common/SoundFixtures.h"
#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "platform/MessageBox.h"
#include "resource/DynamicVariables.h"
#include "save/SaveContainer.h"
#include "save/SaveData.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "text/LinkableTextLayer.h"

extern "C" {
#include "lua.h"
}

namespace veltane::test {
namespace {

constexpr int KEY_LEFT_BUTTON = 1;

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

bool contains(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

// Files below the save folder, by name.
std::vector<std::string> savedFiles(const CHarnessFolders &folders) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folders.save))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), folders.save).string());
    std::sort(names.begin(), names.end());
    return names;
}

class SaveGame : public ::testing::Test {
protected:
    CHarnessFolders folders;
};

// The scene, the variables and the click wait come back in a second engine; the layers are
// rebuilt creating tags first, then the others, parents before children.
TEST_F(SaveGame, AClickWaitSaveRestoresTheSameClickWaitWithItsScene) {
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[autosave allow=2]\n"
                                "[lyc id=a.base file=none width=800 height=600 color=00ff00]\n"
                                "[lyc id=b file=none width=20 height=20 color=0000ff]\n"
                                "[lyprop id=b top=30]\n"
                                "[lyprop id=a left=5]\n"
                                "[lyc id=a.child file=none width=10 height=10 color=ff0000]\n"
                                "[flip]\n[var name=n data=1]\n[@]\n[var name=n data=2]\n[stop]\n"));
        first.collectLog(1);
        first.runFrame();
        ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT);
        EXPECT_EQ(first.saves().lastSlotFile, "autosave.dat");
        ASSERT_TRUE(folders.hasSave("autosave.dat"));
        ASSERT_NE(first.veltane().findLayer("a.child"), nullptr);
    }
    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[load file=autosave.dat]\n[var name=n data=99]\n[stop]\n", "start.iet"));
    second.runFrame();
    CVeltane &v = second.veltane();
    EXPECT_EQ(second.saves().stateRestores, 1);
    EXPECT_EQ(second.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(v.caret.fileName, "main.iet");
    EXPECT_EQ(second.getString("n"), "1");
    const std::vector<std::string> order = {"lyc:a.base", "lyc:a.child", "lyc:b", "lyprop:a", "lyprop:b"};
    EXPECT_EQ(second.saves().replayed, order);
    ASSERT_NE(v.findLayer("a.child"), nullptr);
    ASSERT_NE(v.findLayer("b"), nullptr);
    EXPECT_FLOAT_EQ(v.findLayer("a")->getX(), 5.0f);
    EXPECT_FLOAT_EQ(v.findLayer("b")->getY(), 30.0f);
    // Restoring records nothing twice: the replayed tags did not record themselves again.
    EXPECT_EQ(v.saveData->layerTags.at("b").size(), 2u);

    second.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(second.getString("n"), "2");
    EXPECT_EQ(second.status(), CVeltane::STATUS_STOP);
    EXPECT_FALSE(contains(second.takeLogLines(), "自己修復"));
}

// Block indexes that moved in an edited script are found again by line and content; a save
// made right after returning from a call resumes where the game stood, not in the call.
TEST_F(SaveGame, RestoredPositionsFollowEditedScriptsAndReturnedCalls) {
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[autosave allow=2]\n[call label=sub]\n[@]\n[var name=n data=2]\n[stop]\n"
                                "*sub\n[var name=n data=1]\n[return]\n"));
        // The debug mode is part of the saved game: the restored engines log as this one.
        first.collectLog(1);
        first.runFrame();
        ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT);
        ASSERT_EQ(first.getString("n"), "1");
    }
    // The restored game saves again at its own click waits: each engine starts from a copy.
    folders.writeSave("slot.dat", folders.readSave("autosave.dat"));
    {
        CVeltaneHarness second(folders);
        ASSERT_FALSE(second.boot("[load file=slot.dat]\n[stop]\n", "start.iet"));
        second.runFrame();
        EXPECT_EQ(second.status(), CVeltane::STATUS_CLICK_WAIT);
        EXPECT_TRUE(second.veltane().callStack.empty());
        second.press(KEY_LEFT_BUTTON);
        EXPECT_EQ(second.getString("n"), "2");
        EXPECT_EQ(second.status(), CVeltane::STATUS_STOP);
        EXPECT_FALSE(contains(second.takeLogLines(), "自己修復"));
    }

    // One more tag on the first line: every later block moves up one index, its line stays.
    CVeltaneHarness third(folders);
    third.writeFile("main.iet", "[autosave allow=2][var name=m data=0]\n[call label=sub]\n[@]\n"
                                "[var name=n data=2]\n[stop]\n*sub\n[var name=n data=1]\n[return]\n");
    ASSERT_FALSE(third.boot("[load file=slot.dat]\n[stop]\n", "start.iet"));
    third.runFrame();
    const std::vector<std::string> log = third.takeLogLines();
    EXPECT_TRUE(contains(log, "ロードデータを自己修復しました file:main.iet index:3->4")) << joined(log);
    EXPECT_EQ(third.status(), CVeltane::STATUS_CLICK_WAIT);
    third.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(third.getString("n"), "2");
    EXPECT_EQ(third.getString("m"), "");
}

// "g." variables are written once per change at click waits; "s." variables wait for a forced
// moment; both come back in the next engine, integers as integers.
TEST_F(SaveGame, GlobalAndSystemVariablesReachTheirFilesAtTheirMoments) {
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[var name=g.flag data=1]\n[@]\n[@]\n[var name=g.flag data=1]\n[@]\n"
                                "[var name=s.volume data=5]\n[@]\n[var name=g.flag data=2]\n[@]\n[stop]\n"));
        first.runFrame();
        ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT);
        EXPECT_TRUE(folders.hasSave("saveg.dat"));
        EXPECT_TRUE(folders.hasSave("system.dat"));
        // Unchanged, set to the same value, an "s." variable alone: nothing is written.
        for (int wait = 0; wait < 3; ++wait) {
            std::filesystem::remove(folders.save + "/saveg.dat");
            std::filesystem::remove(folders.save + "/system.dat");
            first.press(KEY_LEFT_BUTTON);
            ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT);
            EXPECT_FALSE(folders.hasSave("saveg.dat")) << wait;
            EXPECT_FALSE(folders.hasSave("system.dat")) << wait;
        }
        first.press(KEY_LEFT_BUTTON);
        EXPECT_TRUE(folders.hasSave("saveg.dat"));
        EXPECT_TRUE(folders.hasSave("system.dat"));
    }
    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[stop]\n"));
    EXPECT_EQ(second.veltane().variables->getInt("g.flag"), 2);
    EXPECT_EQ(second.getString("s.volume"), "5");
    EXPECT_EQ(second.veltane().variables->getInt("s.volume"), 5);
}

// An "s." variable changed just before each forced moment reaches "system.dat".
TEST_F(SaveGame, SystemVariablesAreWrittenAtSaveLoadResetAndExit) {
    const std::vector<std::pair<std::string, std::string>> moments = {
        {"save", "[save]\n"},
        {"load", "[load file=nothing.dat]\n"},
        {"reset", "[if estimate=$s.moment==0]\n[var name=s.moment data=1]\n[reset]\n[/if]\n"},
        {"exit", "[exit]\n"},
    };
    for (const auto &[name, tag] : moments) {
        CHarnessFolders own;
        {
            CVeltaneHarness first(own);
            ASSERT_FALSE(first.boot("[var name=s.moment data=0]\n[@]\n[var name=s.x data=7]\n[@]\n" + tag +
                                    "[stop]\n"));
            first.runFrame();
            std::filesystem::remove(own.save + "/system.dat");
            first.press(KEY_LEFT_BUTTON);
            ASSERT_FALSE(own.hasSave("system.dat")) << name;
            first.press(KEY_LEFT_BUTTON);
            EXPECT_TRUE(own.hasSave("system.dat")) << name;
        }
        CVeltaneHarness second(own);
        ASSERT_FALSE(second.boot("[stop]\n"));
        EXPECT_EQ(second.getString("s.x"), "7") << name;
    }
}

// Older "saveg.dat" files without compression are read at start.
TEST_F(SaveGame, AnUncompressedGlobalSaveFromAnOlderVersionIsRead) {
    // Older files are unsigned: the player agrees to load them.
    CQuestionAnswers player(true);
    CSerializer writer;
    writer.writeStringMap({{"g.old", "12"}}, 2);
    std::shared_ptr<CMemory> stream = writer.finish();
    std::string file = "BOWG";
    const uint32_t version = 1001;
    file.append(reinterpret_cast<const char *>(&version), 4);
    file.append(reinterpret_cast<const char *>(stream->getData()), static_cast<size_t>(stream->getSize()));
    folders.writeSave("saveg.dat", file);
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    EXPECT_EQ(harness.getString("g.old"), "12");
    EXPECT_EQ(harness.saves().loadedVersion, 1001);
}

// Looping music comes back with the game; music that played once does not.
TEST_F(SaveGame, LoopingMusicIsReplayedOneShotMusicIsNot) {
    for (const std::string loop : {"", " loop=1", " loop=0"}) {
        CHarnessFolders own;
        const std::string wave = makeWave(pcmBytes(sineFrames(88200, 2, 44100, 220.0, 0.2)), 2, 44100, 16);
        {
            CVeltaneHarness first(own);
            first.writeFile("bgm.wav", wave);
            ASSERT_FALSE(first.boot("[splay file=bgm.wav" + loop + "]\n[save file=slot.dat]\n[stop]\n"));
            first.runFrame();
        }
        CVeltaneHarness second(own);
        ASSERT_FALSE(second.boot("[load file=slot.dat]\n", "start.iet"));
        second.runFrame();
        const bool replayed = std::find(second.saves().replayed.begin(), second.saves().replayed.end(),
                                        "splay:") != second.saves().replayed.end();
        EXPECT_EQ(replayed, loop != " loop=0") << loop;
        EXPECT_EQ(second.veltane().currentMusicId != 0, loop != " loop=0") << loop;
    }
}

// A slot that is missing, cut short or damaged is refused before anything changes: the game
// that asked for it goes on with its scene, its variables and its next tag. A damaged file no
// longer carries a signature that holds, so it is asked about as foreign first; the player
// agrees here, and it is refused for its damage.
TEST_F(SaveGame, RefusedSlotsLeaveTheRunningGameAsItWas) {
    CQuestionAnswers player(true);
    std::string good;
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[var name=n data=1]\n[save file=slot.dat]\n[stop]\n"));
        first.runFrame();
        good = folders.readSave("slot.dat");
        ASSERT_GT(good.size(), 20u);
    }
    // Cut into the compressed body: a file that lost only (part of) its signing trailer is
    // whole, and loads as foreign.
    std::string truncated = good.substr(0, good.size() - trust::SAVE_SIGNATURE_BYTES - 6);
    std::string flipped = good;
    flipped[good.size() / 2 + 6] = static_cast<char>(flipped[good.size() / 2 + 6] ^ 0x10);
    std::string shortHeader = good.substr(0, 10);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing", ""}, {"truncated", truncated}, {"flipped", flipped}, {"short header", shortHeader}};
    for (const auto &[name, bytes] : cases) {
        std::filesystem::remove(folders.save + "/bad.dat");
        if (!bytes.empty())
            folders.writeSave("bad.dat", bytes);
        CVeltaneHarness second(folders);
        ASSERT_FALSE(second.boot("[lyc id=bg file=none width=800 height=600 color=ff0000]\n[flip]\n"
                                 "[var name=n data=5]\n[load file=bad.dat type=1 time=500]\n"
                                 "[var name=after data=1]\n[stop]\n"));
        second.collectLog(1);
        second.runFrame();
        CVeltane &v = second.veltane();
        EXPECT_EQ(second.saves().stateRestores, 0) << name;
        EXPECT_EQ(second.status(), CVeltane::STATUS_STOP) << name;
        EXPECT_EQ(second.getString("n"), "5") << name;
        EXPECT_EQ(second.getString("after"), "1") << name;
        EXPECT_NE(v.stage->getRootLayer()->findChild("bg"), nullptr) << name;
        EXPECT_EQ(v.stage->getTransitionState(), CStage::TRANSITION_NONE) << name;
        const std::vector<std::string> log = second.takeLogLines();
        EXPECT_EQ(contains(log, "セーブデータが壊れている"), name != "missing") << name << "\n"
                                                                                << joined(log);
    }
}

// A write that fails half-way leaves the file of the last good save in place, and no partial
// file beside it; the log names every file that was not saved.
TEST_F(SaveGame, AFailingWriteKeepsThePreviousFile) {
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[var name=n data=1]\n[save file=slot.dat]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    const std::string before = folders.readSave("slot.dat");
    ASSERT_FALSE(before.empty());
    EXPECT_FALSE(contains(harness.takeLogLines(), "書き込めません"));
    harness.saves().writeHook = [](FILE *file, const uint8_t *data, size_t size) {
        std::fwrite(data, 1, size / 2, file);
        return true;
    };
    harness.dispatchText("[var name=n data=2]\n[save file=slot.dat]\n");
    EXPECT_EQ(folders.readSave("slot.dat"), before);
    const std::vector<std::string> expected = {trust::CSaveTrust::GAME_ID_FILE, "saveg.dat", "slot.dat",
                                               "system.dat"};
    EXPECT_EQ(savedFiles(folders), expected);
    const std::vector<std::string> log = harness.takeLogLines();
    for (const char *name : {"saveg.dat", "slot.dat", "system.dat"})
        EXPECT_TRUE(contains(log, std::string(name) + ": セーブデータを書き込めませんでした。")) << name;
}

// With "ini.NoSave" set no moment writes a file; the saves are still asked for.
TEST_F(SaveGame, NoSaveWritesNothing) {
    CDynamicVariables::instance().setBool("ini.NoSave", true);
    {
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(harness.boot("[autosave allow=2]\n[var name=g.a data=1]\n[var name=s.b data=1]\n"
                                  "[save file=slot.dat]\n[@]\n[exit]\n"));
        harness.runFrame();
        harness.press(KEY_LEFT_BUTTON);
        EXPECT_EQ(harness.status(), CVeltane::STATUS_EXIT);
        EXPECT_GE(harness.saves().saveRequests, 3);
        EXPECT_GE(harness.saves().stateWrites, 2);
        EXPECT_EQ(harness.saves().slotSizeHint, 20480u);
    }
    EXPECT_EQ(savedFiles(folders), std::vector<std::string>());
}

// A slot save longer than the size hint doubles the hint until the stream fits in it (20480
// becomes 40960, then 81920), so the next slot save starts with a first chunk large enough.
TEST_F(SaveGame, TheSlotSizeHintDoublesUntilTheLastStreamFits) {
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    ASSERT_EQ(harness.saves().slotSizeHint, 20480u);
    harness.veltane().variables->setString("long", std::string(50000, 'x'));
    harness.dispatchText("[save file=slot.dat]\n");
    const std::string file = folders.readSave("slot.dat");
    SaveContainer container;
    ASSERT_EQ(decodeSaveContainer(reinterpret_cast<const uint8_t *>(file.data()), file.size(), container),
              SaveContainerError::None);
    const int32_t rawLength = container.stream->getSize();
    ASSERT_GT(rawLength, 40960);
    ASSERT_LE(rawLength, 81920);
    EXPECT_EQ(harness.saves().slotSizeHint, 81920u);
    // A stream that fits leaves it as it is.
    harness.dispatchText("[save file=slot.dat]\n");
    EXPECT_EQ(harness.saves().slotSizeHint, 81920u);
}

// autosave takes 0, 1 and 2; anything else keeps the mode in force.
TEST_F(SaveGame, AutosaveTakesOnlyKnownModes) {
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    const std::vector<std::pair<std::string, int>> cases = {
        {"[autosave allow=2]", 2}, {"[autosave allow=3]", 2}, {"[autosave]", 2},
        {"[autosave allow=0]", 0}, {"[autosave allow=x]", 0}, {"[autosave allow=1]", 1}};
    for (const auto &[tag, mode] : cases) {
        harness.dispatchText(tag + "\n");
        EXPECT_EQ(harness.veltane().autosaveMode, mode) << tag;
    }
}

// load with a transition fades from the picture shown before the load to the restored one;
// the old layers stay drawn until the transition ends.
TEST_F(SaveGame, LoadWithATransitionFadesFromTheOldScene) {
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[lyc id=green file=none width=800 height=600 color=00ff00]\n[flip]\n"
                                "[save file=slot.dat]\n[stop]\n"));
        first.runFrame();
    }
    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[lyc id=red file=none width=800 height=600 color=ff0000]\n[flip]\n[stop]\n"));
    second.runFrame();
    CVeltane &v = second.veltane();
    std::shared_ptr<CVeltaneLayer> before = v.stage->getRootLayer();
    second.dispatchText("[load file=slot.dat type=1 time=500]\n");
    EXPECT_EQ(second.saves().stateRestores, 1);
    EXPECT_NE(v.stage->getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_EQ(v.stage->getTransitionSource(), before);
    ASSERT_NE(before->findChild("red"), nullptr);
    EXPECT_NE(v.stage->getRootLayer()->findChild("green"), nullptr);
    EXPECT_EQ(v.stage->getRootLayer()->findChild("red"), nullptr);
    for (int i = 0; i < 60 && v.stage->getTransitionState() != CStage::TRANSITION_NONE; ++i)
        second.runFrame();
    EXPECT_EQ(v.stage->getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_EQ(v.stage->getTransitionSource(), nullptr);
}

// Only the tags recording makes are replayed from a save; any other is logged and skipped.
TEST_F(SaveGame, ASaveCanOnlyReplayRecordedTags) {
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[lyc id=a file=none width=10 height=10 color=00ff00]\n[stop]\n"));
        first.collectLog(1);
        first.runFrame();
        CScriptBlock foreign("exit", 3);
        foreign.attributes["id"] = "a";
        first.veltane().saveData->layerTags["a"].push_back(foreign);
        first.dispatchText("[save file=slot.dat]\n");
    }
    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[load file=slot.dat]\n", "start.iet"));
    second.runFrame();
    EXPECT_NE(second.status(), CVeltane::STATUS_EXIT);
    EXPECT_NE(second.veltane().stage->getRootLayer()->findChild("a"), nullptr);
    EXPECT_TRUE(contains(second.takeLogLines(), "exit"));
}

// Names given to save and load stay below the save folder; directories below it are made.
TEST_F(SaveGame, SaveNamesStayBelowTheSaveFolder) {
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.dispatchText("[save file=slots/01.dat]\n[save file=../outside.dat]\n[save file=/tmp/abs.dat]\n");
    EXPECT_TRUE(folders.hasSave("slots/01.dat"));
    EXPECT_FALSE(std::filesystem::exists(folders.game + "/outside.dat"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/abs.dat"));
    harness.dispatchText("[load file=../save/slots/01.dat]\n");
    EXPECT_EQ(harness.saves().stateRestores, 0);
    harness.dispatchText("[load file=slots/01.dat]\n");
    EXPECT_EQ(harness.saves().stateRestores, 1);
}

// Files from before colour multiplication stored a neutral multiplier as 0; only they are
// mended when read, never newer files or snapshots held in memory.
TEST_F(SaveGame, OldFilesMendTheirNeutralColourMultiplier) {
    // Older files are unsigned: the player agrees to load them.
    CQuestionAnswers player(true);
    std::string current;
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[lyc id=a file=none width=10 height=10 color=00ff00]\n"
                                "[lyprop id=a colormultiply=000000]\n[save file=new.dat]\n[stop]\n"));
        first.runFrame();
        current = folders.readSave("new.dat");
    }
    ASSERT_GT(current.size(), 12u);
    std::string older = current;
    older[4] = static_cast<char>(1002 & 0xFF); // the same layout, one version earlier
    folders.writeSave("old.dat", older);

    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[stop]\n"));
    CVeltane &v = second.veltane();
    auto multiplier = [&v] {
        for (const CScriptBlock &block : v.saveData->layerTags["a"])
            if (block.name == "lyprop")
                return block.attributes.at("colormultiply");
        return std::string("none");
    };
    second.dispatchText("[load file=old.dat]\n");
    EXPECT_EQ(multiplier(), "FFFFFF");
    second.dispatchText("[load file=new.dat]\n");
    EXPECT_EQ(multiplier(), "000000");
    CSerializer snapshot;
    snapshot.setUntagged(true);
    v.saveData->serializeState(snapshot, true);
    CSerializer reader;
    reader.setUntagged(true);
    reader.load(snapshot.finish());
    v.saveData->restoreState(reader);
    EXPECT_EQ(multiplier(), "000000");
}

// The message windows' state comes back with a slot: the back log's pages (only in saves made
// with it), the windows chgmsg remembers, the back log's switches and the rules of the page.
TEST_F(SaveGame, MessageWindowsAndTheBackLogComeBackWithTheSlot) {
    CFixedMessageFonts fonts;
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[stop]\n"));
        first.runFrame();
        first.dispatchText("[print data=one][rp][print data=two][rt]lines[rp]"
                           "[prohibit head=\"、。\"][chgmsg id=aside][writebacklog mode=0]"
                           "[save file=slot.dat]");
        CVeltane &v = first.veltane();
        ASSERT_EQ(v.backLog->getPageCount(), 2);
        // A state written without the back log restores an empty one.
        CSerializer snapshot;
        v.saveData->serializeState(snapshot, false);
        CSerializer reader;
        reader.load(snapshot.finish());
        v.saveData->restoreState(reader);
        EXPECT_EQ(v.backLog->getPageCount(), 0);
        EXPECT_EQ(v.currentMessageLayer, "aside");
    }
    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[stop]\n"));
    second.runFrame();
    CVeltane &v = second.veltane();
    second.dispatchText("[load file=slot.dat]");
    ASSERT_EQ(v.backLog->getPageCount(), 2);
    EXPECT_EQ(v.currentMessageLayer, "aside");
    ASSERT_FALSE(v.messageLayerStack.empty());
    EXPECT_NE(v.messageLayerStack.back(), "aside");
    EXPECT_FALSE(v.backLogWrite);
    ASSERT_EQ(v.saveData->pendingProhibit.size() + v.saveData->pageProhibit.size(), 1u);
}

// A page written before a click wait is set again when the slot is loaded.
TEST_F(SaveGame, TheClickWaitPageIsRebuiltOnLoad) {
    CFixedMessageFonts fonts;
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[autosave allow=2]\n[print data=one][rt][print data=two]\n[@]\n[stop]\n"));
        first.runFrame();
        ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT);
        ASSERT_EQ(first.veltane().stage->getCurrentMessageLayer()->getLines().size(), 2u);
    }
    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[load file=autosave.dat]\n[stop]\n", "start.iet"));
    second.runFrame();
    EXPECT_EQ(second.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(second.veltane().stage->getCurrentMessageLayer()->getLines().size(), 2u);
}

// A page begun in a font pushed on an earlier page and under its prohibit and indent rules
// comes back with all three: the next text is laid out in that font, the font's closing tag
// finds its pair, and an opening bracket opens an indent. The same holds for a message window
// renamed before the save, whose text returns in it, whether or not a layer tag touched it.
TEST_F(SaveGame, APageComesBackWithTheFontStackAndRulesItBeganWith) {
    CFixedMessageFonts fonts;
    const struct {
        const char *name;
        const char *opening; // makes the window and, for a rename, gives it a layer record
        const char *beforeWait;
        const char *window; // where the page must come back
    } cases[] = {
        {"default window", "", "", ""},
        {"renamed window", "[chgmsg id=msg layered=1][lyprop id=msg left=0]\n", "[lyrename id=msg to=win]\n",
         "win"},
        {"renamed untouched window", "[chgmsg id=msg layered=1]\n", "[lyrename id=msg to=win]\n", "win"},
    };
    // ASCII characters are half the pixel size wide in the fixed test font.
    constexpr float kWordWidthAt40 = 5 * 20.0f;
    for (const auto &test : cases) {
        CHarnessFolders own;
        {
            CVeltaneHarness first(own);
            ASSERT_FALSE(
                first.boot(std::string("[autosave allow=2]\n") + test.opening +
                           "[font size=40][prohibit head=\"xyz\"][indent pair=\"()\"][print data=one][rp]\n"
                           "[print data=two]\n" +
                           test.beforeWait + "[@]\n[print data=three]\n[/font]\n[stop]\n"));
            first.runFrame();
            ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT) << test.name;
        }
        CVeltaneHarness second(own);
        ASSERT_FALSE(second.boot("[load file=autosave.dat]\n[stop]\n", "start.iet"));
        second.runFrame();
        // The restored game brought its own debug settings.
        second.collectLog(3);
        CVeltane &v = second.veltane();
        ASSERT_EQ(second.status(), CVeltane::STATUS_CLICK_WAIT) << test.name;
        EXPECT_EQ(v.currentMessageLayer, test.window) << test.name;
        EXPECT_EQ(v.fontStacks[test.window].size(), 2u) << test.name;
        auto &windows = v.stage->getMessageLayers();
        ASSERT_EQ(windows.count(test.window), 1u) << test.name;
        EXPECT_EQ(windows.count("msg"), 0u) << test.name;
        CLinkableTextLayer &text = *windows.at(test.window).layer;
        ASSERT_EQ(v.stage->getCurrentMessageLayer().get(), &text) << test.name;
        EXPECT_EQ(text.getProperty().size, 40u) << test.name;
        EXPECT_EQ(text.getHeadProhibit(), (std::unordered_set<std::string>{"x", "y", "z"})) << test.name;
        ASSERT_EQ(text.getLines().size(), 1u) << test.name;

        second.press(KEY_LEFT_BUTTON);
        EXPECT_EQ(second.status(), CVeltane::STATUS_STOP) << test.name;
        ASSERT_EQ(text.getLines().size(), 1u) << test.name;
        const auto &blocks = text.getLines().back()->blocks;
        ASSERT_EQ(blocks.size(), 2u) << test.name;
        EXPECT_FLOAT_EQ(blocks.back()->width, kWordWidthAt40) << test.name;
        EXPECT_EQ(v.fontStacks[test.window].size(), 1u) << test.name;
        EXPECT_FALSE(contains(second.takeLogLines(), "対になるfontタグが見つかりません。")) << test.name;
        second.dispatchText("[print data=\"(four\"]");
        EXPECT_EQ(text.getIndentDepth(), 1) << test.name;
    }
}

// lyrename of a message window takes the window's state along: its page records, its font
// stack and text tweens, and the names that stood for it (the current window, chgmsg's).
TEST_F(SaveGame, RenamingAMessageWindowMovesItsState) {
    CFixedMessageFonts fonts;
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.runFrame();
    CVeltane &v = harness.veltane();
    harness.dispatchText(
        "[chgmsg id=msg layered=1][lyprop id=msg left=0][scetween mode=add type=in param=alpha]"
        "[font size=30][prohibit head=x][indent pair=\"()\"][print data=one][rp][font size=32]"
        "[print data=two]"
        "[prohibit head=y][indent pair=\"<>\"][chgmsg id=msg stack=1][lyrename id=msg to=win]");
    CSaveData &data = *v.saveData;
    for (const auto *rules : {&data.pageProhibit, &data.pendingProhibit, &data.pageIndent, &data.pendingIndent}) {
        EXPECT_EQ(rules->count("msg"), 0u);
        EXPECT_EQ(rules->count("win"), 1u);
    }
    EXPECT_EQ(data.messageRecords.count("msg"), 0u);
    ASSERT_EQ(data.messageRecords.count("win"), 1u);
    EXPECT_EQ(data.messageRecords.at("win").front().name, "font");
    ASSERT_EQ(data.pageFontStacks.at("win").size(), 2u);
    EXPECT_EQ(data.pageFontStacks.at("win").back().size, 30u);
    EXPECT_EQ(v.fontStacks.count("msg"), 0u);
    EXPECT_EQ(v.fontStacks.at("win").size(), 3u);
    EXPECT_EQ(v.textTweensIn.count("msg"), 0u);
    EXPECT_EQ(v.textTweensIn.at("win").size(), 1u);
    EXPECT_EQ(v.currentMessageLayer, "win");
    EXPECT_EQ(harness.getString("s.current_message_layer"), "win");
    ASSERT_FALSE(v.messageLayerStack.empty());
    EXPECT_EQ(v.messageLayerStack.back(), "win");

    // Text goes on in the renamed window, in its font, and is recorded under its new name.
    harness.dispatchText("[print data=three]");
    EXPECT_EQ(data.messageRecords.at("win").back().attributes.at("data"), "three");
    EXPECT_EQ(v.stage->getMessageLayers().at("win").layer->getProperty().size, 32u);
}

// A message window that no layer tag touched is renamed with its page all the same: its
// records, the font its page began with, its text and its place as the current window stand
// under the new name, and come back there in a fresh engine.
TEST_F(SaveGame, ARenamedWindowTakesItsPageAlongWhateverMadeIt) {
    CFixedMessageFonts fonts;
    auto expectUnderTheNewName = [](CVeltaneHarness &harness) {
        CVeltane &v = harness.veltane();
        harness.dispatchText("[var name=old system=get_message_tags id=msg allfont=1]"
                             "[var name=new system=get_message_tags id=msg2 allfont=1]");
        EXPECT_EQ(harness.getString("old.size"), "");
        ASSERT_EQ(harness.getString("new.size"), "2"); // the page's font, then its text
        EXPECT_NE(harness.getString("new.1").find("Hello"), std::string::npos) << harness.getString("new.1");
        const CSaveData &data = *v.saveData;
        EXPECT_EQ(data.messageRecords.count("msg") + data.pageFontStacks.count("msg"), 0u);
        EXPECT_EQ(v.fontStacks.count("msg"), 0u);
        EXPECT_EQ(v.currentMessageLayer, "msg2");
        auto &windows = v.stage->getMessageLayers();
        EXPECT_EQ(windows.count("msg"), 0u);
        ASSERT_EQ(windows.count("msg2"), 1u);
        EXPECT_TRUE(windows.at("msg2").attached);
        EXPECT_FALSE(v.findLayer("msg"));
        EXPECT_TRUE(v.findLayer("msg2"));
        const auto &lines = windows.at("msg2").layer->getLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front()->charCount, 5);
    };
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot(
            "[autosave allow=2]\n[chgmsg id=msg layered=1]Hello[lyrename id=msg to=msg2]\n[@]\n[stop]\n"));
        first.runFrame();
        ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT);
        SCOPED_TRACE("before the save");
        expectUnderTheNewName(first);
    }
    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[load file=autosave.dat]\n[stop]\n", "start.iet"));
    second.runFrame();
    ASSERT_EQ(second.status(), CVeltane::STATUS_CLICK_WAIT);
    SCOPED_TRACE("after the load");
    expectUnderTheNewName(second);
}

// A rename whose new names are old names of other windows moves each window once: with
// windows a.x.L and a.x.x.L, lyrename of a.x to a gives a.L and a.x.L, whichever of the two
// old names sorts first.
TEST_F(SaveGame, RenamingMovesEachWindowOnce) {
    CFixedMessageFonts fonts;
    for (const std::string leaf : {"L", "z", "xy"}) {
        SCOPED_TRACE(leaf);
        CVeltaneHarness harness;
        ASSERT_FALSE(harness.boot("[stop]\n"));
        harness.runFrame();
        CVeltane &v = harness.veltane();
        const std::string upper = "a.x." + leaf, lower = "a.x.x." + leaf;
        // The upper window holds "one" and stands on chgmsg's stack; the lower one is current
        // and holds "three".
        harness.dispatchText("[chgmsg id=" + upper + " layered=1]one[chgmsg id=" + lower +
                             " layered=1]three[lyrename id=a.x to=a]");
        const std::string upperNow = "a." + leaf, lowerNow = "a.x." + leaf;
        auto &windows = v.stage->getMessageLayers();
        EXPECT_EQ(windows.count(lower), 0u);
        ASSERT_EQ(windows.count(upperNow), 1u);
        ASSERT_EQ(windows.count(lowerNow), 1u);
        auto glyphs = [&windows](const std::string &name) {
            int count = 0;
            for (const auto &line : windows.at(name).layer->getLines())
                count += line->charCount;
            return count;
        };
        EXPECT_EQ(glyphs(upperNow), 3);
        EXPECT_EQ(glyphs(lowerNow), 5);
        EXPECT_TRUE(v.findLayer(upperNow));
        EXPECT_TRUE(v.findLayer(lowerNow));
        const CSaveData &data = *v.saveData;
        EXPECT_EQ(data.messageRecords.count(lower), 0u);
        ASSERT_EQ(data.messageRecords.count(upperNow), 1u);
        EXPECT_EQ(data.messageRecords.at(upperNow).back().attributes.at("data"), "one");
        ASSERT_EQ(data.messageRecords.count(lowerNow), 1u);
        EXPECT_EQ(data.messageRecords.at(lowerNow).back().attributes.at("data"), "three");
        EXPECT_EQ(v.fontStacks.count(lower), 0u);
        EXPECT_EQ(v.fontStacks.count(upperNow), 1u);
        EXPECT_EQ(v.currentMessageLayer, lowerNow);
        EXPECT_EQ(harness.getString("s.current_message_layer"), lowerNow);
        ASSERT_FALSE(v.messageLayerStack.empty());
        EXPECT_EQ(v.messageLayerStack.back(), upperNow);
        // Text goes on in the window that was current.
        harness.dispatchText("[print data=four]");
        EXPECT_EQ(data.messageRecords.at(lowerNow).back().attributes.at("data"), "four");
        EXPECT_EQ(glyphs(lowerNow), 9);
    }
}

// A window that a rename replaces and that is not itself renamed goes whole: neither its
// page nor its font stack nor the layer tags that named it "~old" stay behind, so a fresh
// engine that loads the game makes no window of that name to write the page into.
TEST_F(SaveGame, AWindowThatARenameReplacesLeavesNothingBehind) {
    CFixedMessageFonts fonts;
    const struct {
        const char *name;
        const char *replaced; // the window that goes
        const char *renamed;  // a layer that the rename put in its place
        const char *scene;    // the replaced window gets a page, a font and a "~" record
        const char *current;  // the window written to last
    } cases[] = {
        {"a container without records of its own onto the window", "old", "old.pic",
         "[chgmsg id=old layered=1][lyprop id=~old left=40][font size=30]Gone[rp]Gone too"
         "[chgmsg id=msg layered=1][lyc id=box.pic file=none width=10 height=10 color=ff0000]"
         "[lyrename id=box to=old]",
         "msg"},
        {"a window onto the container that holds the window", "box.old", "box",
         "[lyc id=box.pic file=none width=10 height=10 color=ff0000]"
         "[chgmsg id=box.old layered=1][lyprop id=~box.old left=40][font size=30]Gone[rp]Gone too"
         "[chgmsg id=msg layered=1]Hello[lyrename id=msg to=box]",
         "box"},
    };
    auto expectGone = [](CVeltaneHarness &harness, const char *replaced, const char *renamed) {
        CVeltane &v = harness.veltane();
        const CSaveData &data = *v.saveData;
        const std::string name = replaced;
        EXPECT_EQ(v.stage->getMessageLayers().count(name), 0u);
        EXPECT_EQ(data.messageRecords.count(name), 0u);
        EXPECT_EQ(data.pageFontStacks.count(name), 0u);
        EXPECT_EQ(data.layerTags.count("~" + name), 0u);
        EXPECT_EQ(v.fontStacks.count(name), 0u);
        EXPECT_TRUE(v.findLayer(renamed));
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        CHarnessFolders own;
        {
            CVeltaneHarness first(own);
            ASSERT_FALSE(first.boot(std::string("[autosave allow=2]\n") + test.scene + "\n[@]\n[stop]\n"));
            first.runFrame();
            ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT);
            SCOPED_TRACE("before the save");
            expectGone(first, test.replaced, test.renamed);
        }
        CVeltaneHarness second(own);
        ASSERT_FALSE(second.boot("[load file=autosave.dat]\n[stop]\n", "start.iet"));
        second.runFrame();
        ASSERT_EQ(second.status(), CVeltane::STATUS_CLICK_WAIT);
        SCOPED_TRACE("after the load");
        expectGone(second, test.replaced, test.renamed);
        EXPECT_EQ(second.veltane().currentMessageLayer, test.current);
    }
}

// The tags that named a window "~msg" follow it when it is renamed: a fresh engine puts the
// window where lyprop placed it, under its new name, and a finite lytween's end value too.
TEST_F(SaveGame, TagsThatNamedARenamedWindowFollowIt) {
    CFixedMessageFonts fonts;
    {
        CVeltaneHarness first(folders);
        ASSERT_FALSE(first.boot("[autosave allow=2]\n[chgmsg id=msg layered=1][lyprop id=~msg left=40]"
                                "[lytween id=~msg param=top from=0 to=25 time=0]Hello"
                                "[lyrename id=msg to=win]\n[@]\n[stop]\n"));
        first.runFrame();
        ASSERT_EQ(first.status(), CVeltane::STATUS_CLICK_WAIT);
        const LayerTagRecords &records = first.veltane().saveData->layerTags;
        EXPECT_EQ(records.count("~msg"), 0u);
        ASSERT_EQ(records.count("~win"), 1u);
        for (const CScriptBlock &record : records.at("~win"))
            EXPECT_EQ(record.attributes.at("id"), "~win") << record.name;
    }
    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[load file=autosave.dat]\n[stop]\n", "start.iet"));
    second.collectLog(1);
    second.runFrame();
    ASSERT_EQ(second.status(), CVeltane::STATUS_CLICK_WAIT);
    CVeltane &v = second.veltane();
    auto &windows = v.stage->getMessageLayers();
    EXPECT_EQ(windows.count("msg"), 0u);
    ASSERT_EQ(windows.count("win"), 1u);
    EXPECT_FLOAT_EQ(windows.at("win").layer->getX(), 40.0f);
    EXPECT_FLOAT_EQ(windows.at("win").layer->getY(), 25.0f);
    const std::vector<std::string> log = second.takeLogLines();
    EXPECT_FALSE(contains(log, "指定されたレイヤーが見つかりません。")) << joined(log);
}

// The Lua hooks hear of every save and load with the file's name; a failing hook is dropped
// and the save goes on.
TEST_F(SaveGame, SaveAndLoadHooksHearTheFileName) {
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    CVeltane &v = harness.veltane();
    v.onSave = "saving";
    v.onLoad = "loaded";
    harness.dispatchText("[save file=slot.dat]\n");
    harness.dispatchText("[load file=slot.dat]\n");
    std::vector<std::string> calls = harness.lua().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "saving(file=slot.dat,)"), calls.end()) << joined(calls);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "loaded(file=slot.dat,)"), calls.end()) << joined(calls);

    std::filesystem::remove(folders.save + "/slot.dat");
    v.onSave = "saving";
    harness.lua().failFunction = "saving";
    harness.dispatchText("[save file=slot.dat]\n");
    EXPECT_TRUE(folders.hasSave("slot.dat"));
    EXPECT_EQ(v.onSave, "");
}

// A load ends the frame's run of blocks: a game that saves a slot and loads it at once, so
// that the save stands on its own load, loads once a frame for ever, and every frame ends
// (the frame's other work, such as its Lua hook, goes on) and takes the player's input: a
// click between frames on a button of the loaded scene reaches its reaction. So for the
// player's own save and for a foreign one alike.
TEST_F(SaveGame, ALoadEndsTheFramesRunOfBlocks) {
    // The player agrees to load the foreign save.
    CQuestionAnswers answer(true);
    // Four frames, each loading once, then a click on the button (a frame with the button
    // held, one without): two frames more, and the reaction ran. Its variable is a global
    // one, which a load keeps (and the second game finds the first one's in saveg.dat); the
    // foreign save's reaction runs marked, and may not set it: its refusal shows that it ran.
    const auto loadsEveryFrameAndTakesAClick = [](CVeltaneHarness &game, bool foreign) {
        // A frame that went on loading would run the frame's whole budget of blocks, each one
        // a load: far longer than a test may take.
        const ::veltane::testing::Watchdog watchdog("frames that load a save", std::chrono::seconds(60));
        game.veltane().variables->setString("g.clicked", "");
        for (int frame = 1; frame <= 4; ++frame) {
            game.runFrame();
            EXPECT_EQ(game.saves().stateRestores, frame);
            EXPECT_EQ(game.saves().lastRestoreForeign, foreign);
        }
        EXPECT_EQ(game.status(), CVeltane::STATUS_RUN);
        EXPECT_EQ(game.getString("g.clicked"), "");
        game.inputSampler().cursorX = 50;
        game.inputSampler().cursorY = 50;
        game.press(1);
        EXPECT_EQ(game.saves().stateRestores, 6);
        EXPECT_EQ(game.saves().lastRestoreForeign, foreign);
        EXPECT_EQ(game.getString("g.clicked"), foreign ? "" : "1");
        if (foreign) {
            EXPECT_TRUE(contains(game.takeLogLines(), "変数 g.clicked を変えられない"));
        }
    };
    {
        CVeltaneHarness own(folders);
        ASSERT_FALSE(own.boot("[lyc id=button file=none width=100 height=100 color=ffffff]"
                              "[lyprop id=button left=50 top=50]"
                              "[setonclick id=button handler=var name=g.clicked data=1][flip]\n"
                              "[save file=a.dat][load file=a.dat]\n"));
        own.veltane().onEnterFrame = "tick";
        loadsEveryFrameAndTakesAClick(own, false);
        const std::vector<std::string> &calls = own.lua().calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "tick"), 6) << joined(calls);
    }
    folders.playerData = folders.game + "/another-player";
    CVeltaneHarness foreign(folders);
    CDynamicVariables::instance().setInt("ini.DebugMode", 2);
    CDynamicVariables::instance().setInt("ini.DebugLevel", 1);
    ASSERT_FALSE(foreign.boot("[load file=a.dat]\n", "start.iet"));
    loadsEveryFrameAndTakesAClick(foreign, true);
}

// Every restore ends the frame's run of blocks as a slot's load does: a load of "saveg.dat" or
// "system.dat", and a state the game's Lua hands back from memory. A game that restores on each
// pass of a loop so passes once a frame, until it stops after its fourth pass.
TEST_F(SaveGame, EveryRestoreEndsTheFramesRunOfBlocks) {
    const struct {
        const char *what;
        const char *keep;
        const char *restore;
    } cases[] = {
        {"a slot", "[save file=slot.dat]", "[load file=slot.dat]"},
        {"saveg.dat", "[save]", "[load file=saveg.dat]"},
        {"system.dat", "[save]", "[load file=system.dat]"},
        {"a state in memory", "[calllua function=keep]", "[calllua function=restore]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CVeltaneHarness game(folders, 2, HarnessLua::Real);
        // A slot or memory state goes on after what kept it; the global files' loads after
        // themselves, to the jump back.
        ASSERT_FALSE(game.boot(std::string(c.keep) + "\n*again\n[calllua function=pass]\n[if estimate=$t.again]" +
                               c.restore + "[jump label=again][/if]\n[stop]\n"));
        ASSERT_FALSE(game.luaHost().runString(
            "passes = 0\n"
            "function keep(e) state = e:saveToMemory() end\n"
            "function restore(e) e:loadFromMemory(state) end\n"
            "function pass(e)\n"
            "  passes = passes + 1\n"
            "  e:tag({'var', name = 't.again', data = passes < 4 and '1' or '0'})\n"
            "end\n"))
            << game.luaHost().errorText;
        lua_State *L = game.luaHost().getState();
        for (int frame = 1; frame <= 5; ++frame) {
            game.runFrame();
            lua_getglobal(L, "passes");
            EXPECT_EQ(lua_tonumber(L, -1), std::min(frame, 4)) << "frame " << frame;
            lua_pop(L, 1);
        }
        EXPECT_EQ(game.status(), CVeltane::STATUS_STOP);
    }
}

} // namespace
} // namespace veltane::test
