// The back log: the pages the message layers have shown, kept as the tags that drew them (and
// the fonts in force when each page began), so that a page is shown again by replaying its
// tags into a text layer. It is shown in two ways: as a layer in the stage that lays every
// page out one below the other and gives text layers only to the pages on screen (layer
// mode), or one page at a time in a message layer (message-layer mode). It is saved with the
// game.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/Layer.h"
#include "language/ScriptBlock.h"
#include "resource/Serializer.h"
#include "text/FontProperty.h"
#include "text/TextLayer.h"
#include "trust/KeptObject.h"

namespace veltane {

class CVeltane;
class CLinkableTextLayer;

class CBackLog : public CLayer, public ISerializable {
public:
    using FontStack = std::deque<CFontProperty>;
    using BlockList = std::vector<CScriptBlock>;
    using TweenList = std::vector<CTextLayer::CTweenInfo>;

    // A box as minimum and maximum corners.
    struct CBox {
        float minX = 0;
        float minY = 0;
        float maxX = 0;
        float maxY = 0;
        float height() const { return maxY - minY + 1; }
    };

    class CPage : public ISerializable {
    public:
        // The corners (minX first, positional, then keys 1 to 3) and the annotation (key 4).
        void serialize(CSerializer &serializer) override;
        void deserialize(CSerializer &serializer) override;

        // Bounds of the page's glyphs on the message layer, moved to start at (0, 0).
        CBox box;
        // box moved down by offset; valid only while placed is set (a layout placed the page).
        CBox placedBox;
        std::string annotation;
        // The page's text layer while layer mode shows it.
        std::shared_ptr<CLinkableTextLayer> layer;
        // Top of the page inside the back log.
        float offset = 0;
        bool placed = false;
    };

    // What the back log needs of the engine around it.
    struct CHost {
        // The game screen in the coordinates of the stage's passes (window pixels).
        std::function<TRect<float>()> screenRect;
        // Plays a recorded voice again, without recording it.
        std::function<void(const CScriptBlock &)> playVoice;
        // The foreign session's account: the marked blocks of the pages are back-log entries of
        // marked work, kept in it while they live (null: none are counted).
        std::shared_ptr<trust::CMarkedSpending> markedSpending;
    };

    // messageLayer is the layer every page of layer mode is styled after (a full copy is kept);
    // without one, layer mode shows no page.
    CBackLog(CVeltane *owner, const std::shared_ptr<CLinkableTextLayer> &messageLayer, CHost host);
    ~CBackLog() override;
    CBackLog(const CBackLog &) = delete;
    CBackLog &operator=(const CBackLog &) = delete;

    CVeltane *getOwner() const { return owner; }

    // Records a page from the message layer's text, the fonts in force when it began and the
    // tags that drew it. A page without printed text is not recorded; beyond 100 pages the
    // oldest goes. Without includeFont the font tags are left out and the page keeps no fonts.
    // A marked block of the page that the account refuses (trust::keepBlock) is left out.
    void addPage(const std::shared_ptr<CLinkableTextLayer> &messageLayer, const FontStack &pageStartFonts,
                 const BlockList &pageBlocks, bool includeFont, const std::string &annotation);
    // Forgets every page, unless a page is being shown.
    void clear();

    int32_t getPageCount() const { return static_cast<int32_t>(pages.size()); }
    int32_t getDisplayedPageMin() const { return displayedMin; }
    int32_t getDisplayedPageMax() const { return displayedMax; }
    float getScrollMax() const { return scrollMax; }
    // The page queries expect 0 <= page < getPageCount().
    const std::string &getPageAnnotation(int32_t page) const {
        return pages[static_cast<size_t>(page)].annotation;
    }
    float getPageOffset(int32_t page) const { return pages[static_cast<size_t>(page)].offset; }
    // Layer mode's spaces: above the first page, after each page and after the last one.
    void setMarginTop(float value) { marginTop = value; }
    void setMarginMiddle(float value) { marginMiddle = value; }
    void setMarginBottom(float value) { marginBottom = value; }
    const std::deque<CPage> &getPages() const { return pages; }
    std::deque<FontStack> &getFontStacks() { return fontStacks; }
    std::deque<BlockList> &getBlockLists() { return blockLists; }
    const std::shared_ptr<CLinkableTextLayer> &getBoundLayer() const { return boundLayer; }
    const std::shared_ptr<CLinkableTextLayer> &getPageTemplate() const { return pageTemplate; }
    // The tween list of a page step in message-layer mode: up steps to newer pages, out clears.
    TweenList &selectSceTween(bool up, bool out);

