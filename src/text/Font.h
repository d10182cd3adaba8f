// The common base of the fonts a font renderer draws glyphs from, and the ordered font list.
// INCOMPLETE: the text subsystem gives fonts their glyph and metric operations; until then a
// font is only a member of the list that the stage builds for each message layer.
#pragma once

#include <memory>
#include <vector>

namespace veltane {

class IFont {
public:
    virtual ~IFont() = default;
};

// Fonts in the order the renderer tries them for a character.
using FontList = std::vector<std::shared_ptr<IFont>>;

} // namespace veltane
