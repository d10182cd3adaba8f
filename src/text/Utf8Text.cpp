// Whole-character steps through UTF-8 text.
#include "text/Utf8Text.h"

#include <algorithm>

#include "platform/Charset.h"

namespace veltane {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the well-formed character at pos, 0 when none starts there.
size_t wellFormedLength(const std::string &text, size_t pos) {
    // The lead byte gives the expected length. A length over 4, or one that runs past the end,
    // counts as no character.
    const size_t length =
        static_cast<size_t>(characterLength(static_cast<unsigned char>(text[pos]), CHARSET_UTF8));
    if (length > 4 || pos + length > text.size())
        return 0;
    return platform::isValidUtf8(text.data() + pos, length) ? length : 0;
}

} // namespace

size_t nextUtf8Boundary(const std::string &text, size_t pos) {
    // At or past the end the caret stays at the size.
    if (pos >= text.size())
        return text.size();
    const size_t length = wellFormedLength(text, pos);
    // A byte that starts no well-formed character is stepped over alone, so the caret always moves
    // forward.
    return pos + (length == 0 ? 1 : length);
}

size_t previousUtf8Boundary(const std::string &text, size_t pos) {
    if (pos == 0 || text.empty())
        return 0;
    pos = std::min(pos, text.size());
    // A character is at most four bytes: the nearest start whose character ends at pos.
    for (size_t back = 1; back <= 4 && back <= pos; ++back) {
        const size_t start = pos - back;
        if (wellFormedLength(text, start) == back)
            return start;
    }
    // When no well-formed character ends at pos, it steps back one byte, mirroring how
    // nextUtf8Boundary passes a bad byte alone.
    return pos - 1;
}

uint32_t decodeUtf8(const std::string &text, size_t &pos) {
    const size_t length = pos < text.size() ? wellFormedLength(text, pos) : 0;
    if (length == 0) {
        ++pos;
        return 0xFFFDu;
    }
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    // The mask keeps the lead byte's payload bits: length 2 gives 0x7F>>2 = 0x1F, 3 gives 0x0F and
    // 4 gives 0x07.
    uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    // Example: C3 A9 gives (0x03<<6)|0x29 = 0xE9.
    for (size_t k = 1; k < length; ++k)
        code = code << 6 | (static_cast<unsigned char>(text[pos + k]) & 0x3Fu);
    pos += length;
    return code;
}

std::string encodeUtf8(uint32_t code) {
    if (code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu))
        return kReplacement;
    std::string out;
    // The branch is chosen by the largest code point that fits in 1, 2, 3 or 4 bytes.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::string sanitizeUtf8(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = wellFormedLength(text, pos);
        if (length == 0) {
            out += kReplacement;
            ++pos;
        } else {
            // Well-formed characters are copied unchanged; only bad bytes are replaced, one
            // replacement per byte.
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

} // namespace veltane
