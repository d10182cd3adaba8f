// The linear search and the split built on it give what the plain searches gave, on a table of
// edges, on random text over a small alphabet (where matches and near-matches are many) and on
// patterns drawn to overlap themselves, in texts made of their own beginnings.
#include "platform/Charset.h"
#include "resource/StringFunctions.h"
#include "resource/TextSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace veltane;

namespace {

const int SJIS = 0, UTF8 = 2;

// The split as the engine did it before, comparing the delimiter at every character: the
// reference the linear one must equal.
std::vector<std::string> plainSplit(const std::string &text, const std::string &delimiter,
                                    const std::string &escapes, int code) {
    std::vector<std::string> out(1);
    const size_t size = text.size();
    const size_t none = std::string::npos;
    size_t pending = none;
    auto flush = [&](size_t end) {
        if (pending != none)
            out.back().append(text, pending, end - pending);
        pending = none;
    };
    size_t pos = 0;
    while (pos < size) {
        size_t len = characterLengthAt(text.data(), size, pos, code);
        if (len == 1 && escapes.find(text[pos]) != std::string::npos) {
            flush(pos);
            ++pos;
            if (pos >= size || text[pos] == '\n')
                continue;
            pending = pos;
            pos += characterLengthAt(text.data(), size, pos, code);
            continue;
        }
        if (!delimiter.empty()) {
            size_t matched = 0;
            while (matched < delimiter.size() && pos + matched < size && text[pos + matched] == delimiter[matched])
                ++matched;
            if (matched == delimiter.size() || (matched > 0 && pos + matched == size)) {
                flush(pos);
                out.emplace_back();
                pos += matched;
                continue;
            }
        }
        if (pending == none)
            pending = pos;
        pos += len;
    }
    flush(size);
    return out;
}

std::string randomText(std::mt19937 &random, const std::string &alphabet, size_t maxLength) {
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(length(random), ' ');
    for (char &c : text)
        c = alphabet[pick(random)];
    return text;
}

} // namespace

TEST(TextSearch, FindsWhatStdStringFindFinds) {
    struct Case {
        std::string text, pattern;
        size_t from;
    } cases[] = {
        {"", "", 0},
        {"abc", "", 0},
        {"abc", "", 3},
        {"abc", "", 4}, // past the end: not found, even for the empty pattern
        {"", "a", 0},
        {"abc", "abcd", 0},
        {"abc", "abc", 0},
        {"abc", "abc", 1},
        {"abc", "c", 2},
        {"abc", "c", 3},
        {"aaab", "aab", 0},
        {"abababc", "ababc", 0},
        {"aabaabaaab", "aabaaab", 0},
        {"abcabcabd", "abcabd", 0},
        {"xyzxyz", "xyz", 1},
        {std::string("a\0b\0c", 5), std::string("b\0c", 3), 0},
        {"\x82\xA0\x82\xA0", "\xA0\x82", 0}, // bytes, across Shift_JIS characters as before
        {std::string(1000, 'a') + "b", std::string(100, 'a') + "b", 0},
        {std::string(1000, 'a'), std::string(100, 'a') + "b", 0},
        // After "aaab" the pattern falls back twice ("aa", then "a") before it takes the "a".
        {"aaabaabb", "aaabb", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CTextSearch(c.pattern).find(c.text, c.from), c.text.find(c.pattern, c.from))
            << "[" << c.text << "] [" << c.pattern << "] from " << c.from;

    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        const std::string alphabet = round % 2 ? "ab" : "abc";
        const std::string text = randomText(random, alphabet, 40);
        const std::string pattern = randomText(random, alphabet, round % 3 ? 4 : 12);
        const CTextSearch search(pattern);
        for (size_t from : {size_t{0}, text.size() / 3, text.size()})
            ASSERT_EQ(search.find(text, from), text.find(pattern, from))
                << "[" << text << "] [" << pattern << "] from " << from;
    }
}

