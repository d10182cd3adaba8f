// Character-aware text operations and the encoders used by scripts.
#include "resource/StringFunctions.h"

#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/TextSearch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace veltane {

namespace {

// Length in bytes of the character that starts at pos, by the lead-byte rule for the character set
// code. Every loop in this file advances by this length, so each relies on it being at least 1.
size_t charLength(const std::string &text, size_t pos, int code) {
    return characterLengthAt(text.data(), text.size(), pos, code);
}

// Works on a copy and calls convert only on bytes that make up a one-byte character. A trail byte
// of a multibyte character is never changed, even when it falls in the a-z or A-Z range, as
// Shift_JIS trail bytes 0x40-0x7E can.
template <typename Convert>
std::string convertSingleBytes(const std::string &text, int code, Convert convert) {
    std::string result(text);
    for (size_t pos = 0; pos < result.size();) {
        size_t len = charLength(result, pos, code);
        if (len == 1)
            result[pos] = convert(result[pos]);
        pos += len;
    }
    return result;
}

// Independent of the locale: for example 'q' (0x71) becomes 0x71 - 0x61 + 0x41 = 0x51, 'Q'. Every
// other byte, high bytes included, is returned unchanged.
char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// SHA-1 (FIPS 180-4) of a byte string.
class Sha1 {
public:
    // Buffers input into the 64-byte block and compresses each block as soon as it fills.
    // totalBytes_ counts every byte passed here, so finish calls it for padding too.
    void update(const void *data, size_t size) {
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        totalBytes_ += size;
        while (size > 0) {
            size_t take = std::min(size, sizeof(block_) - blockUsed_);
            std::memcpy(block_ + blockUsed_, bytes, take);
            blockUsed_ += take;
            bytes += take;
            size -= take;
            if (blockUsed_ == sizeof(block_)) {
                processBlock();
                blockUsed_ = 0;
            }
        }
    }

    // Captures the bit length before padding, because the padding also goes through update and
    // would inflate totalBytes_. The padding is 0x80, then zeros until 56 bytes of the block are
    // used (wrapping into a fresh block if 56 is already passed), then the 64-bit big-endian bit
    // length. For 3 bytes: 0x80 at index 3, zeros to 55, then 24. The object is not reset
    // afterwards, so each Sha1 hashes one message.
    std::array<unsigned char, 20> finish() {
        uint64_t bitLength = totalBytes_ * 8;
        unsigned char pad = 0x80;
        update(&pad, 1);
        pad = 0;
        while (blockUsed_ != 56)
            update(&pad, 1);
        unsigned char lengthBytes[8];
        for (int i = 0; i < 8; ++i)
            lengthBytes[i] = static_cast<unsigned char>(bitLength >> (56 - 8 * i));
        update(lengthBytes, 8);
        std::array<unsigned char, 20> digest;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j)
                digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
        return digest;
    }

private:
    // Called only with n of 1, 5 and 30, so neither shift reaches 32.
    static uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    // Reads the block as 16 big-endian words and expands them to 80. It then runs four groups of
    // 20 rounds, each with its own round function and constant, and adds the working variables
    // back into the state.
    void processBlock() {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(block_[4 * i]) << 24 | uint32_t(block_[4 * i + 1]) << 16 |
                   uint32_t(block_[4 * i + 2]) << 8 | uint32_t(block_[4 * i + 3]);
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
    }

    // The standard SHA-1 initial hash values.
    uint32_t state_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    unsigned char block_[64] = {};
    size_t blockUsed_ = 0;
    uint64_t totalBytes_ = 0;
};

} // namespace

// In UTF-8, "aé" is 3 bytes and counts as 2 characters.
size_t countCharacters(const std::string &text, int code) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); pos += charLength(text, pos, code))
        ++count;
    return count;
}

// A negative start or count makes its loop run zero times. For "abcdef" with start 2 and count 3,
// pos is 2, end is 5, and the result is "cde".
std::string extractSubstring(const std::string &text, int start, int count, int code) {
    size_t pos = 0;
    for (int skipped = 0; skipped < start && pos < text.size(); ++skipped)
        pos += charLength(text, pos, code);
    size_t end = pos;
    for (int taken = 0; taken < count && end < text.size(); ++taken)
        end += charLength(text, end, code);
    return text.substr(pos, end - pos);
}

