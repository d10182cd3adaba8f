// The FreeType font and the process-wide table of parsed faces.
#include "text/FreeTypeFont.h"

#include <algorithm>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include "display/ImageLoader.h"
#include "resource/File.h"

namespace veltane {

namespace {

// Faces by font file name.
std::map<std::string, std::shared_ptr<CFreeTypeFont::COneFont>> &faceTable() {
    // Function-local static, made on first use; entries are added by CFreeTypeFont::open and
    // removed by ~CFreeTypeFont when the face's useCount reaches 0.
    static std::map<std::string, std::shared_ptr<CFreeTypeFont::COneFont>> table;
    return table;
}

} // namespace

std::shared_ptr<CFreeTypeFont::COneFont>
CFreeTypeFont::COneFont::create(std::shared_ptr<std::vector<uint8_t>> bytes, long faceIndex) {
    // A null or empty buffer gives null before any FreeType library is made.
    if (!bytes || bytes->empty())
        return nullptr;
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<COneFont> font(new COneFont());
    // FT_New_Memory_Face reads the buffer for the life of the face, so the bytes stay in the
    // object; members are destroyed after the destructor body has freed the face.
    font->bytes = std::move(bytes);
    if (FT_Init_FreeType(&font->library) != 0) {
        // Nulled so the destructor does not pass it to FT_Done_FreeType.
        font->library = nullptr;
        return nullptr;
    }
    FT_Face face = nullptr;
    const int error = FT_New_Memory_Face(font->library, font->bytes->data(),
                                         static_cast<FT_Long>(font->bytes->size()), faceIndex, &face);
    return adopt(std::move(font), error, face);
}

std::shared_ptr<CFreeTypeFont::COneFont> CFreeTypeFont::COneFont::createFromFile(const std::string &osPath,
                                                                                 long faceIndex) {
    std::shared_ptr<COneFont> font(new COneFont());
    if (FT_Init_FreeType(&font->library) != 0) {
        font->library = nullptr;
        return nullptr;
    }
    FT_Face face = nullptr;
    const int error = FT_New_Face(font->library, osPath.c_str(), faceIndex, &face);
    return adopt(std::move(font), error, face);
}

std::shared_ptr<CFreeTypeFont::COneFont> CFreeTypeFont::COneFont::adopt(std::shared_ptr<COneFont> font,
                                                                        int error, FT_FaceRec_ *face) {
    if (error != 0 || !face)
        return nullptr;
    // Stored before the checks below, so when null is returned the dropped object's destructor
    // frees both the face and the library.
    font->face = face;
    // Bitmap-only faces have no design units to scale metrics by.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0)
        return nullptr;
    return font;
}

CFreeTypeFont::COneFont::~COneFont() {
    if (face)
        FT_Done_Face(face);
    if (library)
        FT_Done_FreeType(library);
}

bool CFreeTypeFont::COneFont::requestSize(int pixels) {
    // Asking again for the current size makes no FreeType call and counts as success.
    if (pixels == requestedSize)
        return false;
    FT_Size_RequestRec request{};
    // A cell request sizes ascender plus descender; the height is 26.6 fixed point with resolution
    // 0 meaning pixels, so 24 pixels is 1536.
    request.type = FT_SIZE_REQUEST_TYPE_CELL;
    request.width = 0;
    request.height = static_cast<FT_Long>(pixels) * 64;
    request.horiResolution = 0;
    request.vertResolution = 0;
    if (FT_Request_Size(face, &request) != 0) {
        // Cleared so the next request for any size, this one included, is tried again.
        requestedSize = 0;
        return true;
    }
    requestedSize = pixels;
    return false;
}

bool renderFreeTypeGlyph(FT_FaceRec_ *face, uint32_t glyphIndex, int32_t loadFlags, bool bold, bool italic) {
    // Outlines only, so that italic and bold have something to shape and every glyph renders
    // to 8-bit coverage.
    if (FT_Load_Glyph(face, glyphIndex, loadFlags | FT_LOAD_NO_BITMAP) != 0)
        return true;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (italic) {
            // 16.16 matrix with xy 0x6000: a point 16 pixels above the baseline moves 6 pixels
            // right.
            FT_Matrix shear;
            shear.xx = 0x10000;
            shear.xy = 0x6000;
            shear.yx = 0;
            shear.yy = 0x10000;
            FT_Outline_Transform(&slot->outline, &shear);
        }
        if (bold)
            FT_GlyphSlot_Embolden(slot);
        // A character drawn far outside its cell is not rendered: its coverage would be made at
        // the outline's size first (tens of thousands of pixels a side from a small file).
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        // The limit is kGlyphCellSizes times the larger of the two ppem values, at least 1.
        const int64_t cell = static_cast<int64_t>(kGlyphCellSizes) *
                             std::max<int64_t>({face->size->metrics.x_ppem, face->size->metrics.y_ppem, 1});
        // The box is 26.6: xMax rounds up and xMin down to whole pixels; xMin -10 and xMax 650
        // give 11 - (-1) = 12.
        const int64_t width = ((static_cast<int64_t>(box.xMax) + 63) >> 6) - (static_cast<int64_t>(box.xMin) >> 6);
        const int64_t height = ((static_cast<int64_t>(box.yMax) + 63) >> 6) - (static_cast<int64_t>(box.yMin) >> 6);
        if (width > cell || height > cell)
            return true;
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return true;
    const FT_Bitmap &bitmap = slot->bitmap;
    // An empty bitmap (a space) passes; one with pixels must be 8-bit gray, have a buffer and rows
    // at least width bytes long.
    if (bitmap.width > 0 && bitmap.rows > 0 &&
        (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || !bitmap.buffer ||
         bitmap.pitch < static_cast<int>(bitmap.width)))
        return true;
    return false;
}

CFreeTypeFont::CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory)
    : file(fileFactory ? fileFactory->create() : makeFile()) {}

