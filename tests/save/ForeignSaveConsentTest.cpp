// A save this installation did not sign for this game and this name loads only when the player
// agrees to a question; each file name takes only its own kind of save. The player's answers
// come from a question hook, as the headless driver's do. "Another installation" is a second
// engine whose player's data folder, and so whose key, differs; "another game" is a second
// game folder whose engine has the same key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/VeltaneHarness.h"
#include "display/VeltaneLayer.h"
#include "resource/DynamicVariables.h"
#include "save/SaveContainer.h"
#include "save/SaveData.h"
#include "stage/Stage.h"

namespace veltane::test {
namespace {

const char *const kFromElsewhere = ": このセーブデータは別の環境で作られたか、作られた後に書き換えられています。";
const char *const kDeclined = ": 別の環境のセーブデータの読み込みが許可されなかったため、読み込みませんでした。";
const char *const kWarning = "信頼できる相手から受け取ったものだけを読み込んでください。";

bool contains(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

// The engine's log from its start, the start-up reads included.
void logFromTheStart() {
    CDynamicVariables::instance().setInt("ini.DebugMode", 2);
    CDynamicVariables::instance().setInt("ini.DebugLevel", 1);
}

// Starts the game and runs its first frame, in which the script runs up to its stop.
bool bootAndRun(CVeltaneHarness &harness, const std::string &scenario) {
    if (harness.boot(scenario))
        return true;
    harness.runFrame();
    return false;
}

class ForeignSaveConsent : public ::testing::Test {
protected:
    CHarnessFolders folders;

    // Another installation plays the game in folders and leaves a slot save of a game state
    // (v=saved, a layer) in "slot.dat", and its "saveg.dat" and "system.dat" (g.mark=1, s.mark=2).
    void anotherInstallationSaves() {
        const std::string player = folders.playerData;
        folders.playerData = folders.game + "/another-player";
        {
            CVeltaneHarness other(folders);
            ASSERT_FALSE(bootAndRun(other, "[var name=g.mark data=1]\n[var name=s.mark data=2]\n"
                                    "[lyc id=bg width=8 height=8 color=ff0000]\n[var name=v data=saved]\n"
                                    "[save file=slot.dat]\n[stop]\n"));
        }
        folders.playerData = player;
        ASSERT_TRUE(folders.hasSave("slot.dat"));
        ASSERT_TRUE(folders.hasSave("saveg.dat"));
        ASSERT_TRUE(folders.hasSave("system.dat"));
    }
};

// Yes loads the foreign slot marked, as before the question existed; No reads nothing of it:
// the game's state and variables stay as they were, the load fails as for a missing file, and
// the log says why. One load asks once, in the engine's words.
TEST_F(ForeignSaveConsent, YesLoadsASlotMarkedAndNoReadsNothingOfIt) {
    anotherInstallationSaves();
    // Only the slot is at issue here.
    std::filesystem::remove(folders.save + "/saveg.dat");
    std::filesystem::remove(folders.save + "/system.dat");
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "yes" : "no");
        CQuestionAnswers player(answer);
        CVeltaneHarness harness(folders);
        logFromTheStart();
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=mine]\n[stop]\n"));
        ASSERT_TRUE(player.questions.empty()) << "nothing foreign at start-up";
        harness.takeLogLines();
        const std::string before = harness.dumpVariables();
        const int32_t versionBefore = harness.saves().loadedVersion;

        const bool failed = harness.saves().load("slot.dat", true);
        ASSERT_EQ(player.questions.size(), 1u);
        EXPECT_NE(player.questions[0].find("「slot.dat」"), std::string::npos) << player.questions[0];
        EXPECT_NE(player.questions[0].find(kWarning), std::string::npos) << player.questions[0];
        EXPECT_NE(player.questions[0].find("このコンピューターの上でゲームに動作をさせることができます"),
                  std::string::npos);
        const std::vector<std::string> log = harness.takeLogLines();
        if (answer) {
            EXPECT_FALSE(failed);
            EXPECT_EQ(harness.saves().stateRestores, 1);
            EXPECT_TRUE(harness.saves().lastRestoreForeign);
            EXPECT_EQ(harness.getString("v"), "saved");
            EXPECT_TRUE(contains(log, std::string("slot.dat") + kFromElsewhere));
            EXPECT_FALSE(contains(log, kDeclined));
        } else {
            // As a missing file: true, and nothing changed.
            EXPECT_TRUE(failed);
            EXPECT_EQ(harness.saves().load("missing.dat", false), failed);
            EXPECT_EQ(harness.saves().stateRestores, 0);
            EXPECT_EQ(harness.dumpVariables(), before);
            EXPECT_EQ(harness.saves().loadedVersion, versionBefore);
            EXPECT_EQ(harness.veltane().stage->getRootLayer()->findChild("bg"), nullptr);
            EXPECT_TRUE(contains(log, std::string("slot.dat") + kDeclined)) << log.size();
            EXPECT_FALSE(contains(log, kFromElsewhere));
            EXPECT_EQ(player.questions.size(), 1u) << "a missing file asks nothing";
        }
    }
}

