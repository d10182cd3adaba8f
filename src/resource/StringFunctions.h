// Character-aware operations on engine text (byte strings in Shift_JIS, EUC-JP or UTF-8,
// chosen by a character-set code) and the small encoders scripts use: hexadecimal,
// percent-encoding, base64, HMAC-SHA1 and the UTF-8 to Shift_JIS conversion.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltane {

// Characters are counted by the lead-byte rule of platform/Charset.h. Only single-byte
// characters are ever compared with delimiters or case-converted; none of these functions
// validates the encoding, and none reads past the end of its text.

// Number of characters; a multibyte character cut off by the end of the text counts as one.
size_t countCharacters(const std::string &text, int code);

// Skips start characters, then returns up to count characters (fewer when the text ends).
// Negative start or count count as 0.
std::string extractSubstring(const std::string &text, int start, int count, int code);

// Copies in which every single-byte character is upper- or lower-cased as in the "C" locale
// (only a-z and A-Z change); multibyte characters are copied unchanged.
std::string toUpperMultibyte(const std::string &text, int code);
std::string toLowerMultibyte(const std::string &text, int code);

// Byte offset of the first single-byte character equal to ch, or text.size() when there is
// none. When before is given it receives the text before that offset.
size_t findCharacter(const std::string &text, char ch, std::string *before, int code);

// Replaces every occurrence of search that starts on a character boundary, left to right;
// inserted replacements are not searched again. An empty search leaves the text unchanged.
std::string replaceAll(const std::string &text, const std::string &search, const std::string &replacement,
                       int code);

// Splits text at every occurrence of delimiter into out (cleared first; always one more
// string than delimiters found). A byte of escapes drops itself and makes the character after
// it literal; an escape before a line feed just disappears. A delimiter cut off by the end of
// the text still counts as a delimiter. An empty delimiter never matches. Time is linear in
// the text and the delimiter, whatever they hold. With maxPieces, the split stops once out
// holds more pieces than that (out then holds maxPieces + 1, the last one empty), so that
// a caller that takes only so many need not make them all.
void splitStringEx(const std::string &text, std::vector<std::string> &out, const std::string &delimiter,
                   const std::string &escapes, int code, size_t maxPieces = SIZE_MAX);
// splitStringEx with no escape characters.
void splitString(const std::string &text, std::vector<std::string> &out, const std::string &delimiter,
                 int code);

// The value as an unsigned 32-bit number in hexadecimal: "0x" before it when prefix is set,
// digits A-F or a-f after upperCase.
std::string toHexString(uint32_t value, bool prefix, bool upperCase);

// Percent-encoding: A-Z, a-z, 0-9 and "-._~" stay; every other byte becomes "%XX".
std::string urlEncode(const std::string &text);
// '+' becomes a blank; '%' and the two bytes after it become one byte, those two bytes read
// as strtol reads base 16 (low byte kept). A '%' with fewer than two bytes after it is copied.
std::string urlDecode(const std::string &text);

// Standard padded base64 (RFC 4648 alphabet) of length bytes.
std::string base64_encode(const void *bytes, size_t length);

// base64 of the HMAC-SHA1 digest of message under key (28 characters). A key shorter than
// 20 bytes gives "" without computing anything.
std::string hmac_sha1_base64(const std::string &key, const std::string &message);

// UTF-8 text converted to Shift_JIS (code page 932); unmappable characters become '?'.
std::string utf8ToShiftJis(const std::string &text);

// The most bytes a log line shows of one name or tag's text (loggableText), the ellipsis
// included: a line's worth, whatever a save or a scenario put in it.
constexpr size_t kLoggedTextBytes = 256;

// A name or a tag's text as a log line shows it, whatever bytes it holds. NUL and the other
// control characters (0x00-0x1F, 0x7F and, in UTF-8, U+0080-U+009F), and every byte that starts
// no character of the character set (code), become "\xHH", one escape a byte; the characters of
// the set stay as they are, a backslash too (the engine's paths are written with it). A text
// that would show as more than kLoggedTextBytes is cut after a whole character or escape and
// ends in an ellipsis ("…" in the character set), within that bound. So a name is never cut at
// a NUL, never breaks or colours the line, no line runs to megabytes, and the text it gives is
// itself loggable text, which this leaves as it is.
std::string loggableText(const std::string &text, int code);

} // namespace veltane
