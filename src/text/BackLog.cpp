// The back log: recording pages, replaying them into text layers, the two displays, and the
// saved form with the list encodings it shares with the save data.
#include "text/BackLog.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstring>
#include <limits>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include "display/BlitRegion.h"
#include "text/LinkableTextLayer.h"

namespace veltane {

namespace bg = boost::geometry;

namespace {

using GeoPoint = bg::model::d2::point_xy<float>;
using GeoBox = bg::model::box<GeoPoint>;
using GeoPolygon = bg::model::polygon<GeoPoint>;

// A page holds at most this many pages before a new one is added (so 101 in all).
constexpr size_t kMaxPagesBeforeAdd = 100;

// Points are appended in the order given. bg::correct then sets the ring's orientation and closes
// it, repeating the first point at the end, so that envelope and intersects accept the polygon;
// three points become a ring of four.
GeoPolygon toPolygon(const std::vector<TPoint<float>> &points) {
    GeoPolygon polygon;
    for (const TPoint<float> &p : points)
        bg::append(polygon.outer(), GeoPoint(p.x, p.y));
    bg::correct(polygon);
    return polygon;
}

// Assumes min is not above max on either axis, which sanitize ensures for boxes read from a stream
// or built by addPage.
GeoBox toBox(const CBackLog::CBox &box) {
    return GeoBox(GeoPoint(box.minX, box.minY), GeoPoint(box.maxX, box.maxY));
}

// Carries a float through the serializer's 32-bit integer fields by its bit pattern, not its
// value; for example, 1.0f travels as 0x3F800000.
uint32_t floatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The float's current bits are passed in as the starting value, so if readUInt32 leaves bits as
// they are, value comes back unchanged.
void readFloat(CSerializer &serializer, float &value, uint32_t key) {
    uint32_t bits = floatBits(value);
    serializer.readUInt32(bits, key);
    std::memcpy(&value, &bits, sizeof value);
}

// A box read from outside: coordinates that are no numbers become 0, and the maximum corner
// never lies before the minimum one.
void sanitize(CBackLog::CBox &box) {
    // NaN and infinite coordinates become 0 before the corners are compared, because std::max with
    // NaN would not give a usable bound.
    for (float *v : {&box.minX, &box.minY, &box.maxX, &box.maxY})
        if (!std::isfinite(*v))
            *v = 0;
    // A box read as minX 10, maxX 4 becomes 10 to 10: an empty width rather than an inverted one.
    box.maxX = std::max(box.maxX, box.minX);
    box.maxY = std::max(box.maxY, box.minY);
}

// An attribute that is not present counts as off; any value other than "0" counts as on.
bool isSwitchOn(const CScriptBlock &block, const char *name) {
    auto found = block.attributes.find(name);
    return found != block.attributes.end() && found->second != "0";
}

// Writes the element count and opens the elements' nested objects around each write.
template <class List, class WriteContent>
void writeList(CSerializer &serializer, const List &list, WriteContent writeContent) {
    // The count is written with key 0. In the untagged form the elements follow one another with
    // no nesting; readList reads them back in the same shape.
    serializer.writeUInt32(static_cast<uint32_t>(list.size()), 0);
    for (const auto &element : list) {
        if (!serializer.isUntagged())
            serializer.beginObject(0, true);
        writeContent(element);
        if (!serializer.isUntagged())
            serializer.endObject();
    }
}

// Reads a list's count; false (nothing to read) when fewer than 4 bytes are left or the count
// promises more than the stream can hold: every element takes at least 4 bytes, and in the
// indexed form each nested element has a key table of its own.
bool readCount(CSerializer &serializer, uint32_t &count, bool nestedElements) {
    // Fewer than 4 bytes cannot even hold the count, so the list stays empty instead of being read
    // past the end.
    if (serializer.remainingBytes() < 4)
        return false;
    count = 0;
    serializer.readUInt32(count, 0);
    // With 40 bytes left after the count, a count of 11 is refused (11 > 40 / 4), because each
    // element needs at least 4 bytes.
    if (count > serializer.remainingBytes() / 4)
        return false;
    // In the indexed form (mode 0), a nested element cannot exist without a key table, so a count
    // above the pending tables is refused.
    if (nestedElements && !serializer.isUntagged() && serializer.getMode() == 0 &&
        count > serializer.pendingObjectTables())
        return false;
    // The loop uses the number takeElements returns, not the raw count that was read.
    count = serializer.takeElements(count);
    return true;
}

template <class List, class ReadContent>
void readList(CSerializer &serializer, List &list, ReadContent readContent) {
    // The list is cleared before the count is checked, so a refused count leaves it empty rather
    // than holding old entries.
    list.clear();
    uint32_t count = 0;
    if (!readCount(serializer, count, true))
        return;
    for (uint32_t i = 0; i < count; ++i) {
        // Each element starts value-initialised, so fields its reader skips keep their defaults.
        typename List::value_type element{};
        if (!serializer.isUntagged())
            serializer.seekField(0, true);
        readContent(element);
        if (!serializer.isUntagged())
            serializer.leaveObject();
        list.push_back(std::move(element));
    }
}

} // namespace

// ---- list encodings ----

void writeTweenInfoTable(CSerializer &serializer, const std::vector<CTextLayer::CTweenInfo> &list,
                         uint32_t key) {
    // With key 0 the table is written inline; a nonzero key puts it inside an object under that
    // key, which readTweenInfoTable finds with seekField.
    if (key != 0 && !serializer.isUntagged())
        serializer.beginObject(key, false);
    writeList(serializer, list,
              [&](const CTextLayer::CTweenInfo &info) { writeWithExtensions(serializer, std::any(&info)); });
}

void readTweenInfoTable(CSerializer &serializer, std::vector<CTextLayer::CTweenInfo> &list, uint32_t key) {
    // seekField answering true means the keyed field is not there; the list then keeps whatever it
    // held before.
    if (key != 0 && !serializer.isUntagged() && serializer.seekField(key, false))
        return;
    readList(serializer, list, [&](CTextLayer::CTweenInfo &info) {
        // A fresh description makes no tween until its fields are read.
        info = CTextLayer::CTweenInfo();
        info.param = 6;
        info.ease = 31;
        // The std::any holds a pointer, so readWithExtensions fills info itself rather than a
        // copy.
        std::any value(&info);
        readWithExtensions(serializer, value);
    });
}

void writeFontPropertyDeque(CSerializer &serializer, const std::deque<CFontProperty> &list) {
    writeList(serializer, list, [&](const CFontProperty &font) {
        // serialize runs on a copy because the list element is only available as const.
        CFontProperty copy(font);
        copy.serialize(serializer);
    });
}

void readFontPropertyDeque(CSerializer &serializer, std::deque<CFontProperty> &list) {
    // Each font is read in place into a value-initialised element inside its own nested object.
    readList(serializer, list, [&](CFontProperty &font) { font.deserialize(serializer); });
}

void writeScriptBlockVector(CSerializer &serializer, const std::vector<CScriptBlock> &list) {
    writeList(serializer, list, [&](const CScriptBlock &block) {
        CScriptBlock copy(block);
        copy.serialize(serializer);
    });
}

// The mirror of writeScriptBlockVector: the same count check and one nested object per block.
void readScriptBlockVector(CSerializer &serializer, std::vector<CScriptBlock> &list) {
    readList(serializer, list, [&](CScriptBlock &block) { block.deserialize(serializer); });
}

void readBackLogPages(CSerializer &serializer, std::deque<CBackLog::CPage> &pages) {
    // Each page's deserialize also runs sanitize, so every box read here can go straight to toBox.
    readList(serializer, pages, [&](CBackLog::CPage &page) { page.deserialize(serializer); });
}

void readFontPropertyList(CSerializer &serializer, std::deque<std::deque<CFontProperty>> &stacks) {
    stacks.clear();
    uint32_t count = 0;
    // A stack is a count and its fonts, not a nested object of its own.
    if (!readCount(serializer, count, false))
        return;
    for (uint32_t i = 0; i < count; ++i) {
        std::deque<CFontProperty> stack;
        // A stack whose own count is refused ends up empty, but it is still added, so the count of
        // stacks stays as read.
        readFontPropertyDeque(serializer, stack);
        stacks.push_back(std::move(stack));
    }
}

namespace {

// Same shape as readFontPropertyList: an outer count, then one block list per entry, each with its
// own count and nested blocks.
void readBlockLists(CSerializer &serializer, std::deque<std::vector<CScriptBlock>> &lists) {
    lists.clear();
    uint32_t count = 0;
    if (!readCount(serializer, count, false))
        return;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<CScriptBlock> list;
        readScriptBlockVector(serializer, list);
        lists.push_back(std::move(list));
    }
}

} // namespace

