// Text layer: making glyphs and blocks (ruby spread over or under its base text), aligning
// the blocks of a line, stacking the lines in the text box with the pivot of whole-text
// transforms, vertical writing, and the click-wait glyph after the text.
#include <algorithm>
#include <cstring>

#include "display/GraphicsRenderer.h"
#include "text/FontRenderer.h"
#include "text/TextLayer.h"

namespace veltane {

namespace {

// The ruby band above the base text: ruby size, its shadow and outline, and the space above.
float rubyBand(const CTextLayer::CProperty &p) {
    // The outline is counted twice because it widens both sides of the glyph; for example ruby
    // size 10, space above 2, shadow 1 and outline 1 give 10 + 2 + 1 + 2 = 15.
    return static_cast<float>(p.rubySize) + p.spaceTop + static_cast<float>(p.rubyShadow) +
           2.0f * static_cast<float>(p.rubyOutline);
}

// A full line of the style: ruby band, the space between, the base text and the space below.
float fullLineHeight(const CTextLayer::CProperty &p) {
    // Continuing that example with space between 1, size 24, shadow 2, outline 1 and space below
    // 3: 15 + 1 + 24 + 2 + 2 + 3 = 47.
    return rubyBand(p) + p.spaceMiddle + static_cast<float>(p.size) + static_cast<float>(p.shadow) +
           2.0f * static_cast<float>(p.outline) + p.spaceBottom;
}

// Lays glyphs side by side from x, with gap after each.
void layGlyphs(std::vector<std::unique_ptr<CTextLayer::COneChar>> &glyphs, float x, float gap) {
    // The gap also follows the last glyph; callers that spread glyphs pass the same gap as the
    // start x, so one gap falls before the first glyph too.
    for (auto &c : glyphs) {
        c->cellX = x;
        x += c->advance + gap;
    }
}

} // namespace

std::unique_ptr<CTextLayer::COneLine> CTextLayer::createLine() {
    return std::make_unique<COneLine>();
}

std::unique_ptr<CTextLayer::COneChar> CTextLayer::createChar(int32_t code, bool ruby) {
    auto glyph = std::make_unique<COneChar>();
    initChar(*glyph, code, ruby);
    return glyph;
}

// Indices come from the layer-wide counter in creation order, so a block's ruby glyphs, made after
// its base glyphs, get the higher indices.
void CTextLayer::initChar(COneChar &glyph, int32_t code, bool ruby) {
    const CProperty &p = property;
    glyph.index = charCount++;
    glyph.charAlpha = p.alpha;
    glyph.charScaleX = p.xScale;
    glyph.charScaleY = p.yScale;
    glyph.charRotation = p.rotate;
    // Without a font renderer the glyph keeps its per-character properties but gets no layer and
    // no advance of its own.
    if (!fontRenderer)
        return;
    const CFontRenderer::CCharSurface record =
        fontRenderer->renderText(code, p.color, p.shadowColor, p.outlineColor);
    // A layer is made only when both a surface and a graphics renderer exist; the advance below
    // still counts without one.
    if (record.surface && renderer) {
        if (std::shared_ptr<ILayer> layer = renderer->createLayer()) {
            layer->setSurface(record.surface);
            layer->setX(record.offsetX);
            layer->setY(record.offsetY);
            layer->setClipRect(record.rect);
            layer->setBlendMode(p.layerMode);
            glyph.glyphLayer = layer;
            // A glyph scales and turns about the middle of its layer.
            glyph.setAnchorX(layer->getWidth() / 2.0f);
            glyph.setAnchorY(layer->getHeight() / 2.0f);
        }
    }
    // The kerning is added to every glyph, the last one included, which is why createBlock
    // subtracts it once again.
    if (record.advance > 0.0f)
        glyph.advance = record.advance + (ruby ? p.rubyKerning : p.kerning);
}

// Appends one glyph per character and returns the sum of their advances, or 0 when there is no
// renderer or setFont fails (it returns true on failure).
float CTextLayer::makeGlyphs(const char *text, bool ruby, std::vector<std::unique_ptr<COneChar>> &glyphs) {
    if (!fontRenderer)
        return 0.0f;
    const CProperty &p = property;
    const std::string &face = ruby ? p.rubyFace : p.face;
    const int size = static_cast<int>(ruby ? p.rubySize : p.size);
    const bool bold = (p.style & CProperty::STYLE_BOLD) != 0;
    const bool italic = (p.style & CProperty::STYLE_ITALIC) != 0;
    // The font is set again only when the face, size or style differs, so alternating base and
    // ruby text switches fonts back and forth.
    if (fontRenderer->getFace() != face || fontRenderer->getSize() != size ||
        fontRenderer->isBold() != bold || fontRenderer->isItalic() != italic) {
        if (fontRenderer->setFont(face, size, bold, italic))
            return 0.0f;
    }
    fontRenderer->setUnderline((p.style & CProperty::STYLE_UNDERLINE) != 0);
    fontRenderer->setStrikeout((p.style & CProperty::STYLE_STRIKEOUT) != 0);
    fontRenderer->setShadow(static_cast<int32_t>(ruby ? p.rubyShadow : p.shadow));
    fontRenderer->setOutline(static_cast<int32_t>(ruby ? p.rubyOutline : p.outline));
    float sum = 0.0f;
    // The text is walked one whole character at a time, so a multi-byte character becomes a single
    // glyph.
    for (const char *c = text; *c != '\0';) {
        const size_t n = characterBytes(c);
        const std::string character(c, n);
        glyphs.push_back(createChar(fontRenderer->getCharCode(character.c_str()), ruby));
        sum += glyphs.back()->advance;
        c += n;
    }
    return sum;
}

std::unique_ptr<CTextLayer::COneBlock> CTextLayer::createBlock(const char *text, const char *ruby) {
    const CProperty &p = property;
    auto block = std::make_unique<COneBlock>();
    const size_t length = std::strlen(text);
    // Line-breaking and indent flags apply only to a block of exactly one character, single-byte
    // or multi-byte.
    if (length == 1 || (length > 1 && length == characterBytes(text))) {
        const std::string character(text);
        // At the start of a line the prohibition flags are skipped.
        if (!lineStart) {
            if (headProhibit.count(character))
                block->flags |= COneBlock::HEAD_PROHIBITED;
            if (footProhibit.count(character))
                block->flags |= COneBlock::FOOT_PROHIBITED;
        }
        // A closer matches only the innermost open indent, the back of indentClosers.
        if (indentPairs.count(character))
            block->flags |= COneBlock::INDENT_OPEN;
        else if (!indentClosers.empty() && indentClosers.back() == character)
            block->flags |= COneBlock::INDENT_CLOSE;
    }
    block->entireAlpha = p.entireAlpha;
    block->entireScaleX = p.entireXScale;
    block->entireScaleY = p.entireYScale;
    block->entireRotation = p.entireRotate;

    // Glyphs are made only for a non-zero size and non-empty text; otherwise that side has width 0
    // and no glyphs.
    const float baseWidth = p.size != 0 && text[0] != '\0' ? makeGlyphs(text, false, block->chars) : 0.0f;
    const float rubyWidth =
        p.rubySize != 0 && ruby[0] != '\0' ? makeGlyphs(ruby, true, block->rubyChars) : 0.0f;

    // Widths without the kerning after the last glyph.
    const float b = block->chars.empty() ? baseWidth : baseWidth - p.kerning;
    const float r = block->rubyChars.empty() ? rubyWidth : rubyWidth - p.rubyKerning;
    // Equal widths lay both rows from 0 with no spreading.
    if (r == b) {
        block->width = baseWidth;
        layGlyphs(block->chars, 0.0f, 0.0f);
        layGlyphs(block->rubyChars, 0.0f, 0.0f);
    } else if (r < b) {
        // Ruby narrower than its base: spread with equal gaps over the base.
        block->width = baseWidth;
        layGlyphs(block->chars, 0.0f, 0.0f);
        // For example a base of width 40 after kerning and three ruby glyphs of total 20 give a
        // gap of (40 − 20) / 4 = 5, so the ruby starts at 5 with 5 between glyphs.
        const float gap = (b - r) / static_cast<float>(block->rubyChars.size() + 1);
        layGlyphs(block->rubyChars, gap, gap);
    } else {
        block->width = rubyWidth;
        layGlyphs(block->rubyChars, 0.0f, 0.0f);
        // The ruby is wider here, so the block takes the ruby's width and the base glyphs are
        // spread under it in the same way.
        const float gap = (r - b) / static_cast<float>(block->chars.size() + 1);
        layGlyphs(block->chars, gap, gap);
    }

    // Every block reserves the ruby band, with or without ruby.
    block->height = fullLineHeight(p);
    // Ruby sits at the space above; the base sits below the whole ruby band plus the space
    // between.
    for (auto &c : block->rubyChars)
        c->cellY = p.spaceTop;
    const float baseY = rubyBand(p) + p.spaceMiddle;
    for (auto &c : block->chars)
        c->cellY = baseY;
    return block;
}

// The width accumulates and the height is the tallest block; charCount counts base glyphs only,
// not ruby.
void CTextLayer::COneLine::addBlock(std::unique_ptr<COneBlock> block) {
    width += block->width;
    height = std::max(height, block->height);
    charCount += static_cast<int>(block->chars.size());
    blocks.push_back(std::move(block));
}

// The line must have at least one block. The height is recomputed from the blocks that remain and
// is 0 when none are left.
std::unique_ptr<CTextLayer::COneBlock> CTextLayer::COneLine::removeLastBlock() {
    std::unique_ptr<COneBlock> block = std::move(blocks.back());
    blocks.pop_back();
    width -= block->width;
    charCount -= static_cast<int>(block->chars.size());
    height = 0.0f;
    for (auto &b : blocks)
        height = std::max(height, b->height);
    return block;
}

// Sets each block's x from the alignment and its y from the line height. For example, centring a
// 300-wide line in a 400-wide box starts it at 50.
void CTextLayer::COneLine::alignBlocks(const CProperty &p) {
    const size_t n = blocks.size();
    bool place = true;
    float x = 0.0f;
    float gap = 0.0f;
    switch (p.align) {
    case CProperty::ALIGN_LEFT:
        break;
    case CProperty::ALIGN_CENTER:
        x = (p.width - width) / 2.0f;
        break;
    case CProperty::ALIGN_RIGHT:
        x = p.width - width;
        break;
    case CProperty::ALIGN_EQUALIZE:
        // Equalizing spreads the spare width over the n − 1 gaps between blocks; a single block
        // stays at the left.
        if (n >= 2)
            gap = (p.width - width) / static_cast<float>(n - 1);
        break;
    // An unknown alignment leaves every blockX as it was.
    default:
        place = false;
        break;
    }
    if (place) {
        for (auto &block : blocks) {
            block->blockX = x;
            x += block->width + gap;
        }
    }
    // An empty line still takes the height of a full line of the current style.
    if (height == 0.0f)
        height = fullLineHeight(p);
    // Blocks sit on the bottom of the line.
    for (auto &block : blocks)
        block->blockY = height - block->height;
    if (p.vertical)
        setRotation(90.0f);
}

// The line lies at (left, top + height of the lines above), so its anchor becomes (0, −that
// height). For example, the second line below a 47-high first line gets anchorY −47.
void CTextLayer::COneLine::arrange(const CProperty &p) {
    // A line turns about the top-left corner of the text box; every block scales and turns
    // about the pivot of the whole text.
    setAnchorX(p.left - x);
    setAnchorY(p.top - y);
    for (auto &block : blocks) {
        // The pivot of the whole text is moved into block coordinates by taking off the line's
        // offset in the box and the block's own offset.
        block->setAnchorX(p.entireAnchorX - block->blockX);
        block->setAnchorY(p.entireAnchorY - (y - p.top) - block->blockY);
        block->applyLayout();
    }
}

// Copies the layout stored by alignBlocks and createBlock onto the display objects; arrange calls
// it for each block after the anchors are set.
void CTextLayer::COneBlock::applyLayout() {
    setX(blockX);
    setY(blockY);
    setAlpha(entireAlpha);
    setScaleX(entireScaleX);
    setScaleY(entireScaleY);
    setRotation(entireRotation);
    for (auto &c : chars)
        c->applyLayout();
    for (auto &c : rubyChars)
        c->applyLayout();
}

void CTextLayer::COneChar::applyLayout() {
    setX(cellX);
    setY(cellY);
    setAlpha(charAlpha);
    setScaleX(charScaleX);
    setScaleY(charScaleY);
    setRotation(charRotation);
}

void CTextLayer::COneBlock::attachGlyph(std::shared_ptr<IDisplayObject> object, bool below) {
    if (object) {
        // Below the block the glyph sits at its bottom-left corner; otherwise it sits at its
        // top-right corner, just after the text.
        object->setX(below ? 0.0f : width);
        object->setY(below ? height : 0.0f);
    }
    glyph = std::move(object);
}

int CTextLayer::COneBlock::getFirstCharIndex() const {
    return chars.empty() ? 0 : chars.front()->index;
}

int CTextLayer::COneBlock::getLastCharIndex() const {
    // Ruby glyphs are made after the base, so the last ruby glyph carries the block's highest
    // index.
    if (!rubyChars.empty())
        return rubyChars.back()->index;
    return chars.empty() ? 0 : chars.back()->index;
}

int CTextLayer::COneBlock::getRevealIndex() const {
    // A block shows from its first base glyph, or from its first ruby glyph when it has no base
    // text; an empty block gives 0.
    if (!chars.empty())
        return chars.front()->index;
    return rubyChars.empty() ? 0 : rubyChars.front()->index;
}

// Runs only when layoutValid is false and sets it to true at the end.
void CTextLayer::arrangeLines() {
    if (layoutValid)
        return;
    CProperty &p = property;
    COneLine &current = *lines[static_cast<size_t>(currentLine)];
    if (!current.blocks.empty())
        current.alignBlocks(p); // earlier lines were aligned when they were closed
    // Lines are stacked from the top of the box, and total ends as the height of the whole text.
    float widest = 0.0f;
    float total = 0.0f;
    for (auto &line : lines) {
        line->setX(p.left);
        line->setY(p.top + total);
        widest = std::max(widest, line->width);
        total += line->height;
    }
    if (p.anchorCenter) {
        // The pivot of whole-text transforms follows the text.
        if (p.align == CProperty::ALIGN_LEFT)
            p.entireAnchorX = widest / 2.0f;
        else if (p.align == CProperty::ALIGN_RIGHT)
            p.entireAnchorX = p.width - widest / 2.0f;
        else
            p.entireAnchorX = p.width / 2.0f;
        p.entireAnchorY = total / 2.0f;
    }
    for (auto &line : lines)
        line->arrange(p);
    layoutValid = true;
}

// The glyph is first taken off every block, so at most one block carries it; a null object only
// clears it.
void CTextLayer::attachGlyph(std::shared_ptr<IDisplayObject> object) {
    for (auto &line : lines)
        for (auto &block : line->blocks)
            block->attachGlyph(nullptr, false);
    if (!object)
        return;
    COneLine &line = *lines[static_cast<size_t>(currentLine)];
    if (!line.blocks.empty()) {
        // A hung glyph may overhang the box, so only the text itself must fit; otherwise the
        // glyph's width must fit too, or it goes below the first block of the line.
        const bool fits =
            property.hung ? line.width <= property.width : line.width + object->getWidth() <= property.width;
        if (fits)
            line.blocks.back()->attachGlyph(std::move(object), false);
        else
            line.blocks.front()->attachGlyph(std::move(object), true);
        return;
    }
    // On an empty line an empty carrier block holds the glyph; addBlock returns false when it
    // accepts the block.
    std::unique_ptr<COneBlock> carrier = createBlock("", "");
    COneBlock *placed = carrier.get();
    if (!addBlock(std::move(carrier))) {
        placed->attachGlyph(std::move(object), false);
        return;
    }
    // The layer is full (the text overflowed and its page waits for a click): the carrier is
    // gone, so the glyph follows the last glyph of the text on this page instead.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        for (auto block = (*line)->blocks.rbegin(); block != (*line)->blocks.rend(); ++block)
            if (!(*block)->chars.empty() || !(*block)->rubyChars.empty()) {
                (*block)->attachGlyph(std::move(object), false);
                return;
            }
}

} // namespace veltane
