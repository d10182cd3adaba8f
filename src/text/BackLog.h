// The back log of read pages. Stand-in until the text subsystem is built: it records no
// pages and is not yet a layer.
#pragma once
#include <deque>
#include <vector>

#include "script/ScriptBlock.h"
#include "text/FontProperty.h"

namespace veltane {

class CVeltane;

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

private:
    CVeltane *owner;
    std::deque<std::vector<CScriptBlock>> pages;
    std::deque<std::vector<CFontProperty>> pageFonts;
};

} // namespace veltane
