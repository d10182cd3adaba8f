// Searching text for a fixed run of bytes in time linear in the text and the pattern, whatever
// they hold: a scenario's values may be long and chosen to make a plain search slow (a pattern
// of many "a"s and one "b" in a text of "a"s).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace veltane {

// A pattern prepared once for any number of searches (Knuth-Morris-Pratt). One search compares
// at most twice as many times as the text has bytes: each comparison either takes the next byte
// or falls back to a shorter beginning of the pattern, and it cannot fall back further than it
// went forward. A single byte, though, may be compared once for each step of a fallback, up to
// the pattern's length (a "c" after "aaaa" in a search for "aaaab"). The preparation holds a
// number for each byte of the pattern, made at the first search that can match, in at most
// twice as many comparisons as the pattern has bytes.
class CTextSearch {
public:
    explicit CTextSearch(std::string pattern);

    // The byte offset of the first occurrence at or after from, or std::string::npos; as
    // std::string::find gives it (an empty pattern occurs at from when from <= size).
    size_t find(const std::string &text, size_t from = 0) const;

    // For every offset of the text: whether the pattern occurs there, or whether the rest of
    // the text from there is a beginning of the pattern that the end cut short (not empty).
    // An empty pattern marks nothing.
    std::vector<bool> startsOrCutAtEnd(const std::string &text) const;

    const std::string &pattern() const { return pattern_; }

private:
    // The state after byte c in state matched (the length of the pattern's beginning that
    // the text ends with so far).
    size_t step(size_t matched, char c) const;
    // Makes failure_ (once): only a search that may match pays for it.
    void prepare() const;

    std::string pattern_;
    // failure_[k]: the longest proper beginning of pattern_[0, k) that is also its ending.
    mutable std::vector<size_t> failure_;
};

} // namespace veltane
