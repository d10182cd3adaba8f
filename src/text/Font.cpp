// The font interface's shared state and the code conversion of the outline fonts.
#include "text/Font.h"

#include "platform/Charset.h"

namespace veltane {

// The code is read once, when the font is made, so a later change of the process-wide code does
// not reach an existing font; only setEncoding changes it.
CFont::CFont() : encoding(getCharsetCode()) {}

CFont::~CFont() = default;

int CFont::getEncoding() const {
    return encoding;
}

void CFont::setEncoding(int code) {
    encoding = code;
}

uint8_t CFont::getSize() const {
    // Only the low 8 bits survive the cast, so a face opened at 300 pixels reports 44.
    return static_cast<uint8_t>(size);
}

int CFont::getStrikeoutSize() const {
    return strikeoutSize;
}

int CFont::getStrikeoutPosition() const {
    return strikeoutPosition;
}

int CFont::getUnderscoreSize() const {
    return underscoreSize;
}

int CFont::getUnderscorePosition() const {
    return underscorePosition;
}

namespace {

// The first code point of well-formed UTF-8, or 0.
int32_t firstCodePoint(const std::string &utf8) {
    if (utf8.empty() || !platform::isValidUtf8(utf8.data(), utf8.size()))
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(utf8.data());
    // The input has passed the UTF-8 check, so the lead byte alone gives the length; for example
    // 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9. Only the first character counts, and any bytes
    // after it are ignored.
    if (b[0] < 0x80)
        return b[0];
    if (b[0] < 0xE0)
        return (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    if (b[0] < 0xF0)
        return (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    return (b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F);
}

} // namespace

int32_t fontCodeToUnicode(int32_t code, int encoding) {
    if (encoding == CHARSET_UTF8)
        return code >= 0 && code <= 0x10FFFF ? code : 0;
    if (encoding != CHARSET_SHIFT_JIS && encoding != CHARSET_EUC_JP)
        return 0;
    if (code < 0 || code > 0xFFFF)
        return 0;
    // Codes 0 to 0x7F are ASCII in both Japanese encodings and need no conversion.
    if ((code & 0xFF80) == 0)
        return code;
    std::string bytes;
    // A code above 0xFF is two bytes, high byte first, so 0x82A0 becomes 0x82 then 0xA0. A code
    // from 0x80 to 0xFF stays one byte.
    if (code >> 8)
        bytes.push_back(static_cast<char>(code >> 8));
    bytes.push_back(static_cast<char>(code & 0xFF));
    std::string utf8;
    const platform::Encoding from =
        encoding == CHARSET_SHIFT_JIS ? platform::Encoding::ShiftJIS : platform::Encoding::EucJP;
    // A pair the code page leaves unassigned converts to nothing usable: no character.
    if (!platform::convertTextChecked(bytes, from, platform::Encoding::Utf8, utf8))
        return 0;
    return firstCodePoint(utf8);
}

} // namespace veltane
