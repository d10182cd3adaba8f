// A save this installation did not sign for this game and this name loads only when the player
// agrees to a question; each file name takes only its own kind of save. The player's answers
// come from a question hook, as the headless driver's do. "Another installation" is a second
// engine whose player's data folder, and so whose key, differs; "another game" is a second
// game folder whose engine has the same key.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/VeltaneHarness.h"
#include "display/VeltaneLayer.h"
#include "resource/DynamicVariables.h"
#include "save/SaveContainer.h"
#include "save/SaveData.h"
#include "stage/Stage.h"
#include "trust/SaveTrust.h"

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
    struct Case {
        const char *what;
        bool answer;
        bool loads;         // else as a missing file: true, and nothing changed
        const char *v;      // the variable the slot saved as "saved"
        const char *logged; // after "slot.dat"
        const char *notLogged;
    };
    const Case cases[] = {
        {"yes", true, true, "saved", kFromElsewhere, kDeclined},
        {"no", false, false, "mine", kDeclined, kFromElsewhere},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CQuestionAnswers player(c.answer);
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
        EXPECT_EQ(failed, !c.loads);
        EXPECT_EQ(harness.saves().stateRestores, c.loads ? 1 : 0);
        EXPECT_EQ(harness.saves().lastRestoreForeign, c.loads);
        EXPECT_EQ(harness.getString("v"), c.v);
        EXPECT_EQ(harness.dumpVariables() != before, c.loads);
        EXPECT_EQ(harness.saves().loadedVersion != versionBefore, c.loads);
        EXPECT_EQ(harness.veltane().stage->getRootLayer()->findChild("bg") != nullptr, c.loads);
        EXPECT_TRUE(contains(log, std::string("slot.dat") + c.logged)) << log.size();
        EXPECT_FALSE(contains(log, c.notLogged));
        EXPECT_TRUE(harness.saves().load("missing.dat", false)) << "as a missing file";
        EXPECT_EQ(player.questions.size(), 1u) << "a missing file asks nothing";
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
        EXPECT_NE(player.questions[0].find("「saveg.dat」\nファイル名: 「system.dat」"), std::string::npos)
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
        std::vector<uint8_t> container(bytes.begin(), bytes.end() - trust::SAVE_SIGNATURE_BYTES);
        ASSERT_FALSE(trust::signSaveBytes(container, key,
                                       {std::filesystem::path(game.game).filename().string(),
                                        trust::saveRoleOfName(c.as)}));
        game.writeSave(c.as, std::string(container.begin(), container.end()));

        CQuestionAnswers player(true);
        CVeltaneHarness harness(game);
        logFromTheStart();
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=mine]\n[stop]\n"));
        const bool slot = trust::saveRoleOfName(c.as) == trust::SaveRole::Slot;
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
        {"the same with SAVEPATH_CSIDL 0, a folder of the player's data like any other", "dawn", 0, false, true},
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

// The player's own saves stay the player's own however the game's folder is spelled when it
// starts (a trailing "/.", a link) and after the folder is renamed together with its saves: no
// question, nothing set aside, the saves read as they were written.
TEST_F(ForeignSaveConsent, OwnSavesStayOwnHoweverTheGameFolderIsSpelled) {
    {
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[var name=g.progress data=7]\n[var name=v data=saved]\n"
                                         "[save file=slot.dat]\n[stop]\n"));
    }
    const std::string game = folders.game;
    const std::string playerData = folders.playerData;
    std::filesystem::create_directory_symlink(game, game + "-link");
    struct Spelling {
        const char *what;
        std::string folder;
        bool rename;
    };
    const Spelling spellings[] = {
        {"as it was", game, false},
        {"with a trailing /.", game + "/.", false},
        {"through a link", game + "-link", false},
        {"renamed together with its saves", game + "-renamed", true},
    };
    for (const Spelling &spelling : spellings) {
        SCOPED_TRACE(spelling.what);
        if (spelling.rename) {
            std::filesystem::rename(game, spelling.folder);
            // The harness keeps the player's key in the game folder, which moved with it.
            folders.playerData = spelling.folder + "/player";
        }
        folders.game = spelling.folder;
        folders.save = spelling.folder + "/save";
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_EQ(harness.getString("g.progress"), "7");
        EXPECT_FALSE(harness.saves().load("slot.dat", false));
        EXPECT_EQ(harness.getString("v"), "saved");
        EXPECT_FALSE(harness.saves().lastRestoreForeign);
        EXPECT_TRUE(player.questions.empty());
        EXPECT_FALSE(folders.hasSave("saveg.dat.foreign"));
    }
    std::filesystem::rename(game + "-renamed", game);
    std::filesystem::remove(game + "-link");
    folders.game = game;
    folders.save = game + "/save";
    folders.playerData = playerData;
}

