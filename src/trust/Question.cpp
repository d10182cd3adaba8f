// The question about saves from elsewhere.
#include "trust/Question.h"

#include <algorithm>

#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"

namespace veltane {
namespace trust {

namespace {

QuestionHook questionHook;
uint32_t waitedMs = 0;

const char *const kQuestionCaption = "セーブデータの確認";
const char *const kQuestion =
    "セーブデータ %s は、\nこの環境で作られたものではありません。\n\n"
    "別の環境で作られたセーブデータは、\n"
    "このコンピューターの上でゲームに動作をさせることができます。\n"
    "信頼できる相手から受け取ったものだけを読み込んでください。\n\n"
    "読み込みますか?";
const char *const kQuestionStartUp = "\n(「いいえ」を選ぶと読み込まず、\nファイルは名前に .foreign を付けて残します。)";

} // namespace

void setQuestionHook(QuestionHook hook) {
    questionHook = std::move(hook);
}

std::string quotedForQuestion(const std::string &engineName, int charset) {
    return "「" + platform::engineToUtf8(engineName, charset) + "」";
}

bool askToLoadForeign(platform::WindowHandle owner, const std::string &names, bool startUp) {
    std::string question = kQuestion;
    question.replace(question.find("%s"), 2, names);
    if (startUp)
        question += kQuestionStartUp;
    const uint32_t asked = platform::getTimeMs();
    const uint32_t askedReal = platform::getRealTimeMs();
    const bool yes =
        questionHook ? questionHook(question, kQuestionCaption) : platform::askYesNo(owner, question, kQuestionCaption);
    waitedMs += std::max(platform::getTimeMs() - asked, platform::getRealTimeMs() - askedReal);
    return yes;
}

uint32_t questionWaitMs() {
    return waitedMs;
}

} // namespace trust
} // namespace veltane