// ---- pages ----

void CBackLog::CPage::serialize(CSerializer &serializer) {
    // minX is read back from where the page's data begins.
    serializer.writeUInt32(floatBits(box.minX), 0);
    // Keys 1 to 3 follow minX in the same order deserialize reads them.
    serializer.writeUInt32(floatBits(box.minY), 1);
    serializer.writeUInt32(floatBits(box.maxX), 2);
    serializer.writeUInt32(floatBits(box.maxY), 3);
    serializer.writeString(annotation, 4);
}

// Bits are read back into the floats in place. sanitize runs after all four, because the max
// corners are compared with the min corners.
void CBackLog::CPage::deserialize(CSerializer &serializer) {
    readFloat(serializer, box.minX, 0);
    readFloat(serializer, box.minY, 1);
    readFloat(serializer, box.maxX, 2);
    readFloat(serializer, box.maxY, 3);
    serializer.readString(annotation, 4);
    sanitize(box);
}

// ---- the back log ----

CBackLog::CBackLog(CVeltane *owner, const std::shared_ptr<CLinkableTextLayer> &messageLayer, CHost host)
    : CLayer(nullptr), owner(owner), host(std::move(host)) {
    // Page layers are later cloned from this template, not from the live message layer, so changes
    // to the message layer after construction do not reach replayed pages.
    if (messageLayer)
        pageTemplate = std::dynamic_pointer_cast<CLinkableTextLayer>(messageLayer->clone(true));
}