    // Layer mode: lays the pages out on the first pass after resetView, then keeps text layers
    // for the pages on screen only, and updates and draws them.
    void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
    void onRender(CMatrix2D &world, float alpha, int dirty) override;
    int getDirtyFlags() override;
    void clearDirtyFlags() override;
    // Scrolling: y stays between the lowest position and 0; pages that fit the screen do not
    // scroll.
    void setY(float value) override;
    // Back to idle before layer mode starts: the next update lays the pages out anew.
    void resetView();
    // Ends either display: the bound message layer clears its page, or the page layers go.
    void releasePageLayers();
    // Message-layer mode: shows the newest page in layer (which must not be null; the back log
    // must hold a page).
    void bindMessageLayer(std::shared_ptr<CLinkableTextLayer> layer);
    // One step in message-layer mode; true when it cannot go newer (or nothing is bound).
    bool stepBoundPage(bool older, bool newer);
    // Rebuilds a page's text in layer from its fonts and tags; layerMode puts it at the top.
    void replayPage(const FontStack &fonts, const BlockList &blocks, bool layerMode,
                    const std::shared_ptr<CLinkableTextLayer> &layer);
    // A click on a replayed voice: plays it again, and the layer's links work again.
    void onVoiceLinkClick(const CScriptBlock &voiceBlock, CLinkableTextLayer *layer);

    // Pages (7), font stacks (1), tag lists (2) and the four tween lists (3 to 6).
    void serialize(CSerializer &serializer) override;
    void deserialize(CSerializer &serializer) override;
    // Keeps the marked blocks of every page in the account (a state that was read in); those
    // it refuses are left out. False when any was.
    bool keepEntries();

private:
    // Gives page i a fresh text layer with its text, placed at its offset.
    void makePageLayer(size_t i);
    // The layer mode's first layout: offsets and placed boxes of every page, the newest page's
    // layer, scrollMax and the scroll position.
    void layOut(std::vector<TPoint<float>> &view);
    bool isPageVisible(size_t i, const std::vector<TPoint<float>> &view) const;
    // Layer mode after a change of the page set: the next update lays out anew.
    void restartLayout();
    // Keeps the marked blocks of one page's list, leaving out those the account refuses.
    bool keepEntries(BlockList &blocks);

    CVeltane *owner;
    CHost host;
    std::shared_ptr<CLinkableTextLayer> pageTemplate;
    std::deque<CPage> pages;
    std::deque<FontStack> fontStacks;
    std::deque<BlockList> blockLists;
    float marginTop = 0;
    float marginMiddle = 0;
    float marginBottom = 0;
    int32_t displayedMin = -1;
    int32_t displayedMax = -1;
    float scrollMax = 0;
    std::shared_ptr<CLinkableTextLayer> boundLayer;
    TweenList downInTweens;
    TweenList downOutTweens;
    TweenList upInTweens;
    TweenList upOutTweens;
};

// The list encodings of the object stream: an unsigned 32-bit count, then each element as a
// nested object (only its content when the stream is untagged). A reader empties its list
// first and stops with it empty when fewer than 4 bytes are left or the count promises more
// elements than the stream can hold.
// Tween descriptions go through the serializer extensions; a nonzero key records the field
// (and the reader seeks it, keeping the list when the stream lacks it).
void writeTweenInfoTable(CSerializer &serializer, const std::vector<CTextLayer::CTweenInfo> &list,
                         uint32_t key);
void readTweenInfoTable(CSerializer &serializer, std::vector<CTextLayer::CTweenInfo> &list, uint32_t key);
void writeFontPropertyDeque(CSerializer &serializer, const std::deque<CFontProperty> &list);
void readFontPropertyDeque(CSerializer &serializer, std::deque<CFontProperty> &list);
void writeScriptBlockVector(CSerializer &serializer, const std::vector<CScriptBlock> &list);
void readScriptBlockVector(CSerializer &serializer, std::vector<CScriptBlock> &list);
// The back log's own lists: pages, and one font stack per page.
void readBackLogPages(CSerializer &serializer, std::deque<CBackLog::CPage> &pages);
void readFontPropertyList(CSerializer &serializer, std::deque<std::deque<CFontProperty>> &stacks);

} // namespace veltane
