// The back log of read pages. Stand-in until the text subsystem is built: it records no
// pages and is not yet a layer.
#pragma once
#include <deque>
#include <memory>
#include <vector>

#include "language/ScriptBlock.h"
#include "text/FontProperty.h"

namespace veltane {

class CVeltane;
class CTextLayer;

class CBackLog {
public:
    explicit CBackLog(CVeltane *owner) : owner(owner) {}
    virtual ~CBackLog() = default;
    CBackLog(const CBackLog &) = delete;
    CBackLog &operator=(const CBackLog &) = delete;
    CVeltane *getOwner() const { return owner; }

    // One entry per recorded page: its tag blocks and its font properties, in order.
    std::deque<std::vector<CScriptBlock>> &getPages() { return pages; }
    std::deque<std::vector<CFontProperty>> &getPageFonts() { return pageFonts; }

    // Bound mode: the back log shows its pages in a message layer, one page at a time.
    virtual void bindLayer(std::shared_ptr<CTextLayer> layer) { boundLayer = std::move(layer); }
    const std::shared_ptr<CTextLayer> &getBoundLayer() const { return boundLayer; }
    virtual void setCurrentPage(int page) { currentPage = page; }
    int getCurrentPage() const { return currentPage; }
    // Replays a recorded page into the layer; nothing to draw until text layers exist.
    virtual void replayPage(const std::vector<CScriptBlock> &page, const std::vector<CFontProperty> &fonts,
                            CTextLayer *target) {
        (void)page;
        (void)fonts;
        (void)target;
    }
    // Shows the previous (up) or next (down) page; true when it cannot move.
    virtual bool stepBoundPage(bool up, bool down) {
        if (up == down)
            return false; // no step asked for
        const int next = currentPage - (up ? 1 : 0) + (down ? 1 : 0);
        if (next == currentPage || next < 0 || next >= static_cast<int>(pages.size()))
            return true;
        currentPage = next;
        return false;
    }
    // Drops the layers of the shown pages.
    virtual void releasePageLayers() {}

private:
    CVeltane *owner;
    std::deque<std::vector<CScriptBlock>> pages;
    std::deque<std::vector<CFontProperty>> pageFonts;
    std::shared_ptr<CTextLayer> boundLayer;
    int currentPage = 0;
};

} // namespace veltane