CBackLog::~CBackLog() {
    // The bound message layer outlives the back log: its voice links must not call back here.
    if (boundLayer)
        boundLayer->clear();
}

// Returns a reference to the stored list itself, so the caller edits the back log's own tweens: up
// or down picks the direction, out or in picks leaving or arriving.
CBackLog::TweenList &CBackLog::selectSceTween(bool up, bool out) {
    if (up)
        return out ? upOutTweens : upInTweens;
    return out ? downOutTweens : downInTweens;
}

void CBackLog::addPage(const std::shared_ptr<CLinkableTextLayer> &messageLayer,
                       const FontStack &pageStartFonts, const BlockList &pageBlocks, bool includeFont,
                       const std::string &annotation) {
    // A page with no print block has no text to show, so nothing is recorded.
    if (std::none_of(pageBlocks.begin(), pageBlocks.end(),
                     [](const CScriptBlock &b) { return b.name == "print"; }))
        return;
    // At 101 pages the oldest is dropped from all three lists together, keeping one index per page
    // across them; adding the new page brings the count back to 101.
    if (pages.size() > kMaxPagesBeforeAdd) {
        pages.pop_front();
        fontStacks.pop_front();
        blockLists.pop_front();
        // The page shown in a message layer keeps its place among the rest.
        if (boundLayer && displayedMin > 0)
            --displayedMin;
    }

    // The bounds of the text as it stood on the message layer, from (0, 0). A layer without
    // glyphs gives an empty box at the origin.
    CPage page;
    // The bounds are gathered with an identity matrix, so the layer's own position plays no part.
    PolygonList polygons;
    if (messageLayer)
        messageLayer->addBoundingPolygon(polygons, CMatrix2D(), true);
    bool any = false;
    GeoBox envelope;
    for (const Polygon &polygon : polygons) {
        if (polygon.empty())
            continue;
        GeoBox one;
        bg::envelope(toPolygon(polygon), one);
        // The first non-empty polygon seeds the envelope, because a default-constructed GeoBox is
        // not a valid starting point for expand.
        if (!any)
            envelope = one;
        else
            bg::expand(envelope, one);
        any = true;
    }
    if (any) {
        // Moves the box to start at (0, 0): an envelope from (12, 30) to (212, 90) becomes a page
        // box 200 wide and 60 high.
        const float minX = envelope.min_corner().x(), minY = envelope.min_corner().y();
        page.box.maxX = envelope.max_corner().x() - minX;
        page.box.maxY = envelope.max_corner().y() - minY;
        sanitize(page.box);
    }
    page.annotation = annotation;
    pages.push_back(std::move(page));
    // The stack stays empty unless includeFont fills it below, so replay then keeps the template's
    // font.
    fontStacks.emplace_back();

    BlockList recorded;
    if (includeFont) {
        recorded = pageBlocks;
        // Fonts closed in the page that were opened before it must be at hand when it is
        // replayed: the font in force at its start and one more per such /font.
        size_t open = 0, unmatched = 0;
        // For the tags /font font /font /font, the first and last /font find nothing open, so
        // unmatched is 2 and up to 3 fonts are kept.
        for (const CScriptBlock &block : pageBlocks) {
            if (block.name == "font")
                ++open;
            else if (block.name == "/font") {
                if (open > 0)
                    --open;
                else
                    ++unmatched;
            }
        }
        const size_t take = std::min(pageStartFonts.size(), unmatched + 1);
        // The innermost fonts are taken, the last `take` entries of the stack in force when the
        // page began, with their order kept.
        fontStacks.back().assign(pageStartFonts.end() - static_cast<std::ptrdiff_t>(take),
                                 pageStartFonts.end());
    } else {
        // Without fonts the font tags are dropped too, so replay cannot open or close fonts it was
        // never given.
        for (const CScriptBlock &block : pageBlocks)
            if (block.name != "fontinit" && block.name != "font" && block.name != "/font")
                recorded.push_back(block);
    }
    // Each print block carries the annotation, so it travels with the text into the saved block
    // list.
    if (!annotation.empty())
        for (CScriptBlock &block : recorded)
            if (block.name == "print")
                block.attributes["annotation"] = annotation;
    blockLists.push_back(std::move(recorded));
    // Only the newest list is filtered; whether every block was kept is not used here.
    keepEntries(blockLists.back());
    // The next onUpdate then lays out all pages again, the new one included.
    restartLayout();
}