// Two games are never one by the accident of a spelling: the same player's save of one game,
// copied into another that starts under the same kind of name, is foreign there.
TEST_F(ForeignSaveConsent, AnotherGameSpelledTheSameWayIsAnotherGame) {
    const std::string firstGame = folders.game;
    folders.game = firstGame + "/.";
    folders.save = folders.game + "/save";
    {
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=saved]\n[save file=slot.dat]\n[stop]\n"));
    }
    CHarnessFolders second;
    second.playerData = folders.playerData;
    second.writeSave("slot.dat", folders.readSave("slot.dat"));
    const std::string secondGame = second.game;
    second.game = secondGame + "/.";
    second.save = second.game + "/save";
    {
        CQuestionAnswers player(false);
        CVeltaneHarness harness(second);
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=mine]\n[stop]\n"));
        EXPECT_TRUE(harness.saves().load("slot.dat", false));
        EXPECT_EQ(player.questions.size(), 1u);
        EXPECT_EQ(harness.getString("v"), "mine");
    }
    second.game = secondGame;
    folders.game = firstGame;
    folders.save = firstGame + "/save";
}

// Who wrote a file is judged on its stored bytes, before anything is inflated: a foreign file
// the player declines is never inflated (a damaged body says nothing), and one the player
// agrees to is inflated only then.
TEST_F(ForeignSaveConsent, AFileIsJudgedBeforeItIsInflated) {
    anotherInstallationSaves();
    std::string global = folders.readSave("saveg.dat");
    // Damage the zlib body, well before the signing trailer.
    global[14] = static_cast<char>(global[14] ^ 0x5A);
    folders.writeSave("saveg.dat", global);
    std::filesystem::remove(folders.save + "/system.dat");
    const std::string damaged = "saveg.dat: セーブデータが壊れている";
    const std::string declined = std::string("saveg.dat") + kDeclined;
    struct Case {
        const char *what;
        bool answer;
        std::string logged, notLogged;
    };
    const Case cases[] = {
        {"no: never inflated", false, declined, damaged},
        {"yes: inflated, and found damaged", true, damaged, declined},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CQuestionAnswers player(c.answer);
        CVeltaneHarness harness(folders);
        logFromTheStart();
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_EQ(player.questions.size(), 1u);
        const std::vector<std::string> log = harness.takeLogLines();
        EXPECT_TRUE(contains(log, c.logged));
        EXPECT_FALSE(contains(log, c.notLogged));
    }
}

// Saves that the game ships in its archive are the game's own files: no question, and nothing
// they bring is marked.
TEST_F(ForeignSaveConsent, SavesInTheGamesArchiveAreTheGames) {
    anotherInstallationSaves();
    const std::string system = folders.readSave("system.dat");
    const std::string slot = folders.readSave("slot.dat");
    for (const char *name : {"saveg.dat", "system.dat", "slot.dat"})
        std::filesystem::remove(folders.save + "/" + name);
    CQuestionAnswers player(false);
    CVeltaneHarness harness(folders);
    harness.writeArchive({{"system.dat", system}, {"default.dat", slot}});
    ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
    EXPECT_EQ(harness.getString("s.mark"), "2");
    EXPECT_FALSE(harness.saves().load("default.dat", false));
    EXPECT_EQ(harness.getString("v"), "saved");
    EXPECT_FALSE(harness.saves().lastRestoreForeign);
    EXPECT_TRUE(player.questions.empty());
}

