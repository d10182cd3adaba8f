// docs/tags.md documents every tag of the tag table and no other: the tag names are read from
// its headings ("### " and the names in backticks), as the file's introduction describes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "common/VeltaneHarness.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// The names in backticks of every heading line that begins with "### `".
std::set<std::string> documentedTags(const std::string &text) {
    std::set<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches only at the start of the line, so "#### `return`" and "###
        // Not a tag heading `exit`" are both skipped.
        if (line.rfind("### `", 0) != 0)
            continue;
        // Reads every backtick pair on the line, so "### `jump`, `call`" gives two names; a
        // backtick with no closing partner ends the scan.
        for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
            const size_t close = line.find('`', open + 1);
            if (close == std::string::npos)
                break;
            names.insert(line.substr(open + 1, close - open - 1));
            // The next search resumes after the closing backtick, so the text between pairs (", ")
            // is never taken as a name.
            open = close + 1;
        }
    }
    return names;
}

struct DocsDrift {
    // Both lists are filled by walking std::set values, so they come out sorted and free of
    // duplicates, which the expected vectors in the tests depend on.
    std::vector<std::string> undocumented; // registered, without a section
    std::vector<std::string> unknown;      // with a section, not registered
};

// Hidden tags (names that begin with '\v') are made by the parser and never written.
DocsDrift compareWithTable(const std::vector<std::string> &table, const std::string &docs) {
    const std::set<std::string> documented = documentedTags(docs);
    std::set<std::string> registered;
    // Empty names and names starting with '\v' are dropped before comparing, so neither can show
    // up as undocumented.
    for (const std::string &name : table)
        if (!name.empty() && name[0] != '\v')
            registered.insert(name);
    DocsDrift drift;
    for (const std::string &name : registered)
        if (!documented.count(name))
            drift.undocumented.push_back(name);
    for (const std::string &name : documented)
        if (!registered.count(name))
            drift.unknown.push_back(name);
    return drift;
}

std::string readDocs() {
    // If the file cannot be opened, nothing is copied and the result is empty, which the first
    // check of the tag test rejects.
    std::ifstream in(std::string(VELTANE_SOURCE_DIR) + "/docs/tags.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

TEST(TagDocs, EveryRegisteredTagHasASectionAndEverySectionATag) {
    CVeltaneHarness harness;
    const std::string docs = readDocs();
    ASSERT_FALSE(docs.empty()) << "docs/tags.md cannot be read";
    // Compares the names registered by the harness's engine against the real docs file.
    const DocsDrift drift = compareWithTable(harness.veltane().getTagNames(), docs);
    EXPECT_TRUE(drift.undocumented.empty())
        << "registered tags without a section in docs/tags.md: " << joined(drift.undocumented);
    EXPECT_TRUE(drift.unknown.empty())
        << "sections in docs/tags.md for tags the engine does not register: " << joined(drift.unknown);
}

TEST(TagDocs, HeadingsNameOneOrSeveralTagsAndOtherLinesNone) {
    const std::string docs = "# Tags\n"
                             "## Flow\n"
                             "### `jump`, `call`\n"
                             "Text that mentions `stop` in backticks.\n"
                             "### `@`\n"
                             "### Not a tag heading `exit`\n"
                             "#### `return`\n";
    // Only lines that start with "### `" count: "stop" in body text, "exit" after plain words and
    // "return" under four hashes are all ignored.
    EXPECT_EQ(documentedTags(docs), (std::set<std::string>{"jump", "call", "@"}));
    struct Case {
        const char *what;
        std::vector<std::string> table;
        std::vector<std::string> undocumented, unknown;
    } cases[] = {
        {"in step", {"\vgoto", "jump", "call", "@"}, {}, {}},
        {"a tag registered without a section", {"jump", "call", "@", "stop", "exit"}, {"exit", "stop"}, {}},
        {"a section for a tag that is not registered", {"jump", "@"}, {}, {"call"}},
    };
    // In the first case "\vgoto" is hidden and the rest match the headings exactly. In the second,
    // "exit" and "stop" have no counted heading and are listed sorted. In the third, "call" has a
    // heading but no entry.
    for (const Case &c : cases) {
        const DocsDrift drift = compareWithTable(c.table, docs);
        EXPECT_EQ(drift.undocumented, c.undocumented) << c.what;
        EXPECT_EQ(drift.unknown, c.unknown) << c.what;
    }
}

} // namespace
} // namespace veltane