void CBackLog::clear() {
    // Nothing is cleared while a page is shown: in layer mode, or while bound to a message layer.
    if (displayedMin != -1)
        return;
    pages.clear();
    fontStacks.clear();
    blockLists.clear();
}

void CBackLog::restartLayout() {
    // Does nothing in message-layer mode or when nothing is laid out. Otherwise it drops every
    // page layer and sets displayedMin and displayedMax to -1, which makes onUpdate call layOut
    // again.
    if (boundLayer || displayedMin < 0)
        return;
    for (CPage &page : pages) {
        page.layer.reset();
        page.placed = false;
    }
    displayedMin = displayedMax = -1;
    scrollMax = 0;
}

// ---- replay ----

void CBackLog::replayPage(const FontStack &fonts, const BlockList &blocks, bool layerMode,
                          const std::shared_ptr<CLinkableTextLayer> &layer) {
    if (!layer)
        return;
    // A working copy: font and voice tags push onto it and pop from it without changing the
    // recorded stack.
    FontStack stack = fonts;
    if (layerMode)
        for (CFontProperty &font : stack)
            font.top = 0;
    // The innermost recorded font is the one in force where the page begins.
    if (!stack.empty())
        layer->setProperty(stack.back());
    // The page starts at the top of its own layer, with or without fonts of its own.
    if (layerMode)
        layer->getProperty().top = 0;

    // Print data between ruby and /ruby is collected as the base and added as one word with its
    // reading, not as plain text.
    bool rubyOpen = false;
    std::string rubyBase, rubyText;
    const auto attribute = [](const CScriptBlock &block, const char *name) {
        auto found = block.attributes.find(name);
        return found == block.attributes.end() ? std::string() : found->second;
    };
    // A new font starts from the layer's current property and overlays the block's attributes.
    // With exclude_backlog set to anything but "0", it is pushed but not applied, so the matching
    // /font still pops the right entry.
    const auto pushFont = [&](const CScriptBlock &block, bool fromFontTag) {
        CFontProperty font;
        static_cast<CTextLayer::CProperty &>(font) = layer->getProperty();
        font.applyAttributes(block.attributes);
        bool apply = true;
        if (fromFontTag) {
            if (layerMode)
                font.top = 0;
            const std::string exclude = attribute(block, "exclude_backlog");
            apply = exclude.empty() || exclude == "0";
        }
        if (apply)
            layer->setProperty(font);
        stack.push_back(std::move(font));
    };
    // The bottom entry is never popped, so an unmatched /font leaves the starting font in force.
    const auto popFont = [&] {
        if (stack.size() > 1) {
            stack.pop_back();
            layer->setProperty(stack.back());
        }
    };
    for (const CScriptBlock &block : blocks) {
        const std::string &name = block.name;
        if (name == "print") {
            if (rubyOpen)
                rubyBase += attribute(block, "data");
            else
                layer->addTextSimple(attribute(block, "data").c_str());
        } else if (name == "rt") {
            layer->newLine(isSwitchOn(block, "omitblankline"));
        } else if (name == "font") {
            pushFont(block, true);
        } else if (name == "/font") {
            popFont();
        } else if (name == "ruby") {
            // A ruby inside an open ruby is ignored; the first one's reading stays.
            if (!rubyOpen) {
                rubyOpen = true;
                rubyBase.clear();
                rubyText = attribute(block, "text");
            }
        } else if (name == "/ruby") {
            if (rubyOpen) {
                rubyOpen = false;
                layer->addWord(rubyBase.c_str(), rubyText.c_str());
            }
        } else if (name == "voice") {
            // The link's callback copies the block and keeps a raw pointer to the layer. The
            // destructor clears the bound layer so these links do not call into a back log that
            // has been destroyed.
            pushFont(block, false);
            CLinkableTextLayer *target = layer.get();
            layer->beginLink([this, block, target] { onVoiceLinkClick(block, target); }, nullptr, nullptr);
        } else if (name == "/voice") {
            layer->endLink();
            popFont();
        }
    }
    // Runs after the whole page is built, so the layer's text tweens cover all of its text.
    layer->resetTextTweens();
}

