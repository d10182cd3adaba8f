// Text layer: construction, copying and destruction, the passes of the display tree, the
// measures of the text, the encoding and the line-breaking rules.
#include "text/TextLayer.h"

#include <algorithm>

#include "display/TweenRegistry.h"
#include "platform/Charset.h"
#include "text/FontRenderer.h"

namespace veltane {

namespace {

// Characters that may not begin or end a line in every encoding, and the full-width ones
// Shift_JIS and UTF-8 add (written in UTF-8 here, stored in the layer's encoding).
const char *const kHeadAscii[] = {"!", "?", "%", ")", "]", "}", ",", ".", ":", ";"};
const char *const kHeadWide[] = {"、", "。", "，", "．", "・", "：", "；", "！",
                                 "？", "」", "』", "）", "｝", "〕", "］", "】"};
const char *const kFootAscii[] = {"(", "[", "{"};
const char *const kFootWide[] = {"「", "『", "（", "｛", "〔", "［", "【"};

// Builds a prohibit set: the ASCII entries byte for byte, plus the wide entries converted with
// utf8ToEngine, but only when code is Shift_JIS or UTF-8. Any other encoding gets the ASCII
// entries alone. The array sizes are deduced, so the lists can grow without a count. Example: with
// Shift_JIS the foot set gets 3 ASCII and 7 converted entries, 10 in all unless two conversions
// coincide.
template <size_t A, size_t B>
std::unordered_set<std::string> defaultSet(const char *const (&ascii)[A], const char *const (&wide)[B],
                                           int code) {
    std::unordered_set<std::string> set(std::begin(ascii), std::end(ascii));
    if (code == CHARSET_SHIFT_JIS || code == CHARSET_UTF8)
        for (const char *character : wide)
            set.insert(platform::utf8ToEngine(character, code));
    return set;
}

// Stops rather than completes each tween that findTween still finds, skipping ids that no longer
// resolve. It then empties the list, so a second call does nothing.
void stopTweens(std::vector<int> &ids) {
    for (int id : ids)
        if (ITween *tween = findTween(id))
            tween->stop();
    ids.clear();
}

// Completes every listed id through completeTween, then empties the list so no id is completed
// twice.
void completeTweenIds(std::vector<int> &ids) {
    for (int id : ids)
        completeTween(id);
    ids.clear();
}

} // namespace

// Reads the engine's charset code once, here; a later change of encoding goes through setEncoding.
CTextLayer::CTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                       std::shared_ptr<IGraphicsRenderer> renderer)
    : CLayer(std::move(renderer)), fontRenderer(std::move(fontRenderer)), encoding(getCharsetCode()) {
    // The default faces are Shift_JIS bytes, so under a UTF-8 engine they are converted to keep
    // every string of the style record in the layer's encoding.
    if (encoding == CHARSET_UTF8) {
        property.face = platform::engineToUtf8(property.face, CHARSET_SHIFT_JIS);
        property.rubyFace = platform::engineToUtf8(property.rubyFace, CHARSET_SHIFT_JIS);
    }
    // The layer always holds at least one line, so currentLine 0 indexes a real line;
    // getTextHeight and getCurrentLineWidth read a line without checking.
    lines.push_back(createLine());
    setProhibit({}, {});
}

CTextLayer::~CTextLayer() {
    // No tween may keep writing into a glyph of this layer once it is gone.
    for (int id : showTweenIds)
        completeTween(id);
    // The clear tweens drive the glyphs of clearingLines, the page fading out, and are finished
    // the same way.
    for (int id : clearTweenIds)
        completeTween(id);
}

// The copy shares the font renderer and the graphics renderer. Without copyState it is a fresh
// layer with the default style and one empty line.
std::shared_ptr<IDisplayObject> CTextLayer::clone(bool copyState) {
    auto copy = std::make_shared<CTextLayer>(fontRenderer, renderer);
    if (copyState)
        copy->copyTextFrom(*this, nullptr);
    return copy;
}

