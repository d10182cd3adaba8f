// Knuth-Morris-Pratt search over bytes.
#include "resource/TextSearch.h"

namespace veltane {

CTextSearch::CTextSearch(std::string pattern) : pattern_(std::move(pattern)) {}

void CTextSearch::prepare() const {
    if (!failure_.empty())
        return;
    failure_.assign(pattern_.size() + 1, 0);
    size_t matched = 0;
    for (size_t i = 1; i < pattern_.size(); ++i) {
        while (matched > 0 && pattern_[i] != pattern_[matched])
            matched = failure_[matched];
        if (pattern_[i] == pattern_[matched])
            ++matched;
        failure_[i + 1] = matched;
    }
}

size_t CTextSearch::step(size_t matched, char c) const {
    // A full match goes on as its longest proper ending would.
    if (matched == pattern_.size())
        matched = failure_[matched];
    while (matched > 0 && c != pattern_[matched])
        matched = failure_[matched];
    return c == pattern_[matched] ? matched + 1 : 0;
}

size_t CTextSearch::find(const std::string &text, size_t from) const {
    const size_t size = text.size();
    const size_t length = pattern_.size();
    if (from > size || length > size - from)
        return std::string::npos;
    if (length == 0)
        return from;
    prepare();
    size_t matched = 0;
    for (size_t i = from; i < size; ++i) {
        matched = step(matched, text[i]);
        if (matched == length)
            return i + 1 - length;
    }
    return std::string::npos;
}

std::vector<bool> CTextSearch::startsOrCutAtEnd(const std::string &text) const {
    const size_t size = text.size();
    const size_t length = pattern_.size();
    std::vector<bool> marks(size, false);
    if (length == 0 || size == 0)
        return marks;
    prepare();
    size_t matched = 0;
    for (size_t i = 0; i < size; ++i) {
        matched = step(matched, text[i]);
        if (matched == length)
            marks[i + 1 - length] = true;
    }
    // Every beginning of the pattern that the text ends with: the last state and its chain of
    // shorter ones. A whole match among them is marked already.
    for (size_t k = matched == length ? failure_[matched] : matched; k > 0; k = failure_[k])
        marks[size - k] = true;
    return marks;
}

} // namespace veltane