void CBackLog::onVoiceLinkClick(const CScriptBlock &voiceBlock, CLinkableTextLayer *layer) {
    // playVoice is optional in the host; without it a click only changes the links.
    if (host.playVoice)
        host.playVoice(voiceBlock);
    // A clicked link turns off every link of its layer; the voices stay playable.
    if (layer)
        layer->enableLinks();
}

// ---- layer mode ----

void CBackLog::makePageLayer(size_t i) {
    CPage &page = pages[i];
    // The old layer goes first, so if the template is missing or the clone fails, the page has no
    // layer at all.
    page.layer.reset();
    if (!pageTemplate)
        return;
    auto layer = std::dynamic_pointer_cast<CLinkableTextLayer>(pageTemplate->clone(true));
    if (!layer)
        return;
    replayPage(fontStacks[i], blockLists[i], true, layer);
    // The page sits at the offset layOut gave it inside the back log's own coordinates.
    layer->setY(page.offset);
    page.layer = std::move(layer);
}

bool CBackLog::isPageVisible(size_t i, const std::vector<TPoint<float>> &view) const {
    const CPage &page = pages[i];
    // A page that no layout has placed is never looked at.
    if (!page.placed)
        return false;
    // Both shapes are in the back log's own coordinates: the page box moved by its offset, and the
    // screen mapped back through the inverse world matrix.
    return bg::intersects(toBox(page.placedBox), toPolygon(view));
}

