// Scenario parsing speed: a generated 5 MB scenario in Shift_JIS and in UTF-8, parsed with the
// game's tag table (tag.ini) loaded, beside the reference converter (iconv) reading the same
// bytes once; then the evaluator on a 10-operator expression.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "language/VeltaneParser.h"
#include "language/VeltaneVariables.h"
#include "platform/Charset.h"
#include "resource/Ini.h"

using namespace veltane;

namespace {

// A scenario of text lines, tags, labels, comments, line tags and if/loop blocks, in UTF-8.
std::string makeScenario(size_t targetBytes) {
    std::string out;
    out.reserve(targetBytes + 1024);
    for (int i = 0; out.size() < targetBytes; ++i) {
        std::string n = std::to_string(i);
        out += "*label" + n + "\n";
        out += "[lyc id=bg" + n + " file=\"image/bg" + n + ".png\" layer=1 x=0 y=0]\n";
        out += "「今日はいい天気ですね。散歩に行きましょうか」@\n";
        out += "ゆきは空を見上げて、小さく笑った。[r]// 地の文\n";
        out += "[if exp=\"$f.count" + n + " > 3\"]\n";
        out += "　もう一度だけ、あの場所へ。;comment\n";
        out += "[elseif exp=\"$f.count" + n + " == 1\"]\n";
        out += "[loop exp=\"$t.i < 3\"]\n";
        out += "[var name=t.i value=\"$t.i+1\"]\n";
        out += "/* a block comment */ 繰り返し\\[" + n + "\\]\n";
        out += "[/loop]\n";
        out += "[else]\n";
        out += "wait 100\n";
        out += "[/if]\n";
        out += "\n";
    }
    return out;
}

// The game's tag table: the line tag "wait" names its first argument "time".
std::shared_ptr<const CIni> tagTable() {
    std::shared_ptr<CIni> ini = makeIni();
    ini->parse("[wait]\n0=time\n");
    return ini;
}

// The blocks and labels of the last parse: the script cache keeps them, so they are freed
// untimed.
std::vector<std::unique_ptr<CScriptBlock>> parsed;
std::unordered_map<std::string, int32_t> parsedLabels;

void parseOnce(const std::string &text, int code, const std::shared_ptr<const CIni> &tags) {
    CVeltaneParser parser(tags);
    parser.setEncoding(code);
    parser.setText(text.c_str());
    parser.parse();
    if (!parser.getWarnings().empty() || parser.getBlocks().empty()) {
        std::fprintf(stderr, "the scenario parsed with %zu warnings: %s\n", parser.getWarnings().size(),
                     parser.getWarnings().empty() ? "" : parser.getWarnings().front().c_str());
        std::exit(1);
    }
    parsed = parser.takeBlocks();
    parsedLabels = std::move(parser.getLabels());
}

} // namespace

int main() {
    const std::string utf8 = makeScenario(5u << 20);
    // Shift_JIS is shorter for the same text: generate more and cut at a line end.
    std::string sjis = platform::utf8ToEngine(makeScenario(6u << 20), CHARSET_SHIFT_JIS);
    sjis.resize(sjis.find("\n\n", 5u << 20) + 2);
    const std::shared_ptr<const CIni> tags = tagTable();

    bench::printLoad();
    const bench::Unit megabytes{"MB/s", 1.0 / 1e6, true};
    struct Case {
        const char *what;
        const std::string *text;
        int code;
        platform::Encoding from, to;
    } cases[] = {
        {"parse Shift_JIS scenario (5 MiB, tag table)", &sjis, CHARSET_SHIFT_JIS,
         platform::Encoding::ShiftJIS, platform::Encoding::Utf8},
        {"parse UTF-8 scenario (5 MiB, tag table)", &utf8, CHARSET_UTF8, platform::Encoding::Utf8,
         platform::Encoding::Utf16LE},
    };
    for (const Case &c : cases) {
        parseOnce(*c.text, c.code, tags);
        std::string converted;
        bench::Pair pair = bench::sideBySide(
            9, static_cast<double>(c.text->size()), [&] { parseOnce(*c.text, c.code, tags); },
            [&] { converted = platform::convertText(*c.text, c.from, c.to); },
            [&] {
                parsed.clear();
                parsedLabels.clear();
                converted.clear();
            });
        bench::printFloorLine(c.what,
                              c.from == platform::Encoding::ShiftJIS ? "iconv to UTF-8" : "iconv to UTF-16",
                              megabytes, pair, 75.0);
    }

    // The evaluator has no aim of its own; its figure is kept for comparison between changes.
    CVeltaneVariables store;
    store.addQuoteChar();
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h"})
        store.setInt(name, 7);
    const std::string expression = "a+b*2-c/3+(d%5)*e>f&&g==h"; // 10 operators
    const int iterations = 1000000;
    size_t check = 0;
    double start = bench::threadSeconds();
    for (int i = 0; i < iterations; ++i)
        check += store.evaluate(expression).size();
    double ns = (bench::threadSeconds() - start) * 1e9 / iterations;
    std::printf("evaluate \"%s\": %.0f ns per evaluation (result %s, %zu; no aim)\n", expression.c_str(), ns,
                store.evaluate(expression).c_str(), check);
    return 0;
}
