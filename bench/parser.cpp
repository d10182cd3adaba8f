// Parser and evaluator speed: parses a generated 5 MB scenario in Shift_JIS and in UTF-8
// and prints MB/s, then times a 10-operator expression.
#include <chrono>
#include <cstdio>
#include <string>

#include "language/VeltaneParser.h"
#include "language/VeltaneVariables.h"
#include "platform/Charset.h"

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
        out += "wait time=100\n";
        out += "[/if]\n";
        out += "\n";
    }
    return out;
}

double parseMBps(const std::string &text, int code, size_t *blocks) {
    const int runs = 5;
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        CVeltaneParser parser(nullptr);
        parser.setEncoding(code);
        parser.setText(text.c_str());
        parser.parse();
        *blocks = parser.getBlocks().size();
        auto blocksOwned = parser.takeBlocks();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best)
            best = seconds;
    }
    return static_cast<double>(text.size()) / (1024.0 * 1024.0) / best;
}

} // namespace

int main() {
    const std::string utf8 = makeScenario(5u << 20);
    // Shift_JIS is shorter for the same text: generate more and cut at a line end.
    std::string sjis = platform::utf8ToEngine(makeScenario(6u << 20), CHARSET_SHIFT_JIS);
    sjis.resize(sjis.find('\n', 5u << 20) + 1);
    size_t blocks = 0;
    double mbps = parseMBps(sjis, CHARSET_SHIFT_JIS, &blocks);
    std::printf("parse Shift_JIS: %.1f MB (%zu blocks) at %.1f MB/s\n", sjis.size() / 1048576.0, blocks,
                mbps);
    mbps = parseMBps(utf8, CHARSET_UTF8, &blocks);
    std::printf("parse UTF-8:     %.1f MB (%zu blocks) at %.1f MB/s\n", utf8.size() / 1048576.0, blocks,
                mbps);

    CVeltaneVariables store;
    store.addQuoteChar();
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h"})
        store.setInt(name, 7);
    const std::string expression = "a+b*2-c/3+(d%5)*e>f&&g==h"; // 10 operators
    const int iterations = 1000000;
    size_t check = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        check += store.evaluate(expression).size();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                iterations;
    std::printf("evaluate \"%s\": %.0f ns per evaluation (result %s, %zu)\n", expression.c_str(), ns,
                store.evaluate(expression).c_str(), check);
    return 0;
}
