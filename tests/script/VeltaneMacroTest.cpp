// Macros: the file list, newest-first search and arguments as local variables.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "language/ScriptBlock.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

TEST(VeltaneMacro, AddAndDeleteKeepTheListOrder) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    // macroadd appends its file to macroFiles. A repeat of a.iet is not added a second time, and a
    // macroadd with no file appends an empty name.
    v.macroFiles = {"macro.iet"};
    harness.dispatchText("[macroadd file=a.iet][macroadd file=b.iet][macroadd file=a.iet][macroadd]");
    EXPECT_EQ(v.macroFiles, (std::vector<std::string>{"macro.iet", "a.iet", "b.iet", ""}));
    // macrodel removes the named entry, and the bare macrodel removes the empty one. Deleting a
    // name not on the list changes nothing, and the first entry stays.
    harness.dispatchText("[macrodel file=a.iet][macrodel file=none.iet][macrodel]");
    EXPECT_EQ(v.macroFiles, (std::vector<std::string>{"macro.iet", "b.iet"}));
}

TEST(VeltaneMacro, NewerFileWinsAndDeletingItUncoversTheOlder) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    // Both files define *greet at block index 1: after [vibrate] here, and after [trophy] in
    // later.iet. Only the file name therefore shows which file was chosen.
    harness.writeFile("macro.iet", "[vibrate]\n*greet\n[return]\n");
    harness.writeFile("later.iet", "*other\n[trophy]\n*greet\n[return]\n");
    v.macroFiles = {"macro.iet"};
    // Macro files are searched newest first, so [greet] moves the caret into later.iet at the
    // label's block.
    harness.dispatchText("[macroadd file=later.iet][greet]");
    EXPECT_EQ(v.caret.fileName, "later.iet");
    EXPECT_EQ(v.caret.index, 1);
    // Pops the macro's call frame so that the next dispatch starts from the caller again.
    v.returnFromCall();
    // With later.iet off the list, the same tag falls back to the older definition in macro.iet.
    harness.dispatchText("[macrodel file=later.iet][greet]");
    EXPECT_EQ(v.caret.fileName, "macro.iet");
    EXPECT_EQ(v.caret.index, 1);
}

TEST(VeltaneMacro, AttributesAreLocalTextVariables) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    // loadText returns false on success.
    ASSERT_FALSE(harness.loadText("macro.iet", "*m\n[return]\n"));
    v.macroFiles = {"macro.iet"};
    // This global integer x is shadowed while the macro runs.
    v.variables->setInt("x", 7);
    // Calling the macro pushes one call frame whose local variables are the tag's attributes,
    // stored as text even when they look like numbers.
    harness.dispatchText("[m x=1 y=abc]");
    ASSERT_EQ(v.callStack.size(), 1u);
    EXPECT_EQ(v.variables->getString("x"), "1");
    EXPECT_EQ(v.variables->getString("y"), "abc");
    EXPECT_TRUE(v.variables->topLocalScope()->find("x")->isString());
    // Returning drops the local scope, so only the global x=7 remains and y reads as empty.
    v.returnFromCall();
    EXPECT_EQ(harness.dumpVariables(), "x=7\n");
    EXPECT_EQ(v.variables->getInt("x"), 7);
    EXPECT_EQ(v.variables->getString("y"), "");
}

TEST(VeltaneMacro, UnknownTagsAreReportedAndBuiltInsWin) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    harness.collectLog(1);
    harness.writeFile("macro.iet", "*vibrate\n[return]\n*macroadd\n[return]\n");
    // nofile.iet does not exist and is skipped quietly, while macro.iet defines labels with the
    // same names as built-in tags.
    v.macroFiles = {"nofile.iet", "macro.iet"};
    v.caret.fileName = "main.iet";
    harness.dispatchText("[vibrate][nosuch a=1]");
    EXPECT_TRUE(v.callStack.empty());
    EXPECT_EQ(
        harness.takeLogLines(),
        std::vector<std::string>{"main.iet(1): [nosuch a=\"1\"] 未知のタグ、または未定義のマクロです。"});
}

// The game's own macroadd of a file in the save folder, however it is spelled, is refused at
// the tag and logged: kept on the list, it would fail at every macro and go into the next save.
// A file of the game's beside it is added.
TEST(VeltaneMacro, AMacroFileInTheSaveFolderIsRefusedAtTheTag) {
    test::CHarnessFolders folders;
    folders.writeSave("evil.iet", "*greet\n[return]\n");
    CVeltaneHarness harness(folders);
    CVeltane &v = harness.veltane();
    harness.writeFile("tags.iet", "*greet\n[return]\n");
    harness.collectLog(1);
    const std::vector<std::string> before = v.macroFiles;
    // Spellings with and without the extension, in other cases and with a backslash all name the
    // same file in the save folder. Each is refused, leaves macroFiles unchanged and logs one line
    // that quotes the file as written.
    for (const char *file : {"save/evil", "save/evil.iet", "SAVE/Evil.IET", "save\\evil.iet"}) {
        SCOPED_TRACE(file);
        CScriptBlock add("macroadd");
        add.attributes["file"] = file;
        harness.dispatch(add);
        EXPECT_EQ(v.macroFiles, before);
        const std::vector<std::string> log = harness.takeLogLines();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(std::string(file) + ": セーブフォルダにあるファイルはスクリプトとして読み込みません。"),
                  std::string::npos)
            << log[0];
    }
    // A file in the game folder is appended and logs nothing.
    harness.dispatchText("[macroadd file=tags.iet]");
    EXPECT_EQ(v.macroFiles.back(), "tags.iet");
    EXPECT_TRUE(harness.takeLogLines().empty());
}

} // namespace
} // namespace veltane