std::string toUpperMultibyte(const std::string &text, int code) {
    return convertSingleBytes(text, code, asciiUpper);
}

std::string toLowerMultibyte(const std::string &text, int code) {
    return convertSingleBytes(text, code, asciiLower);
}

// Only single-byte characters are compared. A Shift_JIS trail byte equal to ch, such as 0x5C for a
// backslash, does not end the search.
size_t findCharacter(const std::string &text, char ch, std::string *before, int code) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t len = charLength(text, pos, code);
        if (len == 1 && text[pos] == ch)
            break;
        pos += len;
    }
    if (before)
        before->assign(text, 0, pos);
    return pos;
}

// std::string::find locates byte matches. boundary only moves forward through character starts, so
// checking every candidate costs one pass over the text in total. Matches never overlap: "aaa"
// with search "aa" and replacement "b" gives "ba".
std::string replaceAll(const std::string &text, const std::string &search, const std::string &replacement,
                       int code) {
    if (search.empty())
        return text;
    std::string result;
    size_t copied = 0;   // text before this offset is already in result
    size_t boundary = 0; // the first character start at or after the last match tried
    for (size_t found = text.find(search); found != std::string::npos; found = text.find(search, found)) {
        while (boundary < found)
            boundary += charLength(text, boundary, code);
        if (boundary != found) { // starts inside a multibyte character
            ++found;
            continue;
        }
        result.append(text, copied, found - copied);
        result += replacement;
        found += search.size();
        copied = boundary = found;
    }
    result.append(text, copied, std::string::npos);
    return result;
}

// out starts as a single empty piece, so text without any delimiter comes back whole as out[0].
void splitStringEx(const std::string &text, std::vector<std::string> &out, const std::string &delimiter,
                   const std::string &escapes, int code, size_t maxPieces) {
    out.assign(1, std::string());
    const size_t size = text.size();
    const size_t none = std::string::npos;
    // Where a delimiter stands, found in one pass instead of compared at every character: a
    // long delimiter over a long text would otherwise cost their product.
    // A delimiter longer than the text can only be cut short by its end: its first bytes
    // decide, and the search need not prepare the rest.
    const std::vector<bool> delimiterAt =
        CTextSearch(delimiter.size() > size ? delimiter.substr(0, size) : delimiter).startsOrCutAtEnd(text);
    // Indexed by the unsigned byte, so escape bytes of 0x80 and above work as well.
    bool isEscape[256] = {};
    for (char c : escapes)
        isEscape[static_cast<unsigned char>(c)] = true;
    size_t pending = none; // start of the run not yet appended to out.back()
    // Appends the pending run up to end in one call rather than byte by byte, then clears it.
    auto flush = [&](size_t end) {
        if (pending != none)
            out.back().append(text, pending, end - pending);
        pending = none;
    };
    size_t pos = 0;
    while (pos < size) {
        size_t len = charLength(text, pos, code);
        // Only a one-byte character can be an escape. A multibyte character whose lead byte is
        // listed in escapes is copied as it is.
        if (len == 1 && isEscape[static_cast<unsigned char>(text[pos])]) {
            flush(pos);
            ++pos;
            // A trailing escape, or one before a line feed, only drops itself. The line feed is
            // then read as an ordinary character on the next pass, so it can still match a
            // delimiter.
            if (pos >= size || text[pos] == '\n')
                continue;
            // The whole next character is literal, so the trail byte of an escaped
            // multibyte character is never taken for a delimiter or an escape.
            pending = pos;
            pos += charLength(text, pos, code);
            continue;
        }
        // delimiterAt is consulted only at character starts, because pos moves by whole
        // characters. A match that begins on a trail byte is therefore ignored.
        if (delimiterAt[pos]) {
            flush(pos);
            out.emplace_back();
            // With maxPieces 2 and "a,b,c" split at ",", the second comma makes out {"a","b",""}
            // and the split stops there.
            if (out.size() > maxPieces)
                return;
            // Capped at the end of the text, because a delimiter cut off by the end still counts
            // as one.
            pos += std::min(delimiter.size(), size - pos);
            continue;
        }
        if (pending == none)
            pending = pos;
        pos += len;
    }
    flush(size);
}

void splitString(const std::string &text, std::vector<std::string> &out, const std::string &delimiter,
                 int code) {
    splitStringEx(text, out, delimiter, std::string(), code);
}