// Stacks the pages from top to bottom. With marginTop 10, marginMiddle 5 and heights 40 and 60,
// the offsets are 10 and 55, and top ends at 120.
void CBackLog::layOut(std::vector<TPoint<float>> &view) {
    float top = marginTop;
    // Only the newest page gets a layer now; onUpdate grows the shown range from it.
    displayedMin = displayedMax = static_cast<int32_t>(pages.size()) - 1;
    for (CPage &page : pages) {
        page.offset = top;
        page.placedBox = page.box;
        page.placedBox.minY += top;
        page.placedBox.maxY += top;
        page.placed = true;
        top += page.box.height() + marginMiddle;
    }
    const float total = top + marginBottom;
    makePageLayer(pages.size() - 1);

    GeoBox viewBox;
    bg::envelope(toPolygon(view), viewBox);
    // The view's height plus 1, minus the content height. A view from 0 to 599 with a total of 800
    // gives -200; a value of 0 or more means everything fits.
    scrollMax = (viewBox.max_corner().y() - viewBox.min_corner().y() + 1) - total;
    // The newest page goes to the bottom of the screen; the view then sees the pages from
    // where the move put them.
    const float before = y;
    setY(scrollMax);
    const float shift = before - y;
    // The view polygon is moved by however far setY actually moved the layer, so later visibility
    // tests see the screen as it now stands.
    for (TPoint<float> &point : view)
        point.y += shift;
}

// In message-layer mode the bound layer shows the page, so nothing is laid out or updated here.
void CBackLog::onUpdate(CMatrix2D &world, float alphaLevel, int) {
    if (boundLayer)
        return;
    if (displayedMin == -1 && displayedMax == -1) {
        if (pages.empty())
            return;
    }
    TRect<float> screen = host.screenRect ? host.screenRect() : TRect<float>();
    // The screen rectangle mapped into the back log's coordinates through the inverse world
    // matrix; visibility is tested against this polygon.
    std::vector<TPoint<float>> view = transformRectToPolygon(CMatrix2D(world, CMatrix2D::Inverse{}), screen);
    if (displayedMin == -1 && displayedMax == -1)
        layOut(view);
    // After layOut, a range that is still unusable (for example, no layer could be made) shows
    // nothing.
    if (displayedMin < 0 || displayedMax < displayedMin || static_cast<size_t>(displayedMax) >= pages.size())
        return;

    // Trims from the oldest shown page, releasing layers that are no longer on screen, but always
    // keeps at least one index.
    int32_t i = displayedMin;
    while (i < displayedMax && !isPageVisible(static_cast<size_t>(i), view)) {
        pages[static_cast<size_t>(i)].layer.reset();
        ++i;
    }
    displayedMin = i;
    i = displayedMax;
    while (i > displayedMin && !isPageVisible(static_cast<size_t>(i), view)) {
        pages[static_cast<size_t>(i)].layer.reset();
        --i;
    }
    displayedMax = i;
    // Scrolled so far that nothing shown is on screen: the first page that is takes over.
    if (displayedMin == displayedMax && !isPageVisible(static_cast<size_t>(displayedMin), view)) {
        for (size_t j = 0; j < pages.size(); ++j) {
            if (!isPageVisible(j, view))
                continue;
            pages[static_cast<size_t>(displayedMin)].layer.reset();
            displayedMin = displayedMax = static_cast<int32_t>(j);
            makePageLayer(j);
            break;
        }
    }
    // Grows the range upward, making layers for earlier pages while they are on screen; the loop
    // below does the same for later pages.
    for (i = displayedMin - 1; i >= 0 && isPageVisible(static_cast<size_t>(i), view); --i) {
        displayedMin = i;
        makePageLayer(static_cast<size_t>(i));
    }
    for (i = displayedMax + 1;
         i < static_cast<int32_t>(pages.size()) && isPageVisible(static_cast<size_t>(i), view); ++i) {
        displayedMax = i;
        makePageLayer(static_cast<size_t>(i));
    }
    // Only pages in the shown range are updated, and each must still have a layer.
    for (i = displayedMin; i <= displayedMax; ++i)
        if (const auto &layer = pages[static_cast<size_t>(i)].layer)
            layer->update(world, alphaLevel);
}