// Copies the base layer first, then the style, rules and layout state, and rebuilds both line
// lists as deep copies. The tween id sets are emptied, not copied, so the copy starts with no
// tweens running.
void CTextLayer::copyTextFrom(CTextLayer &o, COneLine::CharMap *map) {
    copyLayerFrom(o);
    fontRenderer = o.fontRenderer;
    property = o.property;
    encoding = o.encoding;
    headProhibit = o.headProhibit;
    footProhibit = o.footProhibit;
    indentPairs = o.indentPairs;
    indentRange = o.indentRange;
    indentLogicalRange = o.indentLogicalRange;
    indentNest = o.indentNest;
    wordParts = o.wordParts;
    // Taken over together with the laid-out block positions and sizes that COneLine::copy carries,
    // so the copy need not arrange its lines again before drawing.
    layoutValid = o.layoutValid;
    lineStart = o.lineStart;
    pullingBack = o.pullingBack;
    indentClosers = o.indentClosers;
    indentPositions = o.indentPositions;
    currentLine = o.currentLine;
    currentLineTop = o.currentLineTop;
    charCount = o.charCount;
    tweenStart = o.tweenStart;
    // Clearing first drops the empty line the constructor pushed; without it the copied lines
    // would follow a stray blank line.
    lines.clear();
    for (auto &line : o.lines)
        lines.push_back(line->copy(map));
    clearingLines.clear();
    for (auto &line : o.clearingLines)
        clearingLines.push_back(line->copy(map));
    // Ids in these sets refer to tweens writing into the source's glyphs; copyCharFrom likewise
    // leaves the copies' per-glyph lists empty.
    showTweenIds.clear();
    clearTweenIds.clear();
}

// ORs in the flags of every line, fading and current alike, so a change deep in any glyph marks
// the whole layer dirty.
int CTextLayer::getDirtyFlags() {
    int flags = CLayer::getDirtyFlags();
    for (auto &line : clearingLines)
        flags |= line->getDirtyFlags();
    for (auto &line : lines)
        flags |= line->getDirtyFlags();
    return flags;
}

void CTextLayer::clearDirtyFlags() {
    CLayer::clearDirtyFlags();
    for (auto &line : clearingLines)
        line->clearDirtyFlags();
    for (auto &line : lines)
        line->clearDirtyFlags();
}

// Bounds come from laid-out positions, so a stale layout is arranged first. The layer's own
// transform is applied once unless the caller already folded it in; each line then applies its
// own.
void CTextLayer::addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) {
    if (!layoutValid)
        arrangeLines();
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    for (auto &line : lines)
        line->addBoundingRect(rect, m, false);
}

void CTextLayer::addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) {
    if (!layoutValid)
        arrangeLines();
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    for (auto &line : lines)
        line->addBoundingPolygon(polygons, m, false);
}

void CTextLayer::onUpdate(CMatrix2D &world, float alphaLevel, int) {
    // The layer itself takes no pointer events; link glyphs do.
    if (!layoutValid)
        arrangeLines();
    // Fading lines are updated before current ones, in the same order onRender draws them.
    for (auto &line : clearingLines)
        line->update(world, alphaLevel);
    for (auto &line : lines)
        line->update(world, alphaLevel);
}

void CTextLayer::onRender(CMatrix2D &world, float alphaLevel, int) {
    if (!layoutValid)
        arrangeLines();
    // The old page fades out beneath the new one.
    for (auto &line : clearingLines)
        line->render(world, alphaLevel);
    for (auto &line : lines)
        line->render(world, alphaLevel);
}

float CTextLayer::getTextWidth() {
    float widest = 0;
    for (int i = 0; i <= currentLine && i < static_cast<int>(lines.size()); ++i)
        widest = std::max(widest, lines[static_cast<size_t>(i)]->width);
    return widest;
}

// Adds the current line's height only once it holds base glyphs. Example: top 60 and height 30
// give 90 with two glyphs, and 60 with none.
float CTextLayer::getTextHeight() {
    const COneLine &line = *lines[static_cast<size_t>(currentLine)];
    return line.charCount > 0 ? currentLineTop + line.height : currentLineTop;
}

// Reads the last line in the list, which need not be currentLine.
float CTextLayer::getCurrentLineWidth() {
    return lines.back()->width;
}

// Each open indent leaves one pending closer, so the depth is their count.
int CTextLayer::getIndentDepth() {
    return static_cast<int>(indentClosers.size());
}

int CTextLayer::getEncoding() {
    return encoding;
}

// Null entries in the renderer's font list are skipped. The prohibit sets then fall back to the
// defaults of the new encoding, replacing any custom sets.
void CTextLayer::setEncoding(int code) {
    encoding = code;
    if (fontRenderer) {
        fontRenderer->setEncoding(code);
        for (const auto &font : fontRenderer->getFonts())
            if (font)
                font->setEncoding(code);
    }
    resetProhibit();
}

