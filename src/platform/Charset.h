// The process-wide character-set code, the lead-byte rule of multibyte text, conversion
// between the encodings the engine meets, and detection of a text's encoding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltane {

// Character-set codes: how engine strings are encoded.
enum { CHARSET_SHIFT_JIS = 0, CHARSET_EUC_JP = 1, CHARSET_UTF8 = 2 };

// The process-wide character-set code (0, 1 or 2; 0 until start-up sets it).
int getCharsetCode();
void setCharsetCode(int code);

// Length of the character that starts with byte b under the given code (1 to 8):
// code 0: 0x81-0x9F and 0xE0-0xFC start two bytes; code 1: 0xA1-0xF4 and 0x8E start two
// bytes; code 2: a byte with k >= 2 leading one-bits starts k bytes; everything else is 1.
int characterLength(unsigned char b, int code);
// The same, clamped to the bytes that remain: never steps past size.
inline size_t characterLengthAt(const char *text, size_t size, size_t pos, int code) {
    size_t n = static_cast<size_t>(characterLength(static_cast<unsigned char>(text[pos]), code));
    return pos + n > size ? size - pos : n;
}

namespace platform {

enum class Encoding { ShiftJIS, EucJP, Iso2022JP, Utf8, Utf16LE };

// The encoding of engine strings under a character-set code.
Encoding engineEncoding(int code);

// Converts text between encodings. Invalid input bytes become '?' and conversion goes on.
// Safe to call from any thread. Returns the converted text.
std::string convertText(const std::string &in, Encoding from, Encoding to);
// As above; returns false (and still fills out) when some input could not be converted.
bool convertTextChecked(const std::string &in, Encoding from, Encoding to, std::string &out);

// Engine string (under the code) to UTF-8 and back.
std::string engineToUtf8(const std::string &text, int code);
std::string utf8ToEngine(const std::string &text, int code);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isValidUtf8(const char *data, size_t size);

// Detects the encoding of a text: a byte-order mark first (bomSize receives its length),
// then strict UTF-8 validity, then statistical detection on longer texts; Shift_JIS when
// nothing else fits.
Encoding detectEncoding(const char *data, size_t size, size_t *bomSize = nullptr);

} // namespace platform
} // namespace veltane