void CBackLog::onRender(CMatrix2D &world, float alphaLevel, int) {
    if (displayedMin < 0 || displayedMax < displayedMin || static_cast<size_t>(displayedMax) >= pages.size())
        return;
    for (int32_t i = displayedMin; i <= displayedMax; ++i)
        if (const auto &layer = pages[static_cast<size_t>(i)].layer)
            layer->render(world, alphaLevel);
}

// A change in any page layer counts as a change of the back log, so power-saving checks see
// scrolled-in text.
int CBackLog::getDirtyFlags() {
    int flags = CLayer::getDirtyFlags();
    for (const CPage &page : pages)
        if (page.layer)
            flags |= page.layer->getDirtyFlags();
    return flags;
}

void CBackLog::clearDirtyFlags() {
    CLayer::clearDirtyFlags();
    for (const CPage &page : pages)
        if (page.layer)
            page.layer->clearDirtyFlags();
}

// Clamps the scroll: moving up stops at scrollMax, moving down stops at 0. With scrollMax -200,
// setY(-500) from 0 gives -200, and setY(50) gives 0.
void CBackLog::setY(float value) {
    // Pages that fit the screen stay where they are.
    if (!(scrollMax < 0))
        return;
    const float next = value < y ? std::max(value, scrollMax) : std::min(value, 0.0f);
    if (next != y) {
        y = next;
        markDirty(DIRTY_MATRIX);
    }
}

// Also drops the bound layer without a tween, so message-layer mode ends at once.
void CBackLog::resetView() {
    for (CPage &page : pages)
        page.layer.reset();
    displayedMin = displayedMax = -1;
    scrollMax = 0;
    if (y != 0) {
        y = 0;
        markDirty(DIRTY_MATRIX);
    }
    boundLayer.reset();
}

void CBackLog::releasePageLayers() {
    // In message-layer mode the shown page leaves with the up-out tweens before the binding ends.
    if (boundLayer) {
        boundLayer->clearWithTween(upOutTweens);
        boundLayer.reset();
        displayedMin = -1;
        return;
    }
    if (displayedMin >= 0)
        for (int32_t i = displayedMin; i <= displayedMax && static_cast<size_t>(i) < pages.size(); ++i)
            pages[static_cast<size_t>(i)].layer.reset();
    displayedMax = -1;
    scrollMax = 0;
    displayedMin = -1;
}

// ---- message-layer mode ----

void CBackLog::bindMessageLayer(std::shared_ptr<CLinkableTextLayer> layer) {
    // With no pages there is nothing to show, so the layer is not bound and the back log stays in
    // layer mode.
    if (!layer || pages.empty())
        return;
    boundLayer = std::move(layer);
    // In message-layer mode displayedMin is the index of the page shown on the bound layer; it
    // starts at the newest.
    displayedMin = static_cast<int32_t>(blockLists.size()) - 1;
    replayPage(fontStacks[static_cast<size_t>(displayedMin)], blockLists[static_cast<size_t>(displayedMin)],
               false, boundLayer);
    boundLayer->startTextTween(downInTweens, true);
}