// Each side is decided on its own: an empty head set with a non-empty foot set installs the
// default head set and keeps the given foot set.
void CTextLayer::setProhibit(const std::unordered_set<std::string> &head,
                             const std::unordered_set<std::string> &foot) {
    headProhibit = head.empty() ? defaultSet(kHeadAscii, kHeadWide, encoding) : head;
    footProhibit = foot.empty() ? defaultSet(kFootAscii, kFootWide, encoding) : foot;
}

void CTextLayer::resetProhibit() {
    setProhibit({}, {});
}

// Only stores the rule; it neither rearranges the lines nor clears layoutValid.
void CTextLayer::setIndentRule(const std::unordered_map<std::string, std::string> &pairs, int range,
                               bool logicalRange, bool nest) {
    indentPairs = pairs;
    indentRange = range;
    indentLogicalRange = logicalRange;
    indentNest = nest;
}

void CTextLayer::setWordParts(const std::unordered_set<std::string> &parts) {
    wordParts = parts;
}

// Lines, blocks and glyphs: destruction, copies, dirty flags, bounds and passes.

CTextLayer::COneLine::COneBlock::COneChar::~COneChar() {
    // Stops the tweens that still write into this glyph before it is freed.
    stopTweens(tweenIds);
}

void CTextLayer::COneChar::completeTweens() {
    completeTweenIds(tweenIds);
}

// A non-null glyph layer is cloned with its state, so the copies never share one. A null layer
// stays null, and the tween list is not copied.
void CTextLayer::COneChar::copyCharFrom(const COneChar &o) {
    copyFrom(o);
    index = o.index;
    cellX = o.cellX;
    cellY = o.cellY;
    if (o.glyphLayer)
        glyphLayer = std::dynamic_pointer_cast<ILayer>(o.glyphLayer->clone(true));
    advance = o.advance;
    charAlpha = o.charAlpha;
    charScaleX = o.charScaleX;
    charScaleY = o.charScaleY;
    charRotation = o.charRotation;
}

std::unique_ptr<CTextLayer::COneChar> CTextLayer::COneChar::copy() {
    auto result = std::make_unique<COneChar>();
    result->copyCharFrom(*this);
    return result;
}

// The glyph layer's flags count as the glyph's own, so redrawn glyph pixels dirty the glyph.
int CTextLayer::COneChar::getDirtyFlags() {
    int flags = CDisplayObject::getDirtyFlags();
    if (glyphLayer)
        flags |= glyphLayer->getDirtyFlags();
    return flags;
}

void CTextLayer::COneChar::clearDirtyFlags() {
    CDisplayObject::clearDirtyFlags();
    if (glyphLayer)
        glyphLayer->clearDirtyFlags();
}

// A glyph without pixels adds nothing to the bounds.
void CTextLayer::COneChar::addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) {
    if (!glyphLayer)
        return;
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    glyphLayer->addBoundingRect(rect, m, false);
}

void CTextLayer::COneChar::addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix,
                                              bool matrixIsFinal) {
    if (!glyphLayer)
        return;
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    glyphLayer->addBoundingPolygon(polygons, m, false);
}

void CTextLayer::COneChar::onUpdate(CMatrix2D &world, float alphaLevel, int) {
    if (glyphLayer)
        glyphLayer->update(world, alphaLevel);
}

void CTextLayer::COneChar::onRender(CMatrix2D &world, float alphaLevel, int) {
    if (glyphLayer)
        glyphLayer->render(world, alphaLevel);
}

// Stops only the block's own tweens; its glyphs stop theirs in their own destructors when the
// vectors free them.
CTextLayer::COneLine::COneBlock::~COneBlock() {
    stopTweens(tweenIds);
}

// Completes the block's tweens first, then those of each base glyph and each ruby glyph.
void CTextLayer::COneBlock::completeTweens() {
    completeTweenIds(tweenIds);
    for (auto &c : chars)
        c->completeTweens();
    for (auto &c : rubyChars)
        c->completeTweens();
}

int CTextLayer::COneBlock::getDirtyFlags() {
    int flags = CDisplayObject::getDirtyFlags();
    for (auto &c : rubyChars)
        flags |= c->getDirtyFlags();
    for (auto &c : chars)
        flags |= c->getDirtyFlags();
    if (glyph)
        flags |= glyph->getDirtyFlags();
    return flags;
}