CFreeTypeFont::~CFreeTypeFont() {
    // Erases the entry only when it still holds this same face.
    if (oneFont && --oneFont->useCount <= 0) {
        auto &table = faceTable();
        auto found = table.find(faceName);
        if (found != table.end() && found->second == oneFont)
            table.erase(found);
    }
}

std::shared_ptr<CFreeTypeFont> makeFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory) {
    return std::make_shared<CFreeTypeFont>(std::move(fileFactory));
}

bool CFreeTypeFont::open(const std::string &face, int, int pixelSize, bool newBold, bool newItalic, bool) {
    // Same face, size and style: success with no change to counts.
    if (oneFont && pixelSize == size && face == faceName && newBold == bold && newItalic == italic)
        return false;
    if (pixelSize < 1 || pixelSize > kMaxFontPixelSize || !file)
        return true;

    auto &table = faceTable();
    std::shared_ptr<COneFont> found;
    auto entry = table.find(face);
    if (entry != table.end()) {
        found = entry->second;
        ++found->useCount;
    } else {
        // The file layer returns true when the file cannot be opened.
        if (file->open(face))
            return true;
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        // Reading is capped at kMaxFontFileBytes; the file is closed whether or not it succeeded.
        const bool read = readWholeFile(*file, *bytes, kMaxFontFileBytes);
        file->close();
        if (!read)
            return true;
        found = COneFont::create(std::move(bytes));
        if (!found)
            return true;
        // A new entry starts with the useCount of 1 set in COneFont.
        table.emplace(face, found);
    }

    // The face is shared, so this sets the size for every font on it; getGlyph asks again for its
    // own size before each glyph.
    if (found->requestSize(pixelSize)) {
        // The count taken above stays, as it does for a face a font switches away from.
        return true;
    }
    // Members change only after the size is accepted, so a failed open leaves the previous face
    // and metrics.
    oneFont = found;
    size = pixelSize;
    faceName = face;
    bold = newBold;
    italic = newItalic;

    const FT_Face ft = oneFont->getFace();
    const int64_t unitsPerEm = ft->units_per_EM;
    const int64_t ppem = ft->size->metrics.y_ppem;
    const int64_t ascender = ft->ascender;
    const int64_t thickness = ft->underline_thickness;
    const int64_t position = ft->underline_position;
    // Design units scaled to pixels: ascender 880 of 1000 at 24 ppem gives 21.
    ascent = static_cast<int32_t>(ascender * ppem / unitsPerEm);
    underscoreSize = static_cast<int32_t>(ppem * thickness / unitsPerEm);
    if (underscoreSize < 1)
        underscoreSize = 1;
    // Distance from the top of the line to the underline: ascender 880, thickness 50, position
    // -100, 24 ppem gives 24 x 955 / 1000 = 22; outside 0..size-1 it sits at the cell's bottom.
    underscorePosition = static_cast<int32_t>(ppem * (ascender - thickness / 2 - position) / unitsPerEm);
    if (underscorePosition < 0 || underscorePosition >= size)
        underscorePosition = size - underscoreSize;
    strikeoutSize = underscoreSize;
    // Strike-out at seven tenths of the ascent from the top: ascent 21 gives 14.
    strikeoutPosition = ascent * 7 / 10;
    return false;
}

bool CFreeTypeFont::getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width,
                             int &height, int &bytesPerPixel, int &pitch, int &advance) {
    if (!oneFont)
        return true;
    // Another font on the same face may have set a different size since this one opened.
    if (oneFont->getRequestedSize() != size && oneFont->requestSize(size))
        return true;
    const int32_t unicode = fontCodeToUnicode(code, encoding);
    // A code with no Unicode mapping fails.
    if (unicode == 0)
        return true;
    const FT_Face ft = oneFont->getFace();
    // Without a charmap the code is taken as the glyph index.
    const uint32_t index =
        ft->charmap ? FT_Get_Char_Index(ft, static_cast<FT_ULong>(unicode)) : static_cast<uint32_t>(unicode);
    if (renderFreeTypeGlyph(ft, index, FT_LOAD_NO_HINTING, bold, italic))
        return true;
    const FT_GlyphSlot slot = ft->glyph;
    // An empty glyph gives a null bitmap but still succeeds with its advance.
    bitmap = slot->bitmap.rows > 0 && slot->bitmap.width > 0 ? slot->bitmap.buffer : nullptr;
    originX = slot->bitmap_left;
    // Rows from the top of the line: ascent 21 and bitmap_top 15 put the first row at 6.
    originY = ascent - slot->bitmap_top;
    width = static_cast<int>(slot->bitmap.width);
    height = static_cast<int>(slot->bitmap.rows);
    bytesPerPixel = 1;
    pitch = slot->bitmap.pitch;
    // 26.6 advance truncated to whole pixels.
    advance = static_cast<int>(slot->advance.x >> 6);
    return false;
}

} // namespace veltane
