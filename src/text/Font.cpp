// Font interface (incomplete: no face opens).
#include "text/Font.h"

#include "platform/Charset.h"

namespace veltane {

CFont::CFont() : encoding(getCharsetCode()) {}

bool CFont::open(const std::string &, int, int, bool, bool, bool) {
    return true;
}

bool CFont::getGlyph(int32_t, const uint8_t *&bitmap, int &, int &, int &, int &, int &, int &, int &) {
    bitmap = nullptr;
    return true;
}

} // namespace veltane
