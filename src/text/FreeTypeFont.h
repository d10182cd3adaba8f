// The FreeType font: the face name is the name of a font file, read through the game's file
// layer (so it may lie in the pack archive) and rendered with FreeType. Parsed faces are
// shared process-wide by file name, so every message layer that uses a font file parses it
// once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "text/Font.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace veltane {

class CFile;
class CFileFactory;

// The largest font file read into memory.
constexpr int64_t kMaxFontFileBytes = 256ll * 1024 * 1024;

class CFreeTypeFont : public CFont {
public:
    // One parsed face over the bytes of its file, with its own FreeType library instance.
    class COneFont {
    public:
        // Parses face faceIndex of the bytes. Null when they hold no face, or one that cannot
        // be scaled (a bitmap-only font) or has no design units.
        static std::shared_ptr<COneFont> create(std::shared_ptr<std::vector<uint8_t>> bytes,
                                                long faceIndex = 0);
        // The same over a font file that FreeType reads itself (an OS path).
        static std::shared_ptr<COneFont> createFromFile(const std::string &osPath, long faceIndex);
        virtual ~COneFont();
        COneFont(const COneFont &) = delete;
        COneFont &operator=(const COneFont &) = delete;

        FT_FaceRec_ *getFace() const { return face; }
        // Sets the face's pixel size (the cell height: ascender plus descender) unless it was
        // the last one set. True when FreeType refuses it.
        bool requestSize(int pixels);
        int getRequestedSize() const { return requestedSize; }

        // Fonts that count this face (the table entry goes when it drops to 0).
        int useCount = 1;

    private:
        COneFont() = default;
        // Takes the face that FreeType made; null unless it is scalable with design units.
        static std::shared_ptr<COneFont> adopt(std::shared_ptr<COneFont> font, int error, FT_FaceRec_ *face);

        std::shared_ptr<std::vector<uint8_t>> bytes;
        FT_LibraryRec_ *library = nullptr;
        FT_FaceRec_ *face = nullptr;
        int requestedSize = 0;
    };

    // Font files open through a file object of fileFactory (a plain file without one).
    explicit CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory);
    // Gives up its count of the face it holds; the face leaves the table at 0.
    ~CFreeTypeFont() override;

    // face is the font file's name; charset and monochrome are ignored. Fails for a missing
    // file, one FreeType cannot scale, and sizes outside 1..kMaxFontPixelSize; a failed open
    // keeps the face open before.
    bool open(const std::string &face, int charset, int size, bool bold, bool italic,
              bool monochrome) override;
    // Shift_JIS and EUC-JP codes are converted to Unicode first. Italic slants the outline,
    // bold thickens it.
    bool getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width, int &height,
                  int &bytesPerPixel, int &pitch, int &advance) override;

    const std::shared_ptr<COneFont> &getOneFont() const { return oneFont; }
    int getAscent() const { return ascent; }

private:
    std::shared_ptr<CFile> file;
    std::string faceName;
    bool bold = false;
    bool italic = false;
    std::shared_ptr<COneFont> oneFont;
    int32_t ascent = 0;
};

std::shared_ptr<CFreeTypeFont> makeFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory);

// Loads glyph index of the face as an outline (loadFlags added), slants it for italic (the
// top leans right by 0.375 of the height), thickens it for bold and renders 8-bit coverage
// into the face's glyph slot. True on failure.
bool renderFreeTypeGlyph(FT_FaceRec_ *face, uint32_t glyphIndex, int32_t loadFlags, bool bold, bool italic);

} // namespace veltane