// The longest output, "0xFFFFFFFF", is 10 characters plus its terminator, which fits in 16.
std::string toHexString(uint32_t value, bool prefix, bool upperCase) {
    const char *format = prefix ? (upperCase ? "0x%X" : "0x%x") : (upperCase ? "%X" : "%x");
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
    return buffer;
}

// A blank becomes "%20", and UTF-8 "é" (C3 A9) becomes "%C3%A9". The upper nibble picks the first
// digit and the lower nibble the second.
std::string urlEncode(const std::string &text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                     b == '.' || b == '_' || b == '~';
        if (plain) {
            result += ch;
        } else {
            result += '%';
            result += digits[b >> 4];
            result += digits[b & 15];
        }
    }
    return result;
}

// The test text.size() - pos > 2 requires two bytes after the '%'. "%41" gives 'A', while a
// trailing "%4" is copied unchanged. Only the low byte of the parsed value is kept.
std::string urlDecode(const std::string &text) {
    std::string result;
    result.reserve(text.size());
    for (size_t pos = 0; pos < text.size(); ++pos) {
        char ch = text[pos];
        if (ch == '+') {
            result += ' ';
        } else if (ch == '%' && text.size() - pos > 2) {
            const char digits[3] = {text[pos + 1], text[pos + 2], '\0'};
            result += static_cast<char>(static_cast<uint32_t>(strtol32(digits, nullptr, 16)) & 0xFF);
            pos += 2;
        } else {
            result += ch;
        }
    }
    return result;
}

// Each group of up to 3 bytes yields 4 characters, so the reserve is exact: 20 bytes give 28. "M"
// (0x4D) gives indices 19 and 16 and pads to "TQ==".
std::string base64_encode(const void *bytes, size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    std::string result;
    result.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        size_t n = std::min<size_t>(3, length - i);
        uint32_t group = uint32_t(in[i]) << 16;
        if (n > 1)
            group |= uint32_t(in[i + 1]) << 8;
        if (n > 2)
            group |= in[i + 2];
        result += alphabet[(group >> 18) & 63];
        result += alphabet[(group >> 12) & 63];
        result += n > 1 ? alphabet[(group >> 6) & 63] : '=';
        result += n > 2 ? alphabet[group & 63] : '=';
    }
    return result;
}

// HMAC over SHA-1 with a 64-byte block. A key longer than the block is first hashed to 20 bytes,
// and a shorter key is zero-padded. The inner hash covers the inner pad then the message; the
// outer hash covers the outer pad then the inner digest. The 20-byte result encodes to 28
// characters.
std::string hmac_sha1_base64(const std::string &key, const std::string &message) {
    if (key.size() < 20)
        return std::string();
    unsigned char keyBlock[64] = {};
    if (key.size() > sizeof keyBlock) {
        Sha1 keyHash;
        keyHash.update(key.data(), key.size());
        std::array<unsigned char, 20> digest = keyHash.finish();
        std::memcpy(keyBlock, digest.data(), digest.size());
    } else {
        std::memcpy(keyBlock, key.data(), key.size());
    }
    unsigned char innerPad[64], outerPad[64];
    for (int i = 0; i < 64; ++i) {
        innerPad[i] = keyBlock[i] ^ 0x36;
        outerPad[i] = keyBlock[i] ^ 0x5C;
    }
    Sha1 inner;
    inner.update(innerPad, sizeof innerPad);
    inner.update(message.data(), message.size());
    std::array<unsigned char, 20> innerDigest = inner.finish();
    Sha1 outer;
    outer.update(outerPad, sizeof outerPad);
    outer.update(innerDigest.data(), innerDigest.size());
    std::array<unsigned char, 20> digest = outer.finish();
    return base64_encode(digest.data(), digest.size());
}

std::string utf8ToShiftJis(const std::string &text) {
    return platform::convertText(text, platform::Encoding::Utf8, platform::Encoding::ShiftJIS);
}

