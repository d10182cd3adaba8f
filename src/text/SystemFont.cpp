// The system font over fontconfig and FreeType.
#include "text/SystemFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <map>

#include "platform/Charset.h"
#include "platform/FontLookup.h"
#include "platform/PlatformServices.h"

namespace veltane {

namespace {

// The installed face names as open takes them, one set for each encoding (the names differ
// in bytes between Shift_JIS and UTF-8), filled at the first use of that encoding. A single set
// kept in the encoding of the first font would refuse every face to fonts of the other
// encoding made later in the same process.
const std::set<std::string> &installedFaces(int encoding) {
    static std::map<int, std::set<std::string>> byEncoding;
    std::set<std::string> &faces = byEncoding[encoding];
    if (!faces.empty() || encoding == CHARSET_EUC_JP)
        return faces;
    std::set<std::string> families;
    listFontFamilies(families, false, false, false);
    for (const std::string &alias : getFontAliasNames())
        families.insert(alias);
    for (const std::string &family : families) {
        if (encoding == CHARSET_UTF8) {
            faces.insert(family);
            continue;
        }
        // A name the code page cannot hold could never be asked for.
        std::string shiftJis;
        if (platform::convertTextChecked(family, platform::Encoding::Utf8, platform::Encoding::ShiftJIS,
                                         shiftJis))
            faces.insert(shiftJis);
    }
    return faces;
}

// Parsed system faces by file and face index. Every open closes first, so the faces stay for
// the life of the process rather than being parsed again at each change of size or style; a
// game names few of them.
std::shared_ptr<CFreeTypeFont::COneFont> systemFace(const SystemFontFile &file) {
    static std::map<std::pair<std::string, int>, std::shared_ptr<CFreeTypeFont::COneFont>> faces;
    const auto key = std::make_pair(file.path, file.index);
    auto found = faces.find(key);
    if (found != faces.end())
        return found->second;
    auto made = CFreeTypeFont::COneFont::createFromFile(file.path, file.index);
    if (made)
        faces.emplace(key, made);
    return made;
}

// Design units to whole pixels, rounded, by a 16.16 scale.
int32_t toPixels(int64_t units, FT_Fixed scale) {
    return static_cast<int32_t>((FT_MulFix(units, scale) + 32) >> 6);
}

} // namespace

const std::set<std::string> &CSystemFont::getInstalledFaces() {
    return installedFaces(getCharsetCode());
}

CSystemFont::CSystemFont() {
    installedFaces(encoding);
}

CSystemFont::~CSystemFont() {
    close();
}

void CSystemFont::close() {
    face.reset();
    monochrome = synthesiseBold = synthesiseItalic = false;
    ascent = halfSpace = fullSpace = 0;
}

bool CSystemFont::open(const std::string &faceName, int, int pixelSize, bool bold, bool italic, bool mono) {
    close();
    if (!installedFaces(encoding).count(faceName))
        return true;
    std::string family;
    if (encoding == CHARSET_SHIFT_JIS) {
        if (!platform::convertTextChecked(faceName, platform::Encoding::ShiftJIS, platform::Encoding::Utf8,
                                          family))
            return true;
    } else if (encoding == CHARSET_UTF8) {
        family = faceName;
    } else {
        return true;
    }
    if (pixelSize < 1 || pixelSize > kMaxFontPixelSize)
        return true;
    SystemFontFile file;
    if (findSystemFontFile(family, bold, italic, file))
        return true;
    std::shared_ptr<CFreeTypeFont::COneFont> opened = systemFace(file);
    if (!opened || opened->requestSize(pixelSize))
        return true;

    face = std::move(opened);
    size = pixelSize;
    monochrome = mono;
    const FT_Face ft = face->getFace();
    // The style the font file lacks is made from its outlines.
    synthesiseBold = bold && !(ft->style_flags & FT_STYLE_FLAG_BOLD);
    synthesiseItalic = italic && !(ft->style_flags & FT_STYLE_FLAG_ITALIC);
    const FT_Fixed yScale = ft->size->metrics.y_scale;
    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    const auto *post = static_cast<const TT_Postscript *>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST));
    const bool hasOs2 = os2 && os2->version != 0xFFFF;
    ascent = toPixels(ft->ascender, yScale);
    if (hasOs2) {
        strikeoutSize = toPixels(os2->yStrikeoutSize, yScale);
        strikeoutPosition = ascent - toPixels(os2->yStrikeoutPosition, yScale);
    } else {
        strikeoutSize = 0;
        strikeoutPosition = ascent * 7 / 10;
    }
    // The post table gives the top of the underline above the baseline; FreeType's own
    // field (for fonts without one) gives its centre.
    const int64_t underlineTop =
        post ? static_cast<int64_t>(static_cast<FT_Short>(post->underlinePosition))
             : static_cast<int64_t>(ft->underline_position) + ft->underline_thickness / 2;
    const int64_t thickness = post ? static_cast<int64_t>(static_cast<FT_Short>(post->underlineThickness))
                                   : static_cast<int64_t>(ft->underline_thickness);
    underscoreSize = toPixels(thickness, yScale);
    underscorePosition = ascent - toPixels(underlineTop, yScale);
    if (underscoreSize < 1)
        underscoreSize = 1;
    if (strikeoutSize < 1)
        strikeoutSize = underscoreSize;

    halfSpace = hasOs2 && os2->xAvgCharWidth > 0 ? toPixels(os2->xAvgCharWidth, ft->size->metrics.x_scale)
                                                 : (pixelSize + 1) / 2;
    fullSpace = 2 * halfSpace;
    return false;
}

