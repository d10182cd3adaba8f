// 32-bit C-library number conversions and wrapping arithmetic.
#include "platform/Numbers.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace veltane {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above every base allowed (at most 36), so any non-alphanumeric character stops the
    // digit loop.
    return 99;
}

// Shared scanner: magnitude saturated at UINT64 range, sign, and whether any digit was read.
struct Scanned {
    bool negative = false;
    bool any = false;
    bool overflow = false; // magnitude exceeded 2^32-1
    uint64_t magnitude = 0;
    // Index just past the last digit, or 0 when no digit was read, so blanks and a lone sign count
    // as nothing consumed.
    size_t end = 0;
};

Scanned scan(const char *text, int base) {
    Scanned r;
    if (!text) return r;
    size_t i = 0;
    while (isBlank(text[i])) ++i;
    if (text[i] == '+' || text[i] == '-') {
        r.negative = text[i] == '-';
        ++i;
    }
    // A 0x prefix counts only when a hex digit follows it: in base 0 or 16 "0x1F" reads as 31,
    // while "0xg" reads just the '0' and stops at 'x'.
    if ((base == 0 || base == 16) && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digitValue(text[i + 2]) < 16) {
        i += 2;
        base = 16;
    } else if (base == 0) {
        base = text[i] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) return r;
    size_t start = i;
    while (text[i] && digitValue(text[i]) < base) {
        // Past 2^32-1 the magnitude stops growing, so it cannot wrap 64 bits, yet the loop still
        // consumes the remaining digits so end lands after the whole number.
        if (!r.overflow) {
            r.magnitude = r.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digitValue(text[i]));
            if (r.magnitude > 0xFFFFFFFFull) r.overflow = true;
        }
        ++i;
    }
    r.any = i > start;
    r.end = r.any ? i : 0;
    return r;
}

} // namespace

int32_t strtol32(const char *text, size_t *end, int base) {
    Scanned s = scan(text, base);
    if (end) *end = s.end;
    if (!s.any) return 0;
    if (s.negative) {
        // A negative value fits when its magnitude is at most 2^31: "-2147483648" gives INT32_MIN,
        // and "-2147483649" clamps to it.
        if (s.overflow || s.magnitude > 0x80000000ull) return INT32_MIN;
        // Negating in unsigned arithmetic avoids signed overflow when the magnitude is exactly
        // 2^31.
        return static_cast<int32_t>(0u - static_cast<uint32_t>(s.magnitude));
    }
    if (s.overflow || s.magnitude > 0x7FFFFFFFull) return INT32_MAX;
    return static_cast<int32_t>(s.magnitude);
}

uint32_t strtoul32(const char *text, size_t *end, int base) {
    Scanned s = scan(text, base);
    if (end) *end = s.end;
    if (!s.any) return 0;
    if (s.overflow) return UINT32_MAX;
    uint32_t v = static_cast<uint32_t>(s.magnitude);
    // A '-' wraps modulo 2^32, e.g. "-1" gives 4294967295.
    return s.negative ? 0u - v : v;
}

int32_t atoi32(const char *text) { return strtol32(text, nullptr, 10); }

int32_t wrapDiv(int32_t a, int32_t b) {
    if (b == 0) return 0;
    // The one quotient int32 cannot hold; its true value 2^31 wraps back to INT32_MIN.
    if (a == INT32_MIN && b == -1) return INT32_MIN;
    return a / b;
}

int32_t wrapMod(int32_t a, int32_t b) {
    if (b == 0) return 0;
    // Any remainder by -1 is 0; answering directly keeps INT32_MIN % -1, undefined in C++, from
    // being evaluated.
    if (b == -1) return 0;
    return a % b;
}

int32_t luaNumberToInt32(double value) {
    if (std::isnan(value)) return INT32_MIN;
    double r = std::nearbyint(value); // the default rounding mode is to nearest, ties to even
    // Range is checked after rounding, e.g. 2147483647.5 rounds to the even 2147483648 and gives
    // INT32_MIN.
    if (r < -2147483648.0 || r > 2147483647.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

std::string formatInt(int64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    return buf;
}

namespace {
locale_t cLocale() {
    // Made once on first use and kept for the process; formatDouble and parseDouble both use it.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}
} // namespace

std::string formatDouble(double value, int precision) {
    // uselocale switches only this thread's locale, and the old one is restored after snprintf, so
    // '.' is the decimal point whatever the process locale.
    locale_t old = uselocale(cLocale());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    uselocale(old);
    return buf;
}

bool parseDouble(const char *text, double &out, size_t *end) {
    if (!text) return false;
    char *stop = nullptr;
    out = strtod_l(text, &stop, cLocale());
    // stop equals text when nothing was parsed, giving n = 0 and false; leading blanks skipped by
    // strtod count in n.
    size_t n = static_cast<size_t>(stop - text);
    if (end) *end = n;
    return n > 0;
}

} // namespace veltane