// Returns true when there is no bound layer, or when a newer page is asked for while the newest is
// already shown; every other case returns false.
bool CBackLog::stepBoundPage(bool older, bool newer) {
    if (!boundLayer)
        return true;
    if (older) {
        if (displayedMin <= 0)
            return false;
        // The current page leaves with the down-out tweens before the older page is replayed onto
        // the same layer.
        boundLayer->clearWithTween(downOutTweens);
        --displayedMin;
        replayPage(fontStacks[static_cast<size_t>(displayedMin)],
                   blockLists[static_cast<size_t>(displayedMin)], false, boundLayer);
        boundLayer->startTextTween(downInTweens, true);
        return false;
    }
    if (newer) {
        if (displayedMin >= static_cast<int32_t>(pages.size()) - 1)
            return true;
        boundLayer->clearWithTween(upOutTweens);
        ++displayedMin;
        replayPage(fontStacks[static_cast<size_t>(displayedMin)],
                   blockLists[static_cast<size_t>(displayedMin)], false, boundLayer);
        boundLayer->startTextTween(upInTweens, true);
        return false;
    }
    return false;
}

// ---- saved form ----

bool CBackLog::keepEntries(BlockList &blocks) {
    // Moves the entries trust::keepBlock refuses to the end of the list and erases them; the order
    // of the kept entries does not change.
    const auto refused = std::remove_if(blocks.begin(), blocks.end(), [this](CScriptBlock &block) {
        return !trust::keepBlock(host.markedSpending, trust::ObjectKind::BackLogEntry, block);
    });
    const bool all = refused == blocks.end();
    blocks.erase(refused, blocks.end());
    return all;
}

bool CBackLog::keepEntries() {
    bool all = true;
    for (BlockList &blocks : blockLists)
        all = keepEntries(blocks) && all;
    return all;
}

void CBackLog::serialize(CSerializer &serializer) {
    // Each of the three lists writes its count under its own key (7, 1 and 2) and then its
    // elements; the tween tables follow under keys 3 to 6.
    serializer.writeUInt32(static_cast<uint32_t>(pages.size()), 7);
    for (CPage &page : pages)
        serializer.writeObject(page, 0);
    serializer.writeUInt32(static_cast<uint32_t>(fontStacks.size()), 1);
    for (const FontStack &stack : fontStacks)
        writeFontPropertyDeque(serializer, stack);
    serializer.writeUInt32(static_cast<uint32_t>(blockLists.size()), 2);
    for (const BlockList &list : blockLists)
        writeScriptBlockVector(serializer, list);
    writeTweenInfoTable(serializer, downInTweens, 3);
    writeTweenInfoTable(serializer, downOutTweens, 4);
    writeTweenInfoTable(serializer, upInTweens, 5);
    writeTweenInfoTable(serializer, upOutTweens, 6);
}

void CBackLog::deserialize(CSerializer &serializer) {
    // Layers of the current pages are released first, so none outlives the page it was made for.
    releasePageLayers();
    const bool tagged = !serializer.isUntagged();
    // In the tagged form, a field that is not found leaves that list as it was; the untagged form
    // reads all three in order.
    if (!tagged || !serializer.seekField(7, false))
        readBackLogPages(serializer, pages);
    if (!tagged || !serializer.seekField(1, false))
        readFontPropertyList(serializer, fontStacks);
    if (!tagged || !serializer.seekField(2, false))
        readBlockLists(serializer, blockLists);
    readTweenInfoTable(serializer, downInTweens, 3);
    readTweenInfoTable(serializer, downOutTweens, 4);
    readTweenInfoTable(serializer, upInTweens, 5);
    readTweenInfoTable(serializer, upOutTweens, 6);
    // One index names one page in all three lists: damaged data that left them of different
    // lengths keeps only the pages all three describe.
    const size_t shortest = std::min({pages.size(), fontStacks.size(), blockLists.size()});
    // For example, 5 pages, 5 font stacks and 4 block lists are all cut to 4.
    pages.resize(shortest);
    fontStacks.resize(shortest);
    blockLists.resize(shortest);
    // With no page placed and displayedMin at -1, the next onUpdate lays out the loaded pages from
    // scratch.
    for (CPage &page : pages) {
        page.layer.reset();
        page.placed = false;
        page.offset = 0;
    }
}

} // namespace veltane