// Patterns that overlap themselves in chains, so that a mismatch falls back more than one step
// (in "aaabb", after "aaab" from 3 to 2, 1 and 0 before a "b" fits nowhere), searched in texts
// made of their own beginnings and stray bytes, where such mismatches come at every turn. Random
// patterns over a small alphabet are mostly too short or too plain for that.
TEST(TextSearch, PatternsWhoseFallbackTakesManyStepsAreFoundAsStdStringFindFindsThem) {
    std::vector<std::string> patterns;
    for (size_t run = 2; run <= 6; ++run) {
        const std::string as(run, 'a');
        patterns.push_back(as + "b");
        patterns.push_back(as + "bb");
        patterns.push_back(as + "b" + as + "c");
        patterns.push_back(as + "ba" + as + "b");
        std::string repeated;
        for (size_t i = 0; i < run; ++i)
            repeated += "ab";
        patterns.push_back(repeated + "aab");
        patterns.push_back(repeated + "c");
    }
    for (const char *fixed : {"abaababaab", "aabaabaaab", "abacabab", "aabbaabbaab", "abcabcabd"})
        patterns.push_back(fixed);

    // The plain answer for every offset of startsOrCutAtEnd.
    const auto plainMarks = [](const std::string &text, const std::string &pattern) {
        std::vector<bool> marks(text.size(), false);
        for (size_t at = 0; at < text.size(); ++at) {
            const size_t length = std::min(pattern.size(), text.size() - at);
            marks[at] = text.compare(at, length, pattern, 0, length) == 0;
        }
        return marks;
    };
    std::mt19937 random(90210);
    for (const std::string &pattern : patterns) {
        const CTextSearch search(pattern);
        std::uniform_int_distribution<size_t> cut(0, pattern.size());
        std::uniform_int_distribution<int> stray(0, 4);
        for (int round = 0; round < 300; ++round) {
            std::string text;
            while (text.size() < 3 * pattern.size()) {
                text += pattern.substr(0, cut(random));
                if (stray(random) == 0)
                    text += "abc"[random() % 3];
            }
            ASSERT_EQ(search.find(text), text.find(pattern)) << "[" << text << "] [" << pattern << "]";
            ASSERT_EQ(search.startsOrCutAtEnd(text), plainMarks(text, pattern))
                << "[" << text << "] [" << pattern << "]";
        }
    }
}

TEST(TextSearch, SplitsAsThePlainComparisonDid) {
    std::mt19937 random(7);
    // Bytes that are delimiters, escapes, line feeds, Shift_JIS lead bytes and UTF-8 sequences.
    const std::string alphabet = std::string("ab,\\\n") + "\x82\xA0\xE3\x81";
    for (int round = 0; round < 20000; ++round) {
        const std::string text = randomText(random, alphabet, 30);
        std::string delimiter = randomText(random, round % 4 ? "ab," : alphabet, round % 5 ? 3 : 8);
        const std::string escapes = round % 3 ? std::string("\\") : randomText(random, alphabet, 2);
        for (int code : {SJIS, UTF8}) {
            std::vector<std::string> out = {"stale"};
            splitStringEx(text, out, delimiter, escapes, code);
            ASSERT_EQ(out, plainSplit(text, delimiter, escapes, code))
                << "[" << text << "] [" << delimiter << "] [" << escapes << "] " << code;
        }
    }
}

TEST(TextSearch, ASplitStopsOnceItHasMoreThanItsPieces) {
    struct Case {
        std::string text;
        size_t maxPieces;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,b,c", 3, {"a", "b", "c"}},   // exactly as many: the whole split
        {"a,b,c,d", 3, {"a", "b", "c", ""}}, // one more: stopped, the last one empty
        {"a,b", 0, {"a", ""}},
        {"abc", 0, {"abc"}}, // no delimiter: one piece, whatever the bound
    };
    for (const Case &c : cases) {
        std::vector<std::string> out;
        splitStringEx(c.text, out, ",", "\\", SJIS, c.maxPieces);
        EXPECT_EQ(out, c.expected) << c.text << " / " << c.maxPieces;
    }
}