// At start-up a foreign "saveg.dat" and "system.dat" get one question. No reads neither, and
// when the engine then writes its own, the foreign files are kept beside under ".foreign":
// nothing is lost, and the kept files are never read. Yes reads both.
TEST_F(ForeignSaveConsent, StartUpAsksOnceForBothGlobalFilesAndNoKeepsThemBeside) {
    anotherInstallationSaves();
    const std::string theirGlobal = folders.readSave("saveg.dat");
    const std::string theirSystem = folders.readSave("system.dat");
    {
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        logFromTheStart();
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        ASSERT_EQ(player.questions.size(), 1u);
        EXPECT_NE(player.questions[0].find("「saveg.dat」と「system.dat」"), std::string::npos)
            << player.questions[0];
        EXPECT_NE(player.questions[0].find(".foreign"), std::string::npos) << player.questions[0];
        EXPECT_EQ(harness.getString("g.mark"), "");
        EXPECT_EQ(harness.getString("s.mark"), "");
        std::vector<std::string> log = harness.takeLogLines();
        EXPECT_TRUE(contains(log, std::string("saveg.dat") + kDeclined));
        EXPECT_TRUE(contains(log, std::string("system.dat") + kDeclined));
        EXPECT_FALSE(contains(log, kFromElsewhere));
        // Nothing is written over them before the engine writes its own.
        EXPECT_EQ(folders.readSave("saveg.dat"), theirGlobal);
        EXPECT_FALSE(folders.hasSave("saveg.dat.foreign"));

        harness.dispatchText("[var name=g.mine data=3]\n[save]\n");
        EXPECT_EQ(folders.readSave("saveg.dat.foreign"), theirGlobal);
        EXPECT_EQ(folders.readSave("system.dat.foreign"), theirSystem);
        EXPECT_NE(folders.readSave("saveg.dat"), theirGlobal);
        log = harness.takeLogLines();
        EXPECT_TRUE(contains(log, "saveg.dat: 読み込まなかった別の環境のセーブデータを saveg.dat.foreign として残しました。"));
        // Kept once: later writes go over the engine's own file.
        harness.dispatchText("[var name=g.mine data=4]\n[save]\n");
        EXPECT_EQ(folders.readSave("saveg.dat.foreign"), theirGlobal);
        EXPECT_FALSE(folders.hasSave("saveg.dat.foreign2"));
        EXPECT_FALSE(contains(harness.takeLogLines(), "として残しました"));
    }
    {
        // The engine's own files now: no question, and the kept files are not read.
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_TRUE(player.questions.empty());
        EXPECT_EQ(harness.getString("g.mine"), "4");
        EXPECT_EQ(harness.getString("g.mark"), "");
    }
    // Yes, with their files back: both read after one question.
    folders.writeSave("saveg.dat", theirGlobal);
    folders.writeSave("system.dat", theirSystem);
    CQuestionAnswers player(true);
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
    EXPECT_EQ(player.questions.size(), 1u);
    EXPECT_EQ(harness.getString("g.mark"), "1");
    EXPECT_EQ(harness.getString("s.mark"), "2");
}

