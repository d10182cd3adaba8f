// The notice of a save of the game's own that was not written.
#include "trust/SaveFailureNotice.h"

#include "platform/MessageBox.h"
#include "trust/Question.h"

namespace veltane {
namespace trust {

namespace {

SaveFailureNoticeHook noticeHook;

const char *const kNoticeHead = "次のセーブデータを書き込めませんでした。\n";
const char *const kNoticeName = "\nファイル名: ";
const char *const kNoticeReason = "原因: ";
const char *const kNoticeTail = "\n今の状態は、上のファイルに保存されていません。\n"
                                "前に保存した内容があれば、そのまま残っています。\n"
                                "(上のファイルについては、ゲームを終えるまで\n"
                                "再びお知らせしません。)";

// Any refusal other than the three named, Failed included, gets the generic reason.
const char *reasonText(SaveFolderRefusal reason) {
    switch (reason) {
    case SaveFolderRefusal::DiskFull:
        return "ディスクの空き容量が足りません。";
    case SaveFolderRefusal::ReadOnly:
        return "保存先が読み取り専用です。";
    case SaveFolderRefusal::NoPermission:
        return "保存先に書き込む権限がありません。";
    default:
        return "その他のエラーです。";
    }
}

} // namespace

const char *const kSaveFailureNoticeCaption = "セーブエラー";

void setSaveFailureNoticeHook(SaveFailureNoticeHook hook) {
    noticeHook = std::move(hook);
}

// Each file adds its own leading newline, its quoted, escaped name line and its reason with no
// trailing newline; the next file's newline, or the one before the tail, ends it, so an empty list
// gives the head, a newline and the tail.
std::string saveFailureNoticeText(const std::vector<FailedSave> &files, int charset) {
    std::string text = kNoticeHead;
    for (const FailedSave &file : files)
        text += std::string(kNoticeName) + nameForQuestion(file.engineName, charset) + "\n" + kNoticeReason +
                reasonText(file.reason);
    return text + "\n" + kNoticeTail;
}

void tellSaveFailed(platform::WindowHandle owner, const std::vector<FailedSave> &files, int charset) {
    // The text is built before the wait, so only the player's time at the box is added to
    // questionWaitMs.
    const std::string text = saveFailureNoticeText(files, charset);
    countPlayerWait([&] {
        // With a hook set, the hook takes the notice and no box is shown; either way the time is
        // counted.
        if (noticeHook)
            noticeHook(text, kSaveFailureNoticeCaption);
        else
            platform::showMessageBox(owner, text, kSaveFailureNoticeCaption, platform::MB_ICONERROR);
    });
}

} // namespace trust
} // namespace veltane
