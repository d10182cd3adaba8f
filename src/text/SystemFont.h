// The system font of message layers, last in each font list: the fonts installed on the
// machine, found by family name through fontconfig (with the aliases of platform/FontLookup.h)
// and rendered with FreeType. Metrics come from the font's OS/2 and post tables.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "text/FreeTypeFont.h"

namespace veltane {

class CSystemFont : public CFont {
public:
    // Fills the process-wide set of installed face names of the font's encoding when it is
    // empty: every installed family and every alias, in Shift_JIS under encoding 0 and UTF-8
    // under encoding 2 (nothing under EUC-JP, which system fonts do not take). Each encoding
    // keeps a set of its own, so fonts made after the process changes its character set find
    // the names in their own bytes.
    CSystemFont();
    ~CSystemFont() override;

    // Closes the open face first. Fails for a face not in the set (exact bytes), under EUC-JP,
    // and for sizes outside 1..kMaxFontPixelSize. A bold or italic style the installed font
    // lacks is synthesised. charset and monochrome are ignored.
    bool open(const std::string &face, int charset, int size, bool bold, bool italic,
              bool monochrome) override;
    // A character without pixels succeeds only for the spaces: 32 advances the average
    // character width, 0x3000 (and 0x8140 under Shift_JIS) twice that, both without a bitmap.
    bool getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width, int &height,
                  int &bytesPerPixel, int &pitch, int &advance) override;

    // True when the open face has a glyph of its own for the character, not only the box that
    // stands for a missing one (callers then try another face).
    bool hasCharacter(int32_t code) const;

    // The engine's own controls draw a space (and any other character without pixels that the
    // face has) as wide as the face's own advance; message layers keep the average character
    // width above. Off at first.
    void setOwnSpaceWidths(bool on) { ownSpaceWidths = on; }

    // The installed face names open accepts under the process-wide character set.
    static const std::set<std::string> &getInstalledFaces();
    int getAscent() const { return ascent; }
    int getAverageWidth() const { return halfSpace; }

private:
    void close();

    std::shared_ptr<CFreeTypeFont::COneFont> face;
    bool monochrome = false;
    bool synthesiseBold = false;
    bool synthesiseItalic = false;
    bool ownSpaceWidths = false;
    int32_t ascent = 0;
    int32_t halfSpace = 0;
    int32_t fullSpace = 0;
};

} // namespace veltane
