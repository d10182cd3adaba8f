// Character-set code, lead-byte rule, iconv conversions and encoding detection.
#include "platform/Charset.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <uchardet/uchardet.h>

namespace veltane {

namespace {
// Process-wide, so it is atomic; relaxed order is enough because only the single value is read or
// written and nothing else is ordered by it. Until setCharsetCode runs, the code is Shift_JIS.
std::atomic<int> processCharset{CHARSET_SHIFT_JIS};
}

int getCharsetCode() { return processCharset.load(std::memory_order_relaxed); }
void setCharsetCode(int code) { processCharset.store(code, std::memory_order_relaxed); }

// The byte count of the character whose first byte is b, so callers can step over a multibyte
// character whole. Unknown codes count every byte as one character.
int characterLength(unsigned char b, int code) {
    switch (code) {
    case CHARSET_SHIFT_JIS:
        // XOR with 0x20 folds the two lead ranges into one run starting at 0xA1. For example,
        // 0x81..0x9F becomes 0..30 and 0xE0..0xFC becomes 31..59, so both give 2. A half-width
        // kana such as 0xA1 becomes 0x81, and 0x81 - 0xA1 wraps to a huge unsigned value, so it
        // gives 1.
        return static_cast<unsigned>((b ^ 0x20) - 0xA1) < 60u ? 2 : 1;
    case CHARSET_EUC_JP:
        return (b >= 0xA1 && b <= 0xF4) || b == 0x8E ? 2 : 1;
    case CHARSET_UTF8: {
        int k = 0;
        while (k < 8 && (b & (0x80 >> k))) ++k;
        return k >= 2 ? k : 1;
    }
    default:
        return 1;
    }
}

namespace platform {

Encoding engineEncoding(int code) {
    switch (code) {
    case CHARSET_EUC_JP:
        return Encoding::EucJP;
    case CHARSET_UTF8:
        return Encoding::Utf8;
    default:
        // Any code other than EUC-JP or UTF-8 is treated as Shift_JIS, matching characterLength's
        // choice for that code.
        return Encoding::ShiftJIS;
    }
}

namespace {

const char *iconvName(Encoding e) {
    switch (e) {
    case Encoding::ShiftJIS:
        return "CP932";
    case Encoding::EucJP:
        return "EUC-JP-MS";
    case Encoding::Iso2022JP:
        return "ISO-2022-JP-3";
    case Encoding::Utf8:
        return "UTF-8";
    case Encoding::Utf16LE:
        return "UTF-16LE";
    }
    // Reached only for a value outside the enumerators.
    return "UTF-8";
}

// Lets the thread_local cache close each descriptor when its thread ends.
struct IconvCloser {
    void operator()(void *cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// One descriptor per thread and direction: iconv_t carries shift state and is not
// safe to share between threads (the image-loader thread converts names too).
iconv_t descriptor(Encoding from, Encoding to) {
    thread_local std::map<std::pair<int, int>, std::unique_ptr<void, IconvCloser>> cache;
    auto key = std::make_pair(static_cast<int>(from), static_cast<int>(to));
    auto it = cache.find(key);
    if (it != cache.end()) return static_cast<iconv_t>(it->second.get());
    iconv_t cd = iconv_open(iconvName(to), iconvName(from));
    // A failed open is not stored in the cache, so a later call tries iconv_open again.
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    cache[key].reset(cd);
    return cd;
}

void appendReplacement(std::string &out, Encoding to) {
    if (to == Encoding::Utf16LE) {
        // In UTF-16LE, '?' is the two bytes 0x3F 0x00, which keeps the output whole units.
        out.push_back('?');
        out.push_back('\0');
    } else {
        out.push_back('?');
    }
}

// Encodings in which every 7-bit byte stands for the same ASCII character (the stateful
// ISO-2022-JP switches with 7-bit escapes, and UTF-16 units are two bytes).
bool isAsciiCompatible(Encoding e) {
    return e == Encoding::ShiftJIS || e == Encoding::EucJP || e == Encoding::Utf8;
}

// Paths and tag names are mostly ASCII: those need no conversion at all.
bool isSevenBit(const std::string &text) {
    // ORs every byte together: the high bit of the result is set when any byte is 0x80 or above.
    unsigned char any = 0;
    for (char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

} // namespace

bool convertTextChecked(const std::string &in, Encoding from, Encoding to, std::string &out) {
    out.clear();
    if (in.empty()) return true;
    // Also covers 7-bit text between ASCII-compatible encodings: "abc" from Shift_JIS to UTF-8 is
    // copied without calling iconv.
    if (from == to || (isAsciiCompatible(from) && isAsciiCompatible(to) && isSevenBit(in))) {
        out = in;
        return true;
    }
    iconv_t cd = descriptor(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // With no converter, the caller still gets the text unchanged, but false tells it nothing
        // was converted.
        out = in;
        return false;
    }
    // The descriptor is reused from earlier calls on this thread and may still hold their shift
    // state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // reset shift state
    bool clean = true;
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    char buffer[4096];
    while (srcLeft > 0) {
        char *dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // The bytes converted before a stop are kept even when iconv reports an error.
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r == static_cast<size_t>(-1)) {
            // The buffer filled up, so the loop carries on from where src stopped with an empty
            // buffer.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (cut off at the end): replace one byte (a UTF-16 unit for
            // UTF-16 input) and go on.
            clean = false;
            size_t skip = from == Encoding::Utf16LE ? 2 : 1;
            if (skip > srcLeft) skip = srcLeft;
            src += skip;
            srcLeft -= skip;
            appendReplacement(out, to);
            // Resets the state after a bad sequence so the next byte is read from the initial
            // state.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Flush the shift state (ISO-2022-JP returns to ASCII).
    char *dst = buffer;
    size_t dstLeft = sizeof buffer;
    // Writes the closing escape that a stateful output such as ISO-2022-JP needs.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return clean;
}

std::string convertText(const std::string &in, Encoding from, Encoding to) {
    std::string out;
    // The clean/failed result is dropped: callers get the best-effort text.
    convertTextChecked(in, from, to, out);
    return out;
}

std::string engineToUtf8(const std::string &text, int code) {
    return convertText(text, engineEncoding(code), Encoding::Utf8);
}

std::string utf8ToEngine(const std::string &text, int code) {
    return convertText(text, Encoding::Utf8, engineEncoding(code));
}

// Checks strict UTF-8 well-formedness. For example, C0/C1 are rejected as lead bytes, E0 80 80
// decodes to 0 (< 0x800, overlong), ED A0 80 decodes to 0xD800 (a surrogate), and F4 90 80 80
// decodes to 0x110000 (too large); all return false.
bool isValidUtf8(const char *data, size_t size) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(data);
    size_t i = 0;
    while (i < size) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n > size) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// A BOM wins first, and *bomSize tells the caller how many bytes to skip. Pure ASCII is valid
// UTF-8 and so returns Utf8.
Encoding detectEncoding(const char *data, size_t size, size_t *bomSize) {
    if (bomSize) *bomSize = 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(data);
    if (size >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
        if (bomSize) *bomSize = 3;
        return Encoding::Utf8;
    }
    if (size >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
        if (bomSize) *bomSize = 2;
        return Encoding::Utf16LE;
    }
    if (isValidUtf8(data, size)) return Encoding::Utf8;
    // ISO-2022-JP is 7-bit and starts its Japanese runs with ESC $.
    if (size >= 3 && std::memchr(data, 0x1B, size)) {
        bool sevenBit = true;
        for (size_t i = 0; i < size && sevenBit; ++i) sevenBit = s[i] < 0x80;
        if (sevenBit) return Encoding::Iso2022JP;
    }
    // uchardet is only consulted for 16 bytes or more. Only an EUC-JP verdict changes the answer;
    // any other verdict, or a failed feed, leaves Shift_JIS.
    if (size >= 16) {
        uchardet_t ud = uchardet_new();
        if (ud) {
            Encoding result = Encoding::ShiftJIS;
            if (uchardet_handle_data(ud, data, size) == 0) {
                uchardet_data_end(ud);
                const char *name = uchardet_get_charset(ud);
                if (name && (std::strcmp(name, "EUC-JP") == 0)) result = Encoding::EucJP;
            }
            uchardet_delete(ud);
            return result;
        }
    }
    return Encoding::ShiftJIS;
}

} // namespace platform
} // namespace veltane