namespace {

// The piece of text that starts at pos: a character of the set, or a byte that starts none (a
// byte that only continues a character, a lead byte without its trail, a byte the set does not
// use). Its length, and whether it is shown as it is (no control character).
struct LogPiece {
    // Every return of logPieceAt gives 1 to 4, so the loop in loggableText always advances.
    size_t length;
    bool shown;
};

// byteAt gives 0 past the end of the text, so a lead byte in the last position reads a trail of 0.
// That fails every trail range and yields a one-byte piece to escape. Shift_JIS 0x82 0xA0 is a
// shown two-byte piece; a Shift_JIS 0x80 starts nothing. For UTF-8 the length comes from the lead
// byte and is accepted only when the bytes validate.
LogPiece logPieceAt(const std::string &text, size_t pos, int code) {
    const auto byteAt = [&text](size_t at) {
        return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
    };
    const auto between = [](unsigned value, unsigned low, unsigned high) {
        return value >= low && value <= high;
    };
    const unsigned lead = byteAt(pos);
    if (lead < 0x80)
        return {1, lead >= 0x20 && lead != 0x7F};
    const LogPiece noCharacter{1, false};
    switch (code) {
    case CHARSET_SHIFT_JIS: {
        if (between(lead, 0xA1, 0xDF))
            return {1, true}; // half-width katakana
        const unsigned trail = byteAt(pos + 1);
        const bool isLead = between(lead, 0x81, 0x9F) || between(lead, 0xE0, 0xFC);
        return isLead && (between(trail, 0x40, 0x7E) || between(trail, 0x80, 0xFC)) ? LogPiece{2, true}
                                                                                    : noCharacter;
    }
    case CHARSET_EUC_JP: {
        const unsigned second = byteAt(pos + 1);
        if (lead == 0x8E)
            return between(second, 0xA1, 0xDF) ? LogPiece{2, true} : noCharacter;
        if (lead == 0x8F)
            return between(second, 0xA1, 0xFE) && between(byteAt(pos + 2), 0xA1, 0xFE) ? LogPiece{3, true}
                                                                                       : noCharacter;
        return between(lead, 0xA1, 0xFE) && between(second, 0xA1, 0xFE) ? LogPiece{2, true} : noCharacter;
    }
    default: {
        const size_t length = characterLengthAt(text.data(), text.size(), pos, CHARSET_UTF8);
        if (length < 2 || length > 4 || !platform::isValidUtf8(text.data() + pos, length))
            return noCharacter;
        // U+0080-U+009F are control characters too.
        return {length, !(lead == 0xC2 && byteAt(pos + 1) < 0xA0)};
    }
    }
}

} // namespace

std::string loggableText(const std::string &text, int code) {
    static const char hex[] = "0123456789ABCDEF";
    const char *const ellipsis = code == CHARSET_SHIFT_JIS ? "\x81\x63"
                                 : code == CHARSET_EUC_JP  ? "\xA1\xC4"
                                                           : "\xE2\x80\xA6";
    const size_t ellipsisBytes = std::strlen(ellipsis);
    std::string shown;
    // The extra room is for the ellipsis.
    shown.reserve(std::min(text.size(), kLoggedTextBytes) + 4);
    // Where the text is cut should it pass the bound: after the last piece that leaves room for
    // the ellipsis.
    size_t cut = 0;
    // cut tracks the longest output that still leaves room for the ellipsis. Once the output
    // passes the bound, it is cut back there and the ellipsis is added, so the result never
    // exceeds kLoggedTextBytes. For 300 ASCII bytes in UTF-8 (a 3-byte ellipsis), cut stops at
    // 253, and the output at 257 bytes becomes 253 + 3 = 256. A text of exactly 256 shown bytes is
    // returned whole.
    for (size_t pos = 0; pos < text.size();) {
        const LogPiece piece = logPieceAt(text, pos, code);
        if (piece.shown) {
            shown.append(text, pos, piece.length);
        } else {
            // Each byte of a hidden piece becomes four characters, so a two-byte piece that starts
            // nothing shows as two escapes.
            for (size_t i = pos; i < pos + piece.length; ++i) {
                const unsigned char byte = static_cast<unsigned char>(text[i]);
                shown += "\\x";
                shown += hex[byte >> 4];
                shown += hex[byte & 15];
            }
        }
        pos += piece.length;
        if (shown.size() > kLoggedTextBytes) {
            shown.resize(cut);
            return shown + ellipsis;
        }
        if (shown.size() + ellipsisBytes <= kLoggedTextBytes)
            cut = shown.size();
    }
    return shown;
}

} // namespace veltane