// Each file name takes only its own kind, whoever signed the file and whatever the player
// answers: a game state copied in as "saveg.dat" is not restored at start-up. The files here
// are signed for the name they lie under, so that only their kind refuses them.
TEST_F(ForeignSaveConsent, EachFileNameTakesOnlyItsOwnKind) {
    struct Case {
        const char *what;
        const char *from; // the file the engine wrote, of its kind
        const char *as;   // the name it lies under
        const char *kind; // what the log says the name takes
    } cases[] = {
        {"a slot as saveg.dat", "slot.dat", "saveg.dat", "グローバルデータ"},
        {"a slot as system.dat", "slot.dat", "system.dat", "システムデータ"},
        {"saveg.dat as system.dat", "saveg.dat", "system.dat", "システムデータ"},
        {"system.dat as saveg.dat", "system.dat", "saveg.dat", "グローバルデータ"},
        {"saveg.dat as a slot", "saveg.dat", "other.dat", "ゲームの状態"},
        {"system.dat as a slot", "system.dat", "other.dat", "ゲームの状態"},
    };
    platform::InstallationKey key{};
    ASSERT_NE(platform::loadInstallationKey(folders.playerData, true, key),
              platform::InstallationKeyResult::NotMade);
    {
        CVeltaneHarness own(folders);
        ASSERT_FALSE(bootAndRun(own, "[var name=g.mark data=1]\n[var name=s.mark data=2]\n[var name=v data=saved]\n"
                              "[save file=slot.dat]\n[stop]\n"));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        game.playerData = folders.playerData;
        // The same engine's file, re-signed for the name it now lies under.
        std::string bytes = folders.readSave(c.from);
        std::vector<uint8_t> container(bytes.begin(), bytes.end() - SAVE_SIGNATURE_BYTES);
        ASSERT_FALSE(signSaveContainer(container, key,
                                       {std::filesystem::path(game.game).filename().string(),
                                        saveRoleOfName(c.as)}));
        game.writeSave(c.as, std::string(container.begin(), container.end()));

        CQuestionAnswers player(true);
        CVeltaneHarness harness(game);
        logFromTheStart();
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=mine]\n[stop]\n"));
        const bool slot = saveRoleOfName(c.as) == SaveRole::Slot;
        if (slot) {
            EXPECT_TRUE(harness.saves().load(c.as, false));
        }
        EXPECT_TRUE(player.questions.empty());
        EXPECT_EQ(harness.saves().stateRestores, 0);
        EXPECT_EQ(harness.getString("v"), "mine");
        EXPECT_EQ(harness.getString("g.mark"), "");
        EXPECT_EQ(harness.getString("s.mark"), "");
        EXPECT_TRUE(contains(harness.takeLogLines(), std::string(c.as) + ": このファイル名で読み込めるのは" +
                                                         c.kind + "だけのため、読み込みませんでした。"));
    }
}

// The signature names the game: the player's own save loads without a question in its game
// (and in a new version of it that keeps SAVEPATH in the player's data folder), while the same
// key's save of another game is foreign. A slot renamed "saveg.dat" is refused.
TEST_F(ForeignSaveConsent, OwnSavesLoadWithoutAQuestionOnlyInTheirOwnGame) {
    struct Case {
        const char *what;
        const char *savePath; // SAVEPATH of both games, or of the second (after '|')
        int csidl;
        bool sameFolder;
        bool own;
    } cases[] = {
        {"the same game", "", -1, true, true},
        {"another game beside its saves", "", -1, false, false},
        {"another game, both keeping saves below the game as save", "save", -1, false, false},
        {"a new version in another folder, saves in the player's data", "dawn", 28, false, true},
        {"another game's saves in the player's data", "dawn|dusk", 28, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders first;
        const std::string paths = c.savePath;
        const size_t bar = paths.find('|');
        const std::string firstPath = paths.substr(0, bar);
        const std::string secondPath = bar == std::string::npos ? firstPath : paths.substr(bar + 1);
        auto useSettings = [&](const std::string &savePath) {
            CDynamicVariables::instance().setString("ini.SavePath", savePath);
            CDynamicVariables::instance().setInt("ini.SavePathCSIDL", c.csidl);
        };
        {
            CVeltaneHarness harness(first);
            useSettings(firstPath);
            ASSERT_FALSE(bootAndRun(harness, "[var name=v data=saved]\n[save file=slot.dat]\n[stop]\n"));
        }
        CHarnessFolders secondFolders;
        secondFolders.playerData = first.playerData;
        const CHarnessFolders &second = c.sameFolder ? first : secondFolders;
        if (!c.sameFolder) {
            second.writeSave("slot.dat", first.readSave("slot.dat"));
        }
        CQuestionAnswers player(false);
        CVeltaneHarness harness(second);
        useSettings(secondPath);
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=mine]\n[stop]\n"));
        const bool failed = harness.saves().load("slot.dat", false);
        EXPECT_EQ(failed, !c.own);
        EXPECT_EQ(player.questions.size(), c.own ? 0u : 1u);
        EXPECT_EQ(harness.getString("v"), c.own ? "saved" : "mine");
        if (c.own) {
            EXPECT_FALSE(harness.saves().lastRestoreForeign);
        }
    }

    // The player's own slot renamed "saveg.dat": no game state at start-up, and no question.
    {
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=saved]\n[save file=slot.dat]\n[stop]\n"));
    }
    folders.writeSave("saveg.dat", folders.readSave("slot.dat"));
    std::filesystem::remove(folders.save + "/system.dat");
    CQuestionAnswers player(false);
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
    EXPECT_TRUE(player.questions.empty());
    EXPECT_EQ(harness.saves().stateRestores, 0);
    EXPECT_EQ(harness.getString("v"), "");
}

} // namespace
} // namespace veltane::test
