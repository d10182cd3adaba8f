// The game's identity file in the save folder (".veltane-game-id") is a convenience, never a
// stake: copy and sync tools drop dot files, and a shared save folder brings its own. Whatever
// happens to it, the player's own saves stay the player's own, nothing is asked about them and
// nothing of theirs is set aside or written over. "Another installation" is a second engine
// whose player's data folder, and so whose key, differs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/VeltaneHarness.h"
#include "language/ScriptBlock.h"
#include "resource/DynamicVariables.h"
#include "save/SaveData.h"
#include "trust/SaveTrust.h"

namespace veltane::test {
namespace {

namespace fs = std::filesystem;

const char *const kIdFile = trust::CSaveTrust::GAME_ID_FILE;

bool bootAndRun(CVeltaneHarness &harness, const std::string &scenario) {
    if (harness.boot(scenario))
        return true;
    harness.runFrame();
    return false;
}

CScriptBlock block(const std::string &name, const AttributeMap &attributes) {
    CScriptBlock made(name);
    made.attributes = attributes;
    return made;
}

// The files the engine set aside in the save folder (".foreign", ".foreign2", ...), by name.
std::vector<std::string> setAside(const CHarnessFolders &folders) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folders.save))
        if (entry.path().filename().string().find(".foreign") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

class GameIdentityFile : public ::testing::Test {
protected:
    CHarnessFolders folders;
    std::string ownIdentity; // the id file as the player's engine wrote it
    std::string ownSlot;

    // The player plays: progress 42 in "saveg.dat", and the slot "mine.dat".
    void playerPlays() {
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[var name=g.progress data=42]\n[var name=v data=mine]\n"
                                         "[save file=mine.dat]\n[save]\n[stop]\n"));
        ownIdentity = folders.readSave(kIdFile);
        ownSlot = folders.readSave("mine.dat");
        ASSERT_FALSE(ownIdentity.empty());
        ASSERT_FALSE(ownSlot.empty());
    }

    // The player's engine starts over the save folder as it is, answering every question with
    // answer: the progress is the player's, nothing is asked or set aside, the slot loads as the
    // player's own, and a save writes the player's files as before.
    void playerFindsEverything(bool answer) {
        {
            CQuestionAnswers player(answer);
            CVeltaneHarness harness(folders);
            ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
            EXPECT_EQ(harness.getString("g.progress"), "42");
            EXPECT_FALSE(harness.saves().load("mine.dat", false));
            EXPECT_FALSE(harness.saves().lastRestoreForeign);
            EXPECT_EQ(harness.getString("v"), "mine");
            harness.dispatchText("[var name=g.seen data=1]\n[save]\n");
            EXPECT_TRUE(player.questions.empty()) << player.questions.front();
        }
        EXPECT_EQ(setAside(folders), std::vector<std::string>());
        EXPECT_TRUE(folders.readSave("mine.dat") == ownSlot) << "the player's slot was written over";
        EXPECT_EQ(folders.readSave(kIdFile), ownIdentity);
        // And the run after it too.
        CQuestionAnswers player(answer);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_EQ(harness.getString("g.progress"), "42");
        EXPECT_EQ(harness.getString("g.seen"), "1");
        EXPECT_TRUE(player.questions.empty());
    }

    // Another installation plays the same game in a folder of its own (its own identity file);
    // its save folder's files by name.
    std::map<std::string, std::string>
    anotherInstallationPlays(const std::string &scenario, const std::vector<CScriptBlock> &waiting = {}) {
        CHarnessFolders theirs;
        theirs.playerData = theirs.game + "/another-player";
        {
            CVeltaneHarness other(theirs);
            EXPECT_FALSE(other.boot("[stop]\n[stop]\n"));
            other.runFrame();
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            for (const CScriptBlock &waits : waiting)
                other.veltane().caret.queue.push_back(waits);
            other.dispatchText(scenario);
        }
        std::map<std::string, std::string> files;
        for (const auto &entry : fs::directory_iterator(theirs.save))
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = theirs.readSave(entry.path().filename().string());
        return files;
    }
};

