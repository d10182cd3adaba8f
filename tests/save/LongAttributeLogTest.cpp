// A save from elsewhere chooses its blocks' attributes, of any length: a log line that shows one
// shows a line's worth of it, ending in an ellipsis, never megabytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/VeltaneHarness.h"
#include "language/ScriptBlock.h"
#include "resource/StringFunctions.h"

namespace veltane::test {
namespace {

TEST(LongAttributeLog, ALineShowsALinesWorthOfAnAttribute) {
    const std::string huge(3u << 20, 'a');
    struct Case {
        const char *what;
        int level;
        CScriptBlock block;
        std::string shown; // where the attribute's text is cut: what follows the ellipsis
    };
    const auto marked = [](const std::string &name, const AttributeMap &attributes) {
        CScriptBlock block(name);
        block.attributes = attributes;
        block.marked = true;
        return block;
    };
    const Case cases[] = {
        {"a refused block", 1, marked("file", {{"command", "copy"}, {"src", huge}, {"dst", "x.txt"}}),
         "… は、ゲームの外に働くおそれがあるため実行しませんでした。"},
        {"the trace of a marked block", 3, marked("var", {{"name", "v"}, {"data", huge}}), "…\""},
    };
    CHarnessFolders folders;
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.runFrame();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness.collectLog(c.level);
        harness.dispatch(c.block);
        const std::vector<std::string> lines = harness.takeLogLines();
        bool found = false;
        for (const std::string &line : lines) {
            EXPECT_LE(line.size(), kLoggedTextBytes + 1024) << line.substr(0, 200);
            found = found || line.find(c.shown) != std::string::npos;
        }
        EXPECT_TRUE(found) << (lines.empty() ? std::string() : lines.front().substr(0, 400));
    }
}

} // namespace
} // namespace veltane::test
