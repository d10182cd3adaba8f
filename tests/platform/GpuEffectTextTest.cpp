// The effect text format: directives, where GLSL may stand, and the line markers that let
// compiler messages count lines of the effect text.
#include "platform/GpuEffect.h"

#include <gtest/gtest.h>

namespace veltane {
namespace platform {
namespace {

TEST(GpuEffectText, ParsesTechniquesPassesAndCommonCode) {
    EffectSource effect;
    // Only two forms are accepted here. The second @pass line has leading spaces and a CR before
    // its newline. Text before the first directive is accepted when it is a // comment.
    const std::string text = "// a comment before anything\n"
                             "@technique technique0\n"
                             "@common\n"
                             "uniform float alpha;\n"
                             "@pass first blend\n"
                             "void main() { result = vec4(alpha); }\n"
                             "  @pass second\r\n"
                             "void main() { result = vec4(0.0); }\n"
                             "@technique other\n"
                             "@pass p0\n"
                             "void main() {}\n";
    // An empty string from parseEffectText means success; any other string is the error message.
    ASSERT_EQ(parseEffectText(text, effect), "");
    ASSERT_EQ(effect.techniques.size(), 2u);
    const auto &passes = effect.techniques[0].passes;
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].name, "first");
    EXPECT_TRUE(passes[0].blend);
    EXPECT_EQ(passes[1].name, "second");
    EXPECT_FALSE(passes[1].blend);
    // Common code and each pass body start with a #line marker naming the effect-text line of
    // their first GLSL line, so compiler messages point into this text.
    EXPECT_EQ(effect.common, "#line 4\nuniform float alpha;\n");
    EXPECT_EQ(passes[0].source, "#line 6\nvoid main() { result = vec4(alpha); }\n");
    EXPECT_EQ(passes[1].source, "#line 8\nvoid main() { result = vec4(0.0); }\n");
}

// Errors found at one line carry a "line N:" prefix. Checks of the whole effect carry none. The
// last three cases need a technique named technique0 with at least one pass, even for empty text.
TEST(GpuEffectText, RejectsMalformedTexts) {
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"@pass p0\nvoid main() {}\n", "line 1: @pass outside a technique"},
        {"@technique technique0\nvoid main() {}\n", "line 2: GLSL outside @common or @pass"},
        {"@technique technique0\n@pass p0 add\n", "line 2: unknown pass option \"add\""},
        {"@technique technique0\n@shader x\n",
         "line 2: unknown directive \"@shader\" or wrong number of words"},
        {"@\n", "line 1: a directive name must follow '@'"},
        {"@technique technique0\n@technique technique0\n",
         "line 2: technique \"technique0\" is defined twice"},
        {"@technique first\n@pass p0\nvoid main() {}\n",
         "the effect has no technique \"technique0\" with a pass"},
        {"@technique technique0\n", "the effect has no technique \"technique0\" with a pass"},
        {"", "the effect has no technique \"technique0\" with a pass"},
    };
    for (const Case &c : cases) {
        EffectSource effect;
        // The whole message is compared, so a change to any wording breaks this case.
        EXPECT_EQ(parseEffectText(c.text, effect), c.error) << c.text;
    }
}

} // namespace
} // namespace platform
} // namespace veltane