// At start-up with the player's own "saveg.dat" and another installation's "system.dat", the
// one question names only the foreign file, and a No declines only that one.
TEST_F(ForeignSaveConsent, StartUpAsksOnlyAboutTheForeignGlobalFile) {
    anotherInstallationSaves();
    const std::string theirSystem = folders.readSave("system.dat");
    std::filesystem::remove(folders.save + "/saveg.dat");
    std::filesystem::remove(folders.save + "/system.dat");
    {
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[var name=g.own data=5]\n[save]\n[stop]\n"));
    }
    folders.writeSave("system.dat", theirSystem);
    CQuestionAnswers player(false);
    CVeltaneHarness harness(folders);
    logFromTheStart();
    ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
    ASSERT_EQ(player.questions.size(), 1u);
    EXPECT_NE(player.questions[0].find("「system.dat」"), std::string::npos) << player.questions[0];
    EXPECT_EQ(player.questions[0].find("saveg.dat"), std::string::npos) << player.questions[0];
    EXPECT_EQ(harness.getString("g.own"), "5");
    EXPECT_EQ(harness.getString("s.mark"), "");
    const std::vector<std::string> log = harness.takeLogLines();
    EXPECT_TRUE(contains(log, std::string("system.dat") + kDeclined));
    EXPECT_FALSE(contains(log, std::string("saveg.dat") + kDeclined));
}

// A declined file is kept under the first free name of ".foreign", ".foreign2" ... ".foreign9"
// before the engine writes its own: a name that holds other bytes, a folder or a pipe is
// taken, and a kept file already there stays as it was; the same bytes kept before count as
// kept. With no name free the oldest of them makes room: it is set aside under its name with a
// random ending, and the engine writes its own file.
TEST_F(ForeignSaveConsent, ADeclinedFileIsKeptUnderTheFirstFreeName) {
    anotherInstallationSaves();
    const std::string theirGlobal = folders.readSave("saveg.dat");
    std::filesystem::remove(folders.save + "/system.dat");
    const auto kept = [](int n) { return trust::CSaveTrust::keptForeignName("saveg.dat", n); };
    enum class Taken { Other, Folder, Pipe, Same };
    struct Case {
        const char *what;
        std::vector<Taken> taken; // what stands at .foreign, .foreign2, ... beforehand
        int keptAt;               // where the file is kept, 0 when nowhere
    };
    const Case cases[] = {
        {"the first name free", {}, 1},
        {"an older kept file at .foreign", {Taken::Other}, 2},
        {"a folder and a pipe on the way", {Taken::Other, Taken::Folder, Taken::Pipe}, 4},
        {"eight taken", std::vector<Taken>(8, Taken::Other), 9},
        {"the same bytes kept before", {Taken::Other, Taken::Same}, 2},
        {"none free", std::vector<Taken>(9, Taken::Other), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int n = 1; n <= 9; ++n)
            std::filesystem::remove_all(folders.save + "/" + kept(n));
        folders.writeSave("saveg.dat", theirGlobal);
        for (size_t i = 0; i < c.taken.size(); ++i) {
            const std::string path = folders.save + "/" + kept(static_cast<int>(i) + 1);
            switch (c.taken[i]) {
            case Taken::Other:
                folders.writeSave(kept(static_cast<int>(i) + 1), "an older kept file " + std::to_string(i));
                break;
            case Taken::Folder:
                std::filesystem::create_directories(path);
                break;
            case Taken::Pipe:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            case Taken::Same:
                folders.writeSave(kept(static_cast<int>(i) + 1), theirGlobal);
                break;
            }
        }
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        logFromTheStart();
        ASSERT_FALSE(bootAndRun(harness, "[var name=g.mine data=3]\n[save]\n[stop]\n"));
        for (size_t i = 0; i < c.taken.size(); ++i) {
            if (c.taken[i] != Taken::Other)
                continue;
            // The one that made room, under its name with an ending of its own.
            std::string name = kept(static_cast<int>(i) + 1);
            for (const auto &entry : std::filesystem::directory_iterator(folders.save))
                if (c.keptAt == static_cast<int>(i) + 1 &&
                    entry.path().filename().string().rfind(name + "-", 0) == 0)
                    name = entry.path().filename().string();
            EXPECT_EQ(folders.readSave(name), "an older kept file " + std::to_string(i));
        }
        EXPECT_EQ(folders.readSave(kept(c.keptAt)), theirGlobal);
        EXPECT_NE(folders.readSave("saveg.dat"), theirGlobal);
        for (int n = std::max(c.keptAt, static_cast<int>(c.taken.size())) + 1; n <= 9; ++n)
            EXPECT_FALSE(folders.hasSave(kept(n))) << n;
    }
}

