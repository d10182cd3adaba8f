// Full-window videos that a save from elsewhere brings or names: a marked video tag, and the
// game's own video tag playing a file below the save folder that a foreign value names. Their
// pictures are held to the bounds of marked pictures, asked with the size the stream declares
// before any pixel is made: past them the video is refused and logged, and the scenario goes on
// as after a video that cannot be played. Within them it plays, its pictures counted in the
// session's account while it plays. Nothing here is timed: the pictures refused declare
// hundreds of MiB, which the engine would otherwise decode (the watchdogs only end a test that
// hangs).
#include "common/OneColourPng.h"
#include "media/VideoFiles.h"
#include "save/UntrustedSaveSupport.h"
#include "trust/MarkedSpending.h"

namespace veltane::test {
namespace {

using namespace untrusted;

const char *const kMarkedVideoRefused = "別の環境のセーブデータから来た処理が再生しようとした動画 ";
const char *const kSaveFolderVideoRefused = "セーブフォルダにある動画 ";
const char *const kTooManyPixels =
    " は 8192×8192 ピクセルあり、1枚の上限 16777216 ピクセルを超えるため再生しませんでした。";

// 64 MiB of one grey, 256 MiB as the picture drawn, in a file of a few dozen KiB.
std::string pictureBomb() {
    const std::string bomb = oneColourPng(8192, 8192, 0x40);
    EXPECT_LT(bomb.size(), 512 * 1024u);
    return bomb;
}

// Runs frames while the full-window video plays (a second of the clock at most), and the most
// that the session's account kept in pictures meanwhile.
uint64_t playOut(CVeltaneHarness &player) {
    uint64_t most = 0;
    for (int frame = 0; frame < 60 && player.status() == CVeltane::STATUS_VIDEO; ++frame) {
        most = std::max(most, player.veltane().markedSpending->kept(trust::KeptKind::Pictures));
        player.runFrame();
    }
    EXPECT_NE(player.status(), CVeltane::STATUS_VIDEO) << "the clip plays 400 ms";
    return most;
}

TEST_F(UntrustedSave, AMarkedFullWindowVideoPlaysWithinTheBoundsOfMarkedPictures) {
    const veltane::testing::Watchdog watchdog("the foreign videos", std::chrono::seconds(600));
    folders.writeSave("bomb.png", pictureBomb());
    ASSERT_FALSE(writeVideoFile(folders.game + "/clip.mp4", VideoFileSpec()));
    saveButtonGameWithQueue(folders, {block("video", {{"file", "save/bomb.png"}, {"skip", "0"}}),
                                      block("var", {{"name", "refusedOn"}, {"data", "1"}}),
                                      block("video", {{"file", "clip.mp4"}, {"skip", "0"}}),
                                      block("var", {{"name", "queued"}, {"data", "1"}})});

    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    loadAsThePlayer(player);
    CVeltane &v = player.veltane();
    // The button that the save's scene rebuilds is marked work's picture.
    const uint64_t button = 200 * 200 * 4;
    for (int frame = 0; frame < 20 && player.status() != CVeltane::STATUS_VIDEO; ++frame)
        player.runFrame();
    EXPECT_TRUE(
        contains(player.takeLogLines(), kMarkedVideoRefused + std::string("save/bomb.png") + kTooManyPixels));
    EXPECT_EQ(player.getString("refusedOn"), "1") << "the scenario went on at once";

    // The game's own clip, which a marked block plays: within the bound, counted while it plays.
    ASSERT_EQ(player.status(), CVeltane::STATUS_VIDEO);
    EXPECT_GT(playOut(player), button);
    EXPECT_EQ(v.markedSpending->kept(trust::KeptKind::Pictures), button);
    for (int frame = 0; frame < 5 && player.getString("queued") != "1"; ++frame)
        player.runFrame();
    EXPECT_EQ(player.getString("queued"), "1");
    player.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(player.getString("clicked"), "1");
    EXPECT_FALSE(contains(player.takeLogLines(), "再生に失敗しました。"));

    // The game's own video tag plays the same clip uncounted.
    player.dispatchText("[video file=clip.mp4 skip=0]");
    ASSERT_EQ(player.status(), CVeltane::STATUS_VIDEO);
    EXPECT_EQ(playOut(player), button);
}

// A value that a foreign save restores names the video that the game's own tag plays after the
// load. A file below the save folder plays within the marked bounds whoever plays it: the
// picture past them is refused and logged, the clip within them plays counted; the game's own
// clip beside its scripts plays as before.
TEST_F(UntrustedSave, TheGamesOwnVideoOfAFileBelowTheSaveFolderPlaysWithinTheMarkedBounds) {
    const veltane::testing::Watchdog watchdog("the videos of the save folder", std::chrono::seconds(600));
    folders.writeSave("bomb.png", pictureBomb());
    ASSERT_FALSE(writeVideoFile(folders.save + "/clip.mp4", VideoFileSpec()));
    ASSERT_FALSE(writeVideoFile(folders.game + "/clip.mp4", VideoFileSpec()));
    const char *const game = "[stop]\n"
                             "[video file=$movie skip=0]\n[var name=after data=1]\n"
                             "[video file=$other skip=0]\n[var name=done data=1]\n[stop]\n";
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot(game));
        other.runFrame();
        other.veltane().variables->setString("movie", "save/bomb.png");
        other.veltane().variables->setString("other", "save/clip.mp4");
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        other.dispatchText("[save file=slot.dat]");
    }

    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    for (int frame = 0; frame < 5 && player.getString("after") != "1"; ++frame)
        player.runFrame();
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    EXPECT_TRUE(contains(player.takeLogLines(),
                         kSaveFolderVideoRefused + std::string("save/bomb.png") + kTooManyPixels));
    EXPECT_EQ(player.getString("after"), "1") << "the scenario went on at once";

    ASSERT_EQ(player.status(), CVeltane::STATUS_VIDEO);
    EXPECT_GT(playOut(player), 0u);
    EXPECT_EQ(player.veltane().markedSpending->kept(trust::KeptKind::Pictures), 0u);
    player.runFrame();
    EXPECT_EQ(player.getString("done"), "1");

    player.dispatchText("[video file=clip.mp4 skip=0]");
    ASSERT_EQ(player.status(), CVeltane::STATUS_VIDEO);
    EXPECT_EQ(playOut(player), 0u);
    EXPECT_FALSE(contains(player.takeLogLines(), "再生に失敗しました。"));
}

} // namespace
} // namespace veltane::test
