// Text layer: revealing text through per-glyph (or per-block) tweens whose start delays grow
// with the reading order or a shuffled order, and clearing a page, whose old lines fade out
// beneath the new page while their own tweens run.
#include <algorithm>
#include <cstdint>
#include <random>

#include "display/TweenRegistry.h"
#include "text/TextLayer.h"

namespace veltane {

namespace {

// One engine for the whole process, seeded once from random_device on first use, so successive
// shuffles differ from each other and from run to run.
std::mt19937 &shuffleEngine() {
    static std::mt19937 engine(std::random_device{}());
    return engine;
}

// Shuffles a copy, so the reading-order deque stays intact for tweens that do not ask for a random
// delay.
template <class Deque> Deque shuffled(const Deque &order) {
    Deque copy = order;
    std::shuffle(copy.begin(), copy.end(), shuffleEngine());
    return copy;
}

// Hands out turns front first; once the deque runs dry a value-initialised T (0) comes back, so a
// surplus glyph starts without delay instead of failing.
template <class T> T takeFront(std::deque<T> &order) {
    if (order.empty())
        return T();
    T value = order.front();
    order.pop_front();
    return value;
}

// A start delay in ms; a negative one starts at once.
uint32_t delayOf(double ms) {
    // The negated comparison also sends NaN, zero and negatives to 0; anything at or above the
    // uint32 maximum is clamped before the cast. For example, delay 30 times turn 5 gives 150 ms.
    if (!(ms > 0.0))
        return 0;
    return ms >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// A parameter outside the listed cases reads rotation, which after makeTextTween's range check can
// only be PARAM_ROTATION.
float propertyOf(IDisplayObject &target, int param) {
    switch (param) {
    case CTextLayer::CTweenInfo::PARAM_X:
        return target.getX();
    case CTextLayer::CTweenInfo::PARAM_Y:
        return target.getY();
    case CTextLayer::CTweenInfo::PARAM_ALPHA:
        return target.getAlpha();
    case CTextLayer::CTweenInfo::PARAM_SCALE_X:
        return target.getScaleX();
    case CTextLayer::CTweenInfo::PARAM_SCALE_Y:
        return target.getScaleY();
    default:
        return target.getRotation();
    }
}

void setPropertyOf(IDisplayObject &target, int param, float value) {
    switch (param) {
    case CTextLayer::CTweenInfo::PARAM_X:
        target.setX(value);
        break;
    case CTextLayer::CTweenInfo::PARAM_Y:
        target.setY(value);
        break;
    case CTextLayer::CTweenInfo::PARAM_ALPHA:
        target.setAlpha(value);
        break;
    case CTextLayer::CTweenInfo::PARAM_SCALE_X:
        target.setScaleX(value);
        break;
    case CTextLayer::CTweenInfo::PARAM_SCALE_Y:
        target.setScaleY(value);
        break;
    default:
        target.setRotation(value);
        break;
    }
}

} // namespace

// An in tween (out false) first moves the target by diff and then animates it back to its current
// value; an out tween animates from the current value to value plus diff. With alpha 1 and diff
// -1, an in tween rises from 0 to 1 and an out tween falls from 1 to 0. The result is 0, meaning
// no tween, for a null target or an unknown param.
int CTextLayer::makeTextTween(IDisplayObject *target, int param, float diff, int ease, int time,
                              uint32_t delay, int yoyo, bool out) {
    if (!target || param < CTweenInfo::PARAM_X || param > CTweenInfo::PARAM_ROTATION)
        return 0;
    const float value = propertyOf(*target, param);
    if (!out)
        setPropertyOf(*target, param, value + diff);
    // The layer completes or stops every tween before the target goes.
    auto *tween = new TTween<float>([target, param](float v) { setPropertyOf(*target, param, v); },
                                    out ? value : value + diff, out ? value + diff : value,
                                    static_cast<uint32_t>(std::max(time, 0)), delay);
    // Callers keep this id for findTween and completeTween; easing and yoyo are set on the tween
    // only after it is registered.
    const int id = registerTween(tween);
    tween->easing = ease;
    tween->yoyoCount = yoyo;
    return id;
}

void CTextLayer::collectCharsFrom(int start, std::deque<int> &charOrder, std::deque<float> &rubyOrder,
                                  std::deque<int> &blockOrder) {
    charOrder.clear();
    rubyOrder.clear();
    blockOrder.clear();
    int position = 0;
    for (auto &line : lines) {
        for (auto &block : line->blocks) {
            // The comparison is unsigned, so a negative reveal index counts as later than any
            // start and its block is tweened.
            if (static_cast<uint32_t>(block->getRevealIndex()) < static_cast<uint32_t>(start))
                continue;
            // position counts only glyphs of blocks at or past start, so the first new glyph gets
            // turn 0.
            const int first = position;
            for (size_t i = 0; i < block->chars.size(); ++i)
                charOrder.push_back(position++);
            if (!block->rubyChars.empty()) {
                // Ruby glyphs spread over the time of their base text.
                const float step =
                    static_cast<float>(block->chars.size()) / static_cast<float>(block->rubyChars.size());
                // With 2 base glyphs and 4 ruby glyphs the step is 0.5, so the ruby turns are
                // first, first+0.5, first+1 and first+1.5.
                float v = static_cast<float>(first);
                for (size_t i = 0; i < block->rubyChars.size(); ++i) {
                    rubyOrder.push_back(v);
                    v += step;
                }
            }
        }
    }
    // Block turns count the glyphs of every block on the page, whatever start is, and each block
    // takes the position of its own first glyph.
    position = 0;
    for (auto &line : lines) {
        for (auto &block : line->blocks) {
            blockOrder.push_back(position);
            position += static_cast<int>(block->chars.size());
        }
    }
}

// Each info consumes its own copy of the orders, because takeFront pops from them. All infos of
// one call share the same shuffle, so for example a glyph's alpha and y tweens start together.
void CTextLayer::makeTweens(const std::vector<CTweenInfo> &infos, int start, std::unordered_set<int> &ids) {
    std::deque<int> charOrder;
    std::deque<float> rubyOrder;
    std::deque<int> blockOrder;
    collectCharsFrom(start, charOrder, rubyOrder, blockOrder);
    // One shuffle per call, shared by all its tweens.
    const std::deque<int> shuffledChars = shuffled(charOrder);
    const std::deque<float> shuffledRuby = shuffled(rubyOrder);
    const std::deque<int> shuffledBlocks = shuffled(blockOrder);
    for (const CTweenInfo &info : infos) {
        std::deque<int> order = info.entire ? (info.randomDelay ? shuffledBlocks : blockOrder)
                                            : (info.randomDelay ? shuffledChars : charOrder);
        std::deque<float> ruby = info.randomDelay ? shuffledRuby : rubyOrder;
        // Lines and blocks are walked in the same order as collectCharsFrom, so the front of each
        // deque belongs to the glyph being tweened.
        for (auto &line : lines)
            line->tweenCharsFrom(start, info, order, ruby, ids);
    }
}

void CTextLayer::COneLine::tweenCharsFrom(int start, const CTweenInfo &info, std::deque<int> &order,
                                          std::deque<float> &rubyOrder, std::unordered_set<int> &ids) {
    for (auto &block : blocks)
        if (static_cast<uint32_t>(block->getRevealIndex()) >= static_cast<uint32_t>(start))
            block->tweenChars(info, order, rubyOrder, ids);
}

void CTextLayer::COneBlock::tweenChars(const CTweenInfo &info, std::deque<int> &order,
                                       std::deque<float> &rubyOrder, std::unordered_set<int> &ids) {
    const auto tween = [&](IDisplayObject *target, uint32_t delay) {
        return makeTextTween(target, info.param, info.diff, info.ease, info.time, delay, info.yoyo, info.out);
    };
    if (info.entire) {
        // A whole-block tween targets the block itself and consumes a single turn.
        const int id = tween(this, delayOf(static_cast<double>(info.delay) * takeFront(order)));
        if (id != 0) {
            ids.insert(id);
            addTween(id);
        }
        return;
    }
    for (auto &c : chars) {
        // A glyph without pixels still takes its turn in the timing.
        const int turn = takeFront(order);
        if (!c->glyphLayer)
            continue;
        const int id = tween(c.get(), delayOf(static_cast<double>(info.delay) * turn));
        if (id != 0) {
            ids.insert(id);
            c->addTween(id);
        }
    }
    for (auto &c : rubyChars) {
        // Ruby turns are fractional, so a ruby glyph's delay can fall between the delays of its
        // base glyphs.
        const float turn = takeFront(rubyOrder);
        if (!c->glyphLayer)
            continue;
        const int id = tween(c.get(), delayOf(static_cast<float>(info.delay) * turn));
        if (id != 0) {
            ids.insert(id);
            c->addTween(id);
        }
    }
}

void CTextLayer::startTextTween(const std::vector<CTweenInfo> &infos, bool continued) {
    // The tweens start from the laid-out values.
    if (!layoutValid)
        arrangeLines();
    // A fresh reveal covers the page from character 0. Afterwards tweenStart becomes charCount, so
    // the next continued call only tweens blocks whose reveal index is at or past it.
    if (!continued)
        tweenStart = 0;
    makeTweens(infos, tweenStart, showTweenIds);
    tweenStart = charCount;
}

void CTextLayer::stopTextTweens() {
    // Every reveal tween is handed to completeTween before the ids are dropped, so none is left
    // untracked.
    for (int id : showTweenIds)
        completeTween(id);
    showTweenIds.clear();
}

void CTextLayer::resetTextTweens() {
    stopTextTweens();
    // Clearing layoutValid makes the next startTextTween run arrangeLines again before new tweens
    // read their start values.
    layoutValid = false;
}

bool CTextLayer::isTextTweenDone() {
    // Done once no id is still found in the registry; an empty set counts as done.
    return std::none_of(showTweenIds.begin(), showTweenIds.end(),
                        [](int id) { return findTween(id) != nullptr; });
}

bool CTextLayer::isClearTweenDone() {
    return std::none_of(clearTweenIds.begin(), clearTweenIds.end(),
                        [](int id) { return findTween(id) != nullptr; });
}

void CTextLayer::clearWithTween(const std::vector<CTweenInfo> &infos) {
    // When the page is already fresh, the running tweens and the open indent block stay as they
    // are.
    if (charCount == 0 && currentLine == 0)
        return; // nothing was added since the last clear
    stopTextTweens();
    // An earlier fade-out still running ends now.
    for (int id : clearTweenIds)
        completeTween(id);
    clearTweenIds.clear();
    // The old clearing lines are released only after their tweens have been completed just above.
    clearingLines.clear();
    if (infos.empty()) {
        lines.clear();
    } else {
        if (!layoutValid)
            arrangeLines();
        // Start 0 makes the fade-out cover every block on the page.
        makeTweens(infos, 0, clearTweenIds);
        // The lines are moved into clearingLines so the glyph objects the tweens point at outlive
        // the page while they fade.
        for (auto &line : lines)
            clearingLines.push_back(std::move(line));
        lines.clear();
    }
    layoutValid = false;
    charCount = 0;
    tweenStart = 0;
    currentLine = 0;
    currentLineTop = 0.0f;
    lines.push_back(createLine());
    // Open indents survive the page.
    if (!indentPositions.empty())
        lines.back()->addBlock(makeIndentBlock(indentPositions.back()));
}

// An empty info list drops the old lines at once instead of fading them.
void CTextLayer::clear() {
    clearWithTween({});
}

} // namespace veltane