void CTextLayer::COneBlock::clearDirtyFlags() {
    CDisplayObject::clearDirtyFlags();
    for (auto &c : rubyChars)
        c->clearDirtyFlags();
    for (auto &c : chars)
        c->clearDirtyFlags();
    if (glyph)
        glyph->clearDirtyFlags();
}

// The block's own bounds are added with matrixIsFinal true because m already holds its transform.
// Its glyphs get false, so each applies its own transform.
void CTextLayer::COneBlock::addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) {
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    CDisplayObject::addBoundingRect(rect, m, true);
    for (auto &c : chars)
        c->addBoundingRect(rect, m, false);
    for (auto &c : rubyChars)
        c->addBoundingRect(rect, m, false);
}

void CTextLayer::COneBlock::addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix,
                                               bool matrixIsFinal) {
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    CDisplayObject::addBoundingPolygon(polygons, m, true);
    for (auto &c : chars)
        c->addBoundingPolygon(polygons, m, false);
    for (auto &c : rubyChars)
        c->addBoundingPolygon(polygons, m, false);
}

// Ruby glyphs are updated, and in onRender drawn, before base glyphs, with the click-wait glyph
// last, on top.
void CTextLayer::COneBlock::onUpdate(CMatrix2D &world, float alphaLevel, int) {
    for (auto &c : rubyChars)
        c->update(world, alphaLevel);
    for (auto &c : chars)
        c->update(world, alphaLevel);
    if (glyph)
        glyph->update(world, alphaLevel);
}

void CTextLayer::COneBlock::onRender(CMatrix2D &world, float alphaLevel, int) {
    for (auto &c : rubyChars)
        c->render(world, alphaLevel);
    for (auto &c : chars)
        c->render(world, alphaLevel);
    if (glyph)
        glyph->render(world, alphaLevel);
}

// Copies the line's measures and each block's layout fields. It then copies base glyphs and ruby
// glyphs in one loop, picking the target vector by the source vector's address.
std::unique_ptr<CTextLayer::COneLine> CTextLayer::COneLine::copy(CharMap *map) {
    auto result = std::make_unique<COneLine>();
    result->copyFrom(*this);
    result->width = width;
    result->height = height;
    result->charCount = charCount;
    result->continued = continued;
    for (auto &block : blocks) {
        auto b = std::make_unique<COneBlock>();
        b->copyFrom(*block);
        b->width = block->width;
        b->height = block->height;
        b->blockX = block->blockX;
        b->blockY = block->blockY;
        b->flags = block->flags;
        b->entireAlpha = block->entireAlpha;
        b->entireScaleX = block->entireScaleX;
        b->entireScaleY = block->entireScaleY;
        b->entireRotation = block->entireRotation;
        for (auto *source : {&block->chars, &block->rubyChars}) {
            auto &target = source == &block->chars ? b->chars : b->rubyChars;
            for (auto &c : *source) {
                target.push_back(c->copy());
                // Keyed by the source glyph, so a caller can find the copy of any glyph it holds.
                if (map)
                    (*map)[c.get()] = target.back().get();
            }
        }
        // The click-wait glyph is cloned with its state, not shared.
        if (block->glyph)
            b->glyph = block->glyph->clone(true);
        result->blocks.push_back(std::move(b));
    }
    return result;
}

// The line's flags include those of every block, and so of every glyph and attached glyph.
int CTextLayer::COneLine::getDirtyFlags() {
    int flags = CDisplayObject::getDirtyFlags();
    for (auto &block : blocks)
        flags |= block->getDirtyFlags();
    return flags;
}

void CTextLayer::COneLine::clearDirtyFlags() {
    CDisplayObject::clearDirtyFlags();
    for (auto &block : blocks)
        block->clearDirtyFlags();
}

// Applies the line's transform unless it is already final, then lets each block add its own.
void CTextLayer::COneLine::addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) {
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    for (auto &block : blocks)
        block->addBoundingRect(rect, m, false);
}

void CTextLayer::COneLine::addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix,
                                              bool matrixIsFinal) {
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    for (auto &block : blocks)
        block->addBoundingPolygon(polygons, m, false);
}

void CTextLayer::COneLine::onUpdate(CMatrix2D &world, float alphaLevel, int) {
    for (auto &block : blocks)
        block->update(world, alphaLevel);
}

void CTextLayer::COneLine::onRender(CMatrix2D &world, float alphaLevel, int) {
    for (auto &block : blocks)
        block->render(world, alphaLevel);
}

} // namespace veltane
