// A save of the game's own that cannot be written is told to the player, not only to the log: a
// slot, "autosave.dat" (the one written as the window closes too), "saveg.dat", "system.dat" and
// the pictures of lysave and savess, once for each name in a running game, with the reason the
// system gave, the files of one save in one notice. What a foreign session's marked tags write, refused or
// failed, stays in the log. The disk's refusals come from a writer that fails as the system would: as root a
// read-only folder is written all the same.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "save/UntrustedSaveSupport.h"
#include "trust/MarkedSpending.h"
#include "trust/SaveFailureNotice.h"

namespace veltane::test {
namespace {

using namespace untrusted;

const char *const kNotWritten = ": セーブデータを書き込めませんでした。";
const char *const kOtherError = "原因: その他のエラーです。";

// The file a temporary file of the save writer stands for ("slot.dat" for
// ".../slot.dat.tmp123-4").
std::string targetOf(FILE *file) {
    char path[4096];
    const ssize_t got =
        ::readlink(("/proc/self/fd/" + std::to_string(fileno(file))).c_str(), path, sizeof path - 1);
    if (got <= 0)
        return std::string();
    std::string name(path, static_cast<size_t>(got));
    name = name.substr(name.rfind('/') + 1);
    return name.substr(0, name.rfind(".tmp"));
}

// A writer of the save data that fails as the system would, with error, for the files of names
// (every file when names is empty), and writes the others.
std::function<bool(FILE *, const uint8_t *, size_t)> failingWrites(int error,
                                                                   std::set<std::string> names = {}) {
    return [error, names](FILE *file, const uint8_t *data, size_t size) {
        if (names.empty() || names.count(targetOf(file)) != 0) {
            errno = error;
            return true;
        }
        return std::fwrite(data, 1, size, file) != size;
    };
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// The name line and the reason line of the notice about name.
std::string namedWithReason(const std::string &name, const std::string &reason) {
    return "ファイル名: 「" + name + "」\n" + reason;
}

// Whether a notice names the files of names, each with the reason, and no other.
void expectNotice(const std::string &text, const std::vector<std::string> &names, const std::string &reason) {
    size_t named = 0;
    for (size_t at = text.find("ファイル名: "); at != std::string::npos;
         at = text.find("ファイル名: ", at + 1))
        ++named;
    EXPECT_EQ(named, names.size()) << text;
    for (const std::string &name : names)
        EXPECT_NE(text.find(namedWithReason(name, reason)), std::string::npos) << name << "\n" << text;
}

// Each reason the system gives, for every file the game writes by itself: told once for each
// name however often it fails, in the words of its reason, the files of one save in one notice;
// the log still names each failure, and a new run tells again.
TEST(SaveFailureNotice, TheGamesOwnSaveThatFailsIsToldOncePerNameWithTheReason) {
    struct Case {
        int error;
        const char *reason;
    };
    const Case cases[] = {
        {ENOSPC, "原因: ディスクの空き容量が足りません。"},
        {EDQUOT, "原因: ディスクの空き容量が足りません。"},
        {EROFS, "原因: 保存先が読み取り専用です。"},
        {EACCES, "原因: 保存先に書き込む権限がありません。"},
        {EPERM, "原因: 保存先に書き込む権限がありません。"},
        {EIO, kOtherError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        CHarnessFolders folders;
        CSaveFailureNotices notices;
        {
            CVeltaneHarness harness(folders);
            // A slot twice, the global files with it each time, and the autosave at two click
            // waits and as the window closes.
            ASSERT_FALSE(harness.boot("[autosave allow=2]\n[save file=slot1.dat]\n[save file=slot1.dat]\n"
                                      "[@]\n[@]\n[stop]\n"));
            harness.collectLog(1);
            harness.saves().writeHook = failingWrites(c.error);
            harness.runFrame();
            ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
            harness.press(KEY_LEFT_BUTTON);
            ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
            harness.veltane().saveAtExit(false);

            ASSERT_EQ(notices.texts.size(), 2u) << joined(notices.texts);
            expectNotice(notices.texts[0], {"slot1.dat", "saveg.dat", "system.dat"}, c.reason);
            expectNotice(notices.texts[1], {"autosave.dat"}, c.reason);
            EXPECT_EQ(notices.captions, std::vector<std::string>(2, trust::kSaveFailureNoticeCaption));
            const std::vector<std::string> log = harness.takeLogLines();
            for (const char *name : {"slot1.dat", "saveg.dat", "system.dat", "autosave.dat"}) {
                EXPECT_TRUE(contains(log, name + std::string(kNotWritten))) << name;
                EXPECT_FALSE(folders.hasSave(name)) << name;
            }
        }
        // The next run tells again.
        CVeltaneHarness again(folders);
        ASSERT_FALSE(again.boot("[stop]\n"));
        again.runFrame();
        again.saves().writeHook = failingWrites(c.error, {"slot1.dat"});
        again.dispatchText("[save file=slot1.dat]\n");
        ASSERT_EQ(notices.texts.size(), 3u);
        expectNotice(notices.texts[2], {"slot1.dat"}, c.reason);
    }
}

// The game's own pictures are its saves too. What stands in the way (a file where a folder must
// be, a name that would leave the save folder) is told as another error; a picture that is
// written is not told.
TEST(SaveFailureNotice, TheGamesOwnPicturesAndWhatStandsInTheWayAreTold) {
    CHarnessFolders folders;
    folders.writeSave("blocked", "a file where a folder must be");
    CSaveFailureNotices notices;
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[lyc id=bg file=none width=8 height=8 color=ff0000]\n[stop]\n"));
    harness.runFrame();
    harness.dispatchText("[lysave id=bg file=blocked/thumb]\n[lysave id=bg file=blocked/thumb.png]\n"
                         "[lysave id=bg file=thumb]\n"
                         "[takess]\n[savess file=blocked/shot]\n[savess file=blocked/shot]\n"
                         "[save file=blocked/slot.dat]\n[save file=../slot.dat]\n");
    EXPECT_TRUE(folders.hasSave("thumb.png"));
    const std::vector<std::string> names = {"blocked/thumb.png", "blocked/shot.png", "blocked/slot.dat",
                                            "../slot.dat"};
    ASSERT_EQ(notices.texts.size(), names.size()) << joined(notices.texts);
    for (size_t i = 0; i < names.size(); ++i)
        expectNotice(notices.texts[i], {names[i]}, kOtherError);
}

// The player's time on the notice is not the time of the Lua call that saved (the game's own
// Lua, which e:tag saves from): a player who reads it for 20 seconds does not have the call
// stopped after closing it.
TEST(SaveFailureNotice, ThePlayersTimeOnTheNoticeIsNotTheLuaCallsTime) {
    CHarnessFolders folders;
    int told = 0;
    trust::setSaveFailureNoticeHook([&told](const std::string &, const std::string &) {
        ++told;
        platform::advanceTestTimeMs(20000);
    });
    struct Reset {
        ~Reset() { trust::setSaveFailureNoticeHook(nullptr); }
    } reset;
    CVeltaneHarness harness(folders, 2, HarnessLua::Real);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.collectLog(1);
    harness.saves().writeHook = failingWrites(ENOSPC);
    ASSERT_FALSE(harness.luaHost().runString("function saveNow(e)\n"
                                             "  e:tag({'save', file = 'slot1.dat'})\n"
                                             "  local x = 0 for i = 1, 100000 do x = x + 1 end\n"
                                             "  saved = x\n"
                                             "end\n"));
    harness.dispatch(block("calllua", {{"function", "saveNow"}}));
    EXPECT_EQ(told, 1);
    lua_State *L = harness.luaHost().getState();
    lua_getglobal(L, "saved");
    EXPECT_EQ(lua_tonumber(L, -1), 100000);
    lua_pop(L, 1);
    EXPECT_FALSE(contains(harness.takeLogLines(), "を超えたため、中断しました。"));
}

// A foreign save whose queued marked blocks write: a picture where it cannot be written, a save
// that the disk refuses, and more saves than a foreign session may leave, the last of which are
// refused. None of it is told to the player (the log tells it); the game's own save that fails
// afterwards is.
TEST_F(UntrustedSave, WhatAForeignSessionFailsToWriteStaysInTheLog) {
    constexpr int kSaves = static_cast<int>(trust::CMarkedSpending::kWrittenFiles) + 1;
    std::vector<CScriptBlock> queued{block("lysave", {{"id", "btn"}, {"file", "blocked/marked"}})};
    for (int i = 0; i < kSaves; ++i)
        queued.push_back(block("save", {{"file", "m" + std::to_string(i) + ".dat"}}));
    saveButtonGameWithQueue(folders, queued);
    folders.writeSave("blocked", "a file where a folder must be");

    becomeAnotherInstallation();
    CSaveFailureNotices notices;
    CVeltaneHarness session(folders);
    logFromTheStart();
    ASSERT_FALSE(session.boot("[load file=slot.dat]\n", "start.iet"));
    session.saves().writeHook = failingWrites(ENOSPC, {"m0.dat", "mine.dat"});
    session.runFrame();
    ASSERT_TRUE(session.saves().lastRestoreForeign);
    for (int frame = 0; frame < 100 && !session.veltane().caret.queue.empty(); ++frame)
        session.runFrame();
    EXPECT_TRUE(session.veltane().caret.queue.empty());
    const std::vector<std::string> log = session.takeLogLines();
    EXPECT_TRUE(contains(log, std::string("m0.dat") + kNotWritten));
    EXPECT_TRUE(
        contains(log, "m" + std::to_string(kSaves - 1) +
                          ".dat: 別の環境のセーブデータから来たタグがセーブフォルダに書き込める量の上限"));
    EXPECT_FALSE(folders.hasSave("blocked/marked.png"));
    EXPECT_EQ(notices.texts, std::vector<std::string>());

    session.dispatchText("[save file=mine.dat]\n");
    ASSERT_EQ(notices.texts.size(), 1u);
    expectNotice(notices.texts[0], {"mine.dat"}, "原因: ディスクの空き容量が足りません。");
}

} // namespace
} // namespace veltane::test
