// The log lines that name what the engine refused of a save from elsewhere: a name is shown
// whole, as the save or the scenario gave it, in one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/VeltaneHarness.h"
#include "language/ScriptBlock.h"
#include "trust/SaveSignature.h"

namespace veltane::test {
namespace {

const char *const kRefusedTail = " は、ゲームの外に働くおそれがあるため実行しませんでした。";
const char *const kDeclinedTail =
    ": 別の環境のセーブデータの読み込みが許可されなかったため、読み込みませんでした。";

// A NUL in a name does not cut the line short, and a line feed or a terminal's escape in it
// neither breaks the line nor reaches the terminal: each becomes an escape, and the rest of
// the name and of the line follow.
TEST(RefusalLog, ANameIsShownWholeInOneLine) {
    CHarnessFolders folders;
    CQuestionAnswers player(false);
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[save file=mine.dat]\n[save file=theirs.dat]\n[stop]\n"));
    harness.runFrame();
    // Another installation's save, as far as this one can tell: no signature.
    const std::string theirs = folders.readSave("theirs.dat");
    ASSERT_GT(theirs.size(), trust::SAVE_SIGNATURE_BYTES);
    const std::string unsignedSave = theirs.substr(0, theirs.size() - trust::SAVE_SIGNATURE_BYTES);
    const auto marked = [&harness](const std::string &name, const AttributeMap &attributes) {
        CScriptBlock block(name);
        block.attributes = attributes;
        block.marked = true;
        harness.dispatch(block);
    };
    const auto declined = [&](const std::string &name) {
        folders.writeSave(name, unsignedSave);
        EXPECT_TRUE(harness.saves().load(name, false));
    };
    struct Case {
        const char *what;
        std::function<void()> refuse;
        std::string line; // the whole line
    };
    const Case cases[] = {
        {"a marked save over the player's own, under a name with a NUL",
         [&] {
             marked("save", {{"file", std::string("mine.dat\0x", 10)}});
         },
         std::string("別の環境のセーブデータから来た [save file=\"mine.dat\\x00x\"]") + kRefusedTail},
        {"a marked copy from a name with a line feed and a terminal's escape",
         [&] {
             marked("file", {{"command", "copy"}, {"src", "secret\n\x1B[2J.txt"}, {"dst", "x.txt"}});
         },
         std::string("別の環境のセーブデータから来た [file command=\"copy\" dst=\"x.txt\" "
                     "src=\"secret\\x0A\\x1B[2J.txt\"]") +
             kRefusedTail},
        {"a declined file whose name has a line feed and a terminal's escape",
         [&] { declined("two\nlines\x1B[2J.dat"); },
         std::string("two\\x0Alines\\x1B[2J.dat") + kDeclinedTail},
        {"a declined file whose name has a byte that is no UTF-8", [&] { declined("\xFF\xE3\x81\x82.dat"); },
         std::string("\\xFF\xE3\x81\x82.dat") + kDeclinedTail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness.collectLog(1);
        c.refuse();
        EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(player.questions.size(), 2u);
}

} // namespace
} // namespace veltane::test
