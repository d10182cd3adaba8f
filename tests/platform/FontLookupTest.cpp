// Installed font files by family, and the aliases that stand for installed families.
#include "platform/FontLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace veltane;

TEST(FontLookup, FindsFamiliesAndResolvesAliasesToInstalledFonts) {
    struct Case {
        const char *family;
        std::vector<std::string> acceptable; // families the answer may come from; empty: none
    };
    const std::vector<Case> cases = {
        {"IPAGothic", {"IPAGothic"}},
        {"ipagothic", {"ipagothic"}}, // fontconfig ignores letter case
        {"ＭＳ ゴシック", {"IPAGothic"}},
        {"ＭＳ Ｐゴシック", {"IPAPGothic"}},
        {"Tahoma", {"DejaVu Sans", "IPAPGothic"}},
        // fontconfig answers with some other font; that is no match.
        {"No Such Family Anywhere", {}},
    };
    for (const Case &c : cases) {
        SystemFontFile file;
        const bool failed = findSystemFontFile(c.family, false, false, file);
        EXPECT_EQ(failed, c.acceptable.empty()) << c.family;
        if (failed)
            continue;
        EXPECT_NE(std::find(c.acceptable.begin(), c.acceptable.end(), file.family), c.acceptable.end())
            << c.family << " gave " << file.family;
        EXPECT_TRUE(std::filesystem::is_regular_file(file.path)) << file.path;
    }
    const auto &aliases = getFontAliasNames();
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), "ＭＳ ゴシック"), aliases.end());
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), "Tahoma"), aliases.end());

    // IPAGothic has no bold face: asking for one still finds the family.
    SystemFontFile bold;
    EXPECT_FALSE(findSystemFontFile("IPAGothic", true, false, bold));
}