// The identity file dropped (as copy tools drop dot files), then put back; replaced by another
// installation's (a shared folder's). Each time the player's progress stays 42 and nothing is
// asked, whatever the player would answer.
TEST_F(GameIdentityFile, LosingOrReplacingItCostsThePlayerNothing) {
    playerPlays();
    const std::string theirIdentity =
        anotherInstallationPlays("[var name=g.progress data=7]\n[save]\n")[kIdFile];
    ASSERT_FALSE(theirIdentity.empty());
    ASSERT_NE(theirIdentity, ownIdentity);
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "yes" : "no");
        {
            SCOPED_TRACE("dropped");
            fs::remove(folders.save + "/" + kIdFile);
            playerFindsEverything(answer);
        }
        {
            SCOPED_TRACE("put back");
            folders.writeSave(kIdFile, ownIdentity);
            playerFindsEverything(answer);
        }
        {
            SCOPED_TRACE("replaced by another installation's");
            folders.writeSave(kIdFile, theirIdentity);
            playerFindsEverything(answer);
        }
    }
}

// A shared folder brings another installation's identity file and a slot of theirs whose
// waiting blocks save over the player's slot. The player agrees to load it: it runs marked, and
// the player's slot, which is still the player's own, stays as it was.
TEST_F(GameIdentityFile, AnotherInstallationsFileGivesItsSaveNoneOfThePlayersSlots) {
    playerPlays();
    std::map<std::string, std::string> theirs = anotherInstallationPlays(
        "[save file=shared.dat]\n",
        {block("save", {{"file", "mine.dat"}}), block("var", {{"name", "after"}, {"data", "1"}})});
    ASSERT_FALSE(theirs["shared.dat"].empty());
    folders.writeSave(kIdFile, theirs[kIdFile]);
    folders.writeSave("shared.dat", theirs["shared.dat"]);
    {
        CQuestionAnswers player(true);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_EQ(harness.getString("g.progress"), "42");
        EXPECT_TRUE(player.questions.empty()) << "the player's own global files are not foreign";
        EXPECT_FALSE(harness.saves().load("shared.dat", false));
        EXPECT_TRUE(harness.saves().lastRestoreForeign);
        for (int frame = 0; frame < 5; ++frame)
            harness.runFrame();
        EXPECT_EQ(harness.getString("after"), "1");
        EXPECT_EQ(player.questions.size(), 1u);
    }
    EXPECT_TRUE(folders.readSave("mine.dat") == ownSlot) << "the player's slot was written over";
    EXPECT_EQ(folders.readSave(kIdFile), ownIdentity);
    CQuestionAnswers player(false);
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
    EXPECT_FALSE(harness.saves().load("mine.dat", false));
    EXPECT_FALSE(harness.saves().lastRestoreForeign);
    EXPECT_EQ(harness.getString("v"), "mine");
    EXPECT_TRUE(player.questions.empty());
}

// Under "ini.NoSave" nothing is written: with the identity file dropped or replaced by another
// installation's, the player's saves read as the player's own all the same, and neither the file
// nor the installation's record of identities is written.
TEST_F(GameIdentityFile, NoSaveWritesNoIdentityFileYetKnowsThePlayersSaves) {
    playerPlays();
    const std::string record = folders.playerData + "/" + trust::CGameIdentities::FILE_NAME;
    std::ifstream in(record, std::ios::binary);
    const std::string recordBefore((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(recordBefore.empty());
    const std::string theirIdentity = "game-00112233445566778899aabbccddeeff\n";
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by another installation's" : "dropped");
        fs::remove(folders.save + "/" + kIdFile);
        if (replaced)
            folders.writeSave(kIdFile, theirIdentity);
        CDynamicVariables::instance().setBool("ini.NoSave", true);
        CQuestionAnswers player(false);
        {
            CVeltaneHarness harness(folders);
            ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
            EXPECT_EQ(harness.getString("g.progress"), "42");
            EXPECT_FALSE(harness.saves().load("mine.dat", false));
            EXPECT_FALSE(harness.saves().lastRestoreForeign);
            harness.dispatchText("[var name=g.progress data=43]\n[save file=mine.dat]\n[save]\n");
        }
        EXPECT_TRUE(player.questions.empty());
        EXPECT_EQ(fs::exists(fs::symlink_status(folders.save + "/" + kIdFile)), replaced);
        if (replaced) {
            EXPECT_EQ(folders.readSave(kIdFile), theirIdentity);
        }
        std::ifstream after(record, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()),
                  recordBefore);
        EXPECT_TRUE(folders.readSave("mine.dat") == ownSlot);
        EXPECT_EQ(setAside(folders), std::vector<std::string>());
    }
}

} // namespace
} // namespace veltane::test
