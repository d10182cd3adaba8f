// The text layer: the operations of a message layer that the interpreter's waits and modes
// rely on, and the text style record every text layer owns. INCOMPLETE: the layer is a
// stand-in until the text subsystem is built. It holds no text, so all of it counts as shown
// and no tween ever runs. Tests replace it with a double that reports text still appearing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/Layer.h"
#include "language/ScriptBlock.h"

namespace veltane {

class CTextLayer : public CLayer {
public:
    // The complete text style of a text layer: its text box, the look of the layer as a
    // whole (the entire... fields and anchorCenter), the look of each character, the faces
    // and sizes of body text and ruby, shadow and outline widths and colours, spacing,
    // alignment, style bits and writing direction. A plain value; fields are copied in
    // declaration order.
    class CProperty {
    public:
        // Character blend modes (layerMode).
        enum { LAYER_NORMAL = 0, LAYER_ADD = 1, LAYER_MULTIPLY = 2, LAYER_SCREEN = 4 };
        // Line alignment (align).
        enum { ALIGN_LEFT = 0, ALIGN_CENTER = 1, ALIGN_RIGHT = 2, ALIGN_EQUALIZE = 3 };
        // Style bits (style). 0x02 and 0x04 meant shadow and outline in old saved records.
        enum : uint32_t {
            STYLE_BOLD = 0x08,
            STYLE_ITALIC = 0x10,
            STYLE_UNDERLINE = 0x20,
            STYLE_STRIKEOUT = 0x40
        };

        // "ＭＳ ゴシック" in Shift_JIS: strings in the record are in the engine's encoding.
        static constexpr const char DEFAULT_FACE[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

        float left = 0;
        float top = 0;
        float width = 640;
        float height = 480;
        float entireAnchorX = 0;
        float entireAnchorY = 0;
        bool anchorCenter = true;
        float entireAlpha = 1.0f;  // 0..1
        float entireXScale = 1.0f; // 1 = 100 %
        float entireYScale = 1.0f;
        float entireRotate = 0; // degrees
        int32_t layerMode = LAYER_NORMAL;
        bool visible = true;
        float alpha = 1.0f;
        float xScale = 1.0f;
        float yScale = 1.0f;
        float rotate = 0;
        std::string face = DEFAULT_FACE;
        std::string rubyFace = DEFAULT_FACE;
        uint32_t size = 24;  // pixels
        uint32_t shadow = 0; // widths in pixels
        uint32_t outline = 0;
        uint32_t rubySize = 8;
        uint32_t rubyShadow = 0;
        uint32_t rubyOutline = 0;
        float spaceTop = 0;
        float spaceMiddle = 0;
        float spaceBottom = 0;
        float kerning = 0;
        float rubyKerning = 0;
        uint32_t color = 0xFFFFFF; // 0xRRGGBB
        uint32_t shadowColor = 0;
        uint32_t outlineColor = 0;
        int32_t align = ALIGN_LEFT;
        uint32_t style = 0;
        bool vertical = false;
        bool hung = true;
    };

    explicit CTextLayer(std::shared_ptr<IGraphicsRenderer> renderer) : CLayer(std::move(renderer)) {}

    // Starts the show tweens of the list on the printed characters not shown yet.
    virtual void startShowTweens(const std::vector<CScriptBlock> &tweens, bool animate) {
        (void)tweens;
        (void)animate;
    }
    // Starts a text tween set (the hide or show set of a message layer) on every character.
    virtual void startTextTween(const std::vector<CScriptBlock> &tweens, bool flag) {
        (void)tweens;
        (void)flag;
    }
    // Completes the show tweens at once: the whole text is visible.
    virtual void stopTextTweens() {}
    // Stops every text tween and marks the layout dirty.
    virtual void resetTextTweens() {}
    // True when every character has been shown.
    virtual bool isTextTweenDone() { return true; }
    // True when no clear tween runs.
    virtual bool isClearTweenDone() { return true; }
    // Appends a block carrying the layer to the current line (null removes the glyph block).
    virtual void addIndentBlock(std::shared_ptr<ILayer> layer) { (void)layer; }
};

} // namespace veltane
