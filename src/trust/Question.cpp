// The question about saves from elsewhere.
#include "trust/Question.h"

#include <algorithm>

#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"

#include <cstdio>
#include <string>
#include <vector>

namespace veltane {
namespace trust {

namespace {

QuestionHook questionHook;
uint32_t waitedMs = 0;

// The warning comes first: whatever a file's name says, the player has read the engine's words
// before it.
const char *const kQuestionCaption = "セーブデータの確認";
const char *const kQuestionWarning =
    "次のセーブデータは、この環境で作られたものではありません。\n\n"
    "別の環境で作られたセーブデータは、\n"
    "このコンピューターの上でゲームに動作をさせることができます。\n"
    "信頼できる相手から受け取ったものだけを読み込んでください。\n\n";
const char *const kQuestionName = "ファイル名: ";
const char *const kQuestionAsk = "\n読み込みますか?";
const char *const kQuestionStartUp = "\n(「いいえ」を選ぶと読み込まず、\nファイルは名前に .foreign を付けて残します。)";

// The same in English ASCII, for the system's box where the engine cannot draw Japanese.
const char *const kPlainCaption = "Checking saved data";
const char *const kPlainWarning = "The saved data below was not made on this installation.\n\n"
                                  "Saved data made elsewhere can make the game act on this computer.\n"
                                  "Load only saved data received from someone you trust.\n\n";
const char *const kPlainName = "File: ";
const char *const kPlainAsk = "\nLoad it?";
const char *const kPlainStartUp = "\n(No does not load it, and keeps the file with .foreign added to its name.)";

// A name as shown: the columns it takes (a wide character two), as a sequence of pieces so that
// it can be cut between characters.
struct Piece {
    std::string text;
    size_t columns;
};

// The name's characters; anything that is not a plain visible character (control and format
// characters, bytes that start no character, and for the plain text anything beyond ASCII) as an
// escape, so that nothing of a name breaks a line, moves text or reads as the engine's own.
std::vector<Piece> piecesOf(const std::string &utf8, bool asciiOnly, const char *closingQuote) {
    std::vector<Piece> pieces;
    auto escaped = [&](const char *format, unsigned value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, format, value);
        pieces.push_back(Piece{buffer, std::char_traits<char>::length(buffer)});
    };
    const size_t size = utf8.size();
    for (size_t pos = 0; pos < size;) {
        const unsigned char lead = static_cast<unsigned char>(utf8[pos]);
        const size_t length = characterLengthAt(utf8.data(), size, pos, CHARSET_UTF8);
        if (!platform::isValidUtf8(utf8.data() + pos, length)) {
            escaped("\\x%02X", lead);
            ++pos;
            continue;
        }
        uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[pos + k]) & 0x3Fu);
        const std::string character = utf8.substr(pos, length);
        pos += length;
        if (code == '\n')
            pieces.push_back(Piece{"\\n", 2});
        else if (code == '\r')
            pieces.push_back(Piece{"\\r", 2});
        else if (code == '\t')
            pieces.push_back(Piece{"\\t", 2});
        else if (code < 0x20 || code == 0x7F)
            escaped("\\x%02X", code);
        else if ((code >= 0x80 && code < 0xA0) || code == 0xAD || (code >= 0x200B && code <= 0x200F) ||
                 (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF ||
                 (code >= 0xFFF9 && code <= 0xFFFB) || (asciiOnly && code >= 0x80) ||
                 character == closingQuote)
            escaped(code > 0xFFFF ? "\\U%08X" : "\\u%04X", code);
        else if (asciiOnly && code == '"')
            pieces.push_back(Piece{"\\\"", 2});
        else
            pieces.push_back(Piece{character, code >= 0x1100 ? 2u : 1u});
    }
    return pieces;
}

// The widest a name is shown, in columns of half-width characters: its line fits the box.
constexpr size_t kNameColumns = 44;

// A name on one line, quoted, its middle cut out with an ellipsis when it is too wide (its start
// and its end, the extension, stay).
std::string shownName(const std::string &utf8, bool asciiOnly) {
    const char *opening = asciiOnly ? "\"" : "「";
    const char *closing = asciiOnly ? "\"" : "」";
    const char *ellipsis = asciiOnly ? "..." : "…";
    const std::vector<Piece> pieces = piecesOf(utf8, asciiOnly, closing);
    size_t columns = 0;
    for (const Piece &piece : pieces)
        columns += piece.columns;
    std::string shown = opening;
    if (columns <= kNameColumns) {
        for (const Piece &piece : pieces)
            shown += piece.text;
    } else {
        const size_t headColumns = (kNameColumns - 3) * 2 / 3, tailColumns = kNameColumns - 3 - headColumns;
        size_t head = 0, used = 0;
        while (head < pieces.size() && used + pieces[head].columns <= headColumns)
            used += pieces[head++].columns;
        size_t tail = pieces.size();
        used = 0;
        while (tail > head && used + pieces[tail - 1].columns <= tailColumns)
            used += pieces[--tail].columns;
        for (size_t i = 0; i < head; ++i)
            shown += pieces[i].text;
        shown += ellipsis;
        for (size_t i = tail; i < pieces.size(); ++i)
            shown += pieces[i].text;
    }
    return shown + closing;
}

} // namespace

void setQuestionHook(QuestionHook hook) {
    questionHook = std::move(hook);
}

std::string nameForQuestion(const std::string &engineName, int charset, bool plain) {
    return shownName(platform::engineToUtf8(engineName, charset), plain);
}

std::string questionText(const std::vector<std::string> &engineNames, int charset, bool startUp, bool plain) {
    std::string text = plain ? kPlainWarning : kQuestionWarning;
    for (const std::string &name : engineNames)
        text += std::string(plain ? kPlainName : kQuestionName) + nameForQuestion(name, charset, plain) + "\n";
    text += plain ? kPlainAsk : kQuestionAsk;
    if (startUp)
        text += plain ? kPlainStartUp : kQuestionStartUp;
    return text;
}

bool askToLoadForeign(platform::WindowHandle owner, const std::vector<std::string> &engineNames, int charset,
                      bool startUp) {
    const std::string question = questionText(engineNames, charset, startUp, false);
    bool yes = false;
    countPlayerWait([&] {
        yes = questionHook
                  ? questionHook(question, kQuestionCaption)
                  : platform::askYesNo(owner, question, kQuestionCaption,
                                       questionText(engineNames, charset, startUp, true), kPlainCaption);
    });
    return yes;
}

uint32_t questionWaitMs() {
    return waitedMs;
}

void countPlayerWait(const std::function<void()> &wait) {
    const uint32_t asked = platform::getTimeMs();
    const uint32_t askedReal = platform::getRealTimeMs();
    wait();
    waitedMs += std::max(platform::getTimeMs() - asked, platform::getRealTimeMs() - askedReal);
}

} // namespace trust
} // namespace veltane