bool CSystemFont::getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width,
                           int &height, int &bytesPerPixel, int &pitch, int &advance) {
    if (!face || encoding == CHARSET_EUC_JP)
        return true;
    if (face->getRequestedSize() != size && face->requestSize(size))
        return true;
    const FT_Face ft = face->getFace();
    const int32_t unicode = fontCodeToUnicode(code, encoding);
    const FT_UInt glyphIndex =
        unicode != 0 && ft->charmap ? FT_Get_Char_Index(ft, static_cast<FT_ULong>(unicode)) : 0;
    const bool rendered =
        unicode != 0 && ft->charmap &&
        !renderFreeTypeGlyph(ft, glyphIndex, FT_LOAD_DEFAULT, synthesiseBold, synthesiseItalic);
    const FT_GlyphSlot slot = ft->glyph;
    if (rendered && slot->bitmap.width > 0 && slot->bitmap.rows > 0) {
        bitmap = slot->bitmap.buffer;
        originX = slot->bitmap_left;
        originY = ascent - slot->bitmap_top;
        width = static_cast<int>(slot->bitmap.width);
        height = static_cast<int>(slot->bitmap.rows);
        bytesPerPixel = 1;
        pitch = slot->bitmap.pitch;
        advance = static_cast<int>((slot->advance.x + 32) >> 6);
        return false;
    }
    if (rendered && ownSpaceWidths && glyphIndex != 0) {
        bitmap = nullptr;
        originX = originY = width = height = bytesPerPixel = pitch = 0;
        advance = static_cast<int>((slot->advance.x + 32) >> 6);
        return false;
    }
    // No pixels: only the spaces succeed, as wide as the message layers space text.
    int spaceAdvance = 0;
    if (code == 32)
        spaceAdvance = halfSpace;
    else if (code == 0x3000 || (code == 0x8140 && encoding == CHARSET_SHIFT_JIS))
        spaceAdvance = fullSpace;
    else
        return true;
    bitmap = nullptr;
    originX = originY = width = height = bytesPerPixel = pitch = 0;
    advance = spaceAdvance;
    return false;
}

bool CSystemFont::hasCharacter(int32_t code) const {
    if (!face || encoding == CHARSET_EUC_JP)
        return false;
    const FT_Face ft = face->getFace();
    const int32_t unicode = fontCodeToUnicode(code, encoding);
    return unicode != 0 && ft->charmap && FT_Get_Char_Index(ft, static_cast<FT_ULong>(unicode)) != 0;
}

} // namespace veltane