// Every writer of a declined name keeps the foreign file first, not only the engine's own saves:
// the game's file copy onto it does too.
TEST_F(ForeignSaveConsent, ACopyOntoADeclinedFileKeepsItFirst) {
    anotherInstallationSaves();
    const std::string theirGlobal = folders.readSave("saveg.dat");
    std::filesystem::remove(folders.save + "/system.dat");
    CQuestionAnswers player(false);
    CVeltaneHarness harness(folders);
    harness.writeFile("default-global.dat", "the game's default");
    ASSERT_FALSE(bootAndRun(harness, "[file command=copy src=default-global.dat dst=save/saveg.dat]\n[stop]\n"));
    EXPECT_EQ(folders.readSave("saveg.dat.foreign"), theirGlobal);
    EXPECT_EQ(folders.readSave("saveg.dat"), "the game's default");
}

// A slot the player declined is remembered across runs: a later run that writes over it keeps it
// beside first. Once kept, gone, or replaced by one of the player's own, it is forgotten.
TEST_F(ForeignSaveConsent, ASlotDeclinedInAnEarlierRunIsKeptBeforeALaterRunWritesOverIt) {
    anotherInstallationSaves();
    std::filesystem::remove(folders.save + "/saveg.dat");
    std::filesystem::remove(folders.save + "/system.dat");
    const std::string theirSlot = folders.readSave("slot.dat");
    folders.writeSave("gone.dat", theirSlot);
    {
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_TRUE(harness.saves().load("slot.dat", false));
        EXPECT_TRUE(harness.saves().load("gone.dat", false));
        EXPECT_EQ(player.questions.size(), 2u);
    }
    std::filesystem::remove(folders.save + "/gone.dat");
    {
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        logFromTheStart();
        ASSERT_FALSE(bootAndRun(
            harness, "[var name=v data=mine]\n[save file=slot.dat]\n[save file=gone.dat]\n[stop]\n"));
        EXPECT_TRUE(player.questions.empty());
        EXPECT_TRUE(contains(
            harness.takeLogLines(),
            "slot.dat: 読み込まなかった別の環境のセーブデータを slot.dat.foreign として残しました。"));
    }
    EXPECT_EQ(folders.readSave("slot.dat.foreign"), theirSlot);
    EXPECT_FALSE(folders.hasSave("gone.dat.foreign"));
    trust::CGameIdentities remembered;
    ASSERT_EQ(remembered.read(folders.playerData), trust::CGameIdentities::ReadResult::Read);
    const trust::CGameIdentities::Folder *record =
        remembered.find(std::filesystem::canonical(folders.save).string());
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->declined.empty());
    // The player's own slot now: written over as any other, nothing more kept.
    CQuestionAnswers player(false);
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(bootAndRun(harness, "[var name=v data=again]\n[save file=slot.dat]\n[stop]\n"));
    EXPECT_EQ(folders.readSave("slot.dat.foreign"), theirSlot);
    EXPECT_FALSE(folders.hasSave("slot.dat.foreign2"));
    EXPECT_FALSE(harness.saves().load("slot.dat", false));
    EXPECT_EQ(harness.getString("v"), "again");
    EXPECT_TRUE(player.questions.empty());
}

} // namespace
} // namespace veltane::test
