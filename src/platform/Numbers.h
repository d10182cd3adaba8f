// Number conversions as the engine's scenarios and data expect them: the 32-bit C library
// of the original platform (atoi, strtol, strtoul with a 32-bit long) and wrapping 32-bit
// arithmetic without undefined behaviour.
#pragma once
#include <cstdint>
#include <string>

namespace veltane {

// strtol with a 32-bit long: leading blanks, sign, base prefixes as the C library reads
// them; out of range clamps to INT32_MIN/INT32_MAX. end (optional) receives the stop index.
int32_t strtol32(const char *text, size_t *end, int base);
// strtoul with a 32-bit unsigned long: a '-' negates in 32 bits; out of range gives UINT32_MAX.
uint32_t strtoul32(const char *text, size_t *end, int base);
// atoi as the 32-bit C library did it (strtol32 base 10; missing digits give 0).
int32_t atoi32(const char *text);
inline int32_t atoi32(const std::string &text) { return atoi32(text.c_str()); }

// Wrapping 32-bit arithmetic.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Division and remainder with b != 0; INT32_MIN / -1 is INT32_MIN and INT32_MIN % -1 is 0.
// Callers decide what a zero divisor means.
int32_t wrapDiv(int32_t a, int32_t b);
int32_t wrapMod(int32_t a, int32_t b);

// A Lua number (double) to a 32-bit integer: round half to even; NaN and values out of
// range give INT32_MIN, as the x87 conversion did.
int32_t luaNumberToInt32(double value);

// Locale-independent number text.
std::string formatInt(int64_t value);
// printf-style "%.*g" of a double, always with '.' as the decimal point.
std::string formatDouble(double value, int precision);
// Parses a double in the "C" locale; returns false when no number was read.
bool parseDouble(const char *text, double &out, size_t *end = nullptr);

} // namespace veltane
