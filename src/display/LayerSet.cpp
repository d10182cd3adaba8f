// Layer sets: forwarding to the pages, copy-on-write back page and child list, dotted paths,
// the page swap and the intermediate rendering of a container's children.
#include "display/LayerSet.h"

#include <cmath>
#include <vector>

#include "platform/Charset.h"
#include "platform/Numbers.h"

namespace veltane {

// Digits with at most a leading '-'. "12" and "-3" pass, "1-2" and the empty name do not, and "-"
// alone also passes.
bool isIntegerName(const std::string &name) {
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= '0' && c <= '9')
            continue;
        if (c == '-' && i == 0)
            continue;
        return false;
    }
    return true;
}

// Integer-like names come first, in numeric order by atoi32, and the rest follow in byte order. So
// "2" sorts before "10", and "10" sorts before "a".
bool compareChildNames(const std::string &a, const std::string &b) {
    bool ia = isIntegerName(a);
    bool ib = isIntegerName(b);
    if (ia != ib)
        return ia; // integer-like names come before all others
    if (ia)
        return atoi32(a) < atoi32(b);
    return a < b; // std::string compares bytes as unsigned char
}

// ---- CPropertyHolder ----

std::shared_ptr<IDisplayObject> CLayerSet::CPropertyHolder::clone(bool copyState) {
    // The copy points at the same owner set. Layer state is copied only when copyState is set.
    auto copy = std::make_shared<CPropertyHolder>(owner);
    if (copyState)
        copy->copyLayerFrom(*this);
    return copy;
}

void CLayerSet::CPropertyHolder::addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix,
                                                 bool matrixIsFinal) {
    if (!owner)
        return;
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    owner->addChildrenBoundingRect(rect, m);
}

void CLayerSet::CPropertyHolder::addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix,
                                                    bool matrixIsFinal) {
    if (!owner)
        return;
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    owner->addChildrenBoundingPolygon(polygons, m);
}

// The holder stands in as a container's page: both passes go to the owner's children, and the
// dirty argument is not used.
void CLayerSet::CPropertyHolder::onUpdate(CMatrix2D &world, float alpha, int) {
    if (owner)
        owner->updateChildren(world, alpha);
}

void CLayerSet::CPropertyHolder::onRender(CMatrix2D &world, float alpha, int) {
    if (owner)
        owner->renderChildren(world, alpha);
}

// ---- construction ----

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer)
    : renderer(std::move(renderer)), kind(KIND_CONTAINER), charset(getCharsetCode()),
      refusedByBound(!trust::CMarkedObjects::charge(trust::ObjectKind::Layer, kept)) {
    // A container's page is a holder pointing back at this set, which is how drawing the page
    // reaches the children. refusedByBound is set when the Layer object charge fails.
    pages[0] = std::make_shared<CPropertyHolder>(this);
}

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ILayer> page)
    : renderer(std::move(renderer)), kind(KIND_WRAPPER), charset(getCharsetCode()),
      refusedByBound(!trust::CMarkedObjects::charge(trust::ObjectKind::Layer, kept)) {
    // A wrapper always has a page to forward to.
    pages[0] =
        page ? std::move(page) : std::static_pointer_cast<ILayer>(std::make_shared<CLayer>(this->renderer));
}

// Holders that still name this set are detached, so a holder kept elsewhere turns into a no-op
// instead of reaching a destroyed set.
CLayerSet::~CLayerSet() {
    for (auto &page : pages) {
        auto holder = std::dynamic_pointer_cast<CPropertyHolder>(page);
        if (holder && holder->getOwner() == this)
            holder->setOwner(nullptr);
    }
}

// A wrapper copy starts from a stateless clone of the fore page. With copyState, copyFrom then
// replaces the pages with the source's.
std::shared_ptr<IDisplayObject> CLayerSet::clone(bool copyState) {
    std::shared_ptr<CLayerSet> copy;
    if (kind == KIND_CONTAINER)
        copy = std::make_shared<CLayerSet>(renderer);
    else
        copy = std::make_shared<CLayerSet>(renderer, std::dynamic_pointer_cast<ILayer>(fore().clone(false)));
    if (copyState)
        copy->copyFrom(*this);
    return copy;
}

// Pages and the child maps are copied as shared pointers, so the copy shares child sets and
// intermediate layers with the source; only holders are cloned per copy.
void CLayerSet::copyFrom(const CLayerSet &o) {
    for (int i = 0; i < 2; ++i) {
        pages[i] = o.pages[i];
        children[i] = o.children[i];
        // A holder hands its passes to one set: the copy needs holders that point at it, or
        // drawing the copy would reach the source (and outlive it).
        auto holder = std::dynamic_pointer_cast<CPropertyHolder>(pages[i]);
        if (holder) {
            auto own = std::dynamic_pointer_cast<CPropertyHolder>(holder->clone(true));
            own->setOwner(this);
            pages[i] = own;
        }
    }
    foreIndex = o.foreIndex;
    backIndex = o.backIndex;
    foreChildrenIndex = o.foreChildrenIndex;
    backChildrenIndex = o.backChildrenIndex;
    intermediateLayer = o.intermediateLayer;
    backIntermediateLayer = o.backIntermediateLayer;
    intermediateFormat = o.intermediateFormat;
    setMask = o.setMask;
    charset = o.charset;
    intermediateStale = o.intermediateStale;
    drawingBackPage = o.drawingBackPage;
}

// ---- passes ----

void CLayerSet::update(const CMatrix2D &parentMatrix, float parentAlpha) {
    fore().update(parentMatrix, parentAlpha);
}

void CLayerSet::render(const CMatrix2D &parentMatrix, float parentAlpha) {
    fore().render(parentMatrix, parentAlpha);
}

void CLayerSet::updateBackPage(const CMatrix2D &parentMatrix, float parentAlpha) {
    // drawingBackPage is saved and restored rather than just cleared, so nested calls through
    // holders into updateChildren see the right page and an outer back pass stays marked.
    bool previous = drawingBackPage;
    drawingBackPage = true;
    pages[backIndex]->update(parentMatrix, parentAlpha);
    drawingBackPage = previous;
}

void CLayerSet::renderBackPage(const CMatrix2D &parentMatrix, float parentAlpha) {
    bool previous = drawingBackPage;
    drawingBackPage = true;
    pages[backIndex]->render(parentMatrix, parentAlpha);
    drawingBackPage = previous;
}

// ---- setters reach both pages ----

void CLayerSet::setX(float v) {
    forEachPage([&](ILayer &p) { p.setX(v); });
}
void CLayerSet::setY(float v) {
    forEachPage([&](ILayer &p) { p.setY(v); });
}
void CLayerSet::setAlpha(float v) {
    forEachPage([&](ILayer &p) { p.setAlpha(v); });
}
void CLayerSet::setAnchorX(float v) {
    forEachPage([&](ILayer &p) { p.setAnchorX(v); });
}
void CLayerSet::setAnchorY(float v) {
    forEachPage([&](ILayer &p) { p.setAnchorY(v); });
}
void CLayerSet::setScaleX(float v) {
    forEachPage([&](ILayer &p) { p.setScaleX(v); });
}
void CLayerSet::setScaleY(float v) {
    forEachPage([&](ILayer &p) { p.setScaleY(v); });
}
void CLayerSet::setRotation(float v) {
    forEachPage([&](ILayer &p) { p.setRotation(v); });
}
void CLayerSet::setReverseX(bool v) {
    forEachPage([&](ILayer &p) { p.setReverseX(v); });
}
void CLayerSet::setReverseY(bool v) {
    forEachPage([&](ILayer &p) { p.setReverseY(v); });
}
void CLayerSet::setVisible(bool v) {
    forEachPage([&](ILayer &p) { p.setVisible(v); });
}
void CLayerSet::addDirtyFlags(int flags) {
    forEachPage([&](ILayer &p) { p.addDirtyFlags(flags); });
}
void CLayerSet::setSurface(std::shared_ptr<ISurface> s) {
    forEachPage([&](ILayer &p) { p.setSurface(s); });
}
void CLayerSet::setClipRect(const TRect<float> &r) {
    forEachPage([&](ILayer &p) { p.setClipRect(r); });
}
void CLayerSet::setBlendMode(int v) {
    forEachPage([&](ILayer &p) { p.setBlendMode(v); });
}
void CLayerSet::setColorKey(int v) {
    forEachPage([&](ILayer &p) { p.setColorKey(v); });
}
void CLayerSet::setNegative(bool v) {
    forEachPage([&](ILayer &p) { p.setNegative(v); });
}
void CLayerSet::setGrayscale(bool v) {
    forEachPage([&](ILayer &p) { p.setGrayscale(v); });
}
void CLayerSet::setColorMultiply(int v) {
    forEachPage([&](ILayer &p) { p.setColorMultiply(v); });
}
void CLayerSet::setShader(const std::string &v) {
    forEachPage([&](ILayer &p) { p.setShader(v); });
}
void CLayerSet::setShaderConstants(const ShaderConstants &v) {
    forEachPage([&](ILayer &p) { p.setShaderConstants(v); });
}
void CLayerSet::setShaderTextures(const ShaderTextures &v) {
    forEachPage([&](ILayer &p) { p.setShaderTextures(v); });
}
void CLayerSet::setMaskTransition(int vague, int step) {
    forEachPage([&](ILayer &p) { p.setMaskTransition(vague, step); });
}
void CLayerSet::setClickableThreshold(int v) {
    forEachPage([&](ILayer &p) { p.setClickableThreshold(v); });
}
void CLayerSet::setDraggable(bool v) {
    forEachPage([&](ILayer &p) { p.setDraggable(v); });
}
void CLayerSet::setDragArea(const TRect<float> &r) {
    forEachPage([&](ILayer &p) { p.setDragArea(r); });
}
void CLayerSet::setEventHandler(int type, LayerEventHandler h) {
    forEachPage([&](ILayer &p) { p.setEventHandler(type, h); });
}
void CLayerSet::setEventEnabled(int type, bool on) {
    forEachPage([&](ILayer &p) { p.setEventEnabled(type, on); });
}
void CLayerSet::beginDrag() {
    forEachPage([&](ILayer &p) { p.beginDrag(); });
}

std::shared_ptr<ISurface> CLayerSet::getSurface() {
    // A container with intermediate rendering reports the surface its children were drawn into,
    // not its page's.
    if (kind == KIND_CONTAINER && intermediateLayer)
        return intermediateLayer->getSurface();
    return fore().getSurface();
}

std::shared_ptr<ISurface> CLayerSet::getMaskSurface() {
    return kind == KIND_CONTAINER ? setMask : fore().getMaskSurface();
}

void CLayerSet::setMaskSurface(std::shared_ptr<ISurface> mask) {
    // A container keeps the mask itself. renderChildren hands it to the intermediate layer and
    // sizes that surface from it.
    if (kind == KIND_CONTAINER) {
        setMask = std::move(mask);
        addDirtyFlags(DIRTY_REDRAW);
        return;
    }
    forEachPage([&](ILayer &p) { p.setMaskSurface(mask); });
}

// Containers also clear their children and intermediate layers. When the two child lists or the
// two intermediate layers are the same object, it is cleared only once.
void CLayerSet::clearDirtyFlags() {
    forEachPage([](ILayer &p) { p.clearDirtyFlags(); });
    if (kind != KIND_CONTAINER)
        return;
    for (auto &entry : children[foreChildrenIndex])
        entry.second->clearDirtyFlags();
    if (foreChildrenIndex != backChildrenIndex)
        for (auto &entry : children[backChildrenIndex])
            entry.second->clearDirtyFlags();
    if (intermediateLayer)
        intermediateLayer->clearDirtyFlags();
    if (backIntermediateLayer && backIntermediateLayer != intermediateLayer)
        backIntermediateLayer->clearDirtyFlags();
}

// ---- bounds ----

void CLayerSet::addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) {
    fore().addBoundingRect(rect, matrix, matrixIsFinal);
}

void CLayerSet::addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) {
    fore().addBoundingPolygon(polygons, matrix, matrixIsFinal);
}

void CLayerSet::addBoundingRectOfBack(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) {
    bool previous = drawingBackPage;
    drawingBackPage = true;
    pages[backIndex]->addBoundingRect(rect, matrix, matrixIsFinal);
    drawingBackPage = previous;
}

void CLayerSet::addBoundingPolygonOfBack(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) {
    bool previous = drawingBackPage;
    drawingBackPage = true;
    pages[backIndex]->addBoundingPolygon(polygons, matrix, matrixIsFinal);
    drawingBackPage = previous;
}

// The list is picked by drawingBackPage. Children get matrixIsFinal false, so each applies its own
// transform on top of matrix.
void CLayerSet::addChildrenBoundingRect(TRect<float> &rect, const CMatrix2D &matrix) {
    bool back = drawingBackPage;
    for (auto &entry : children[back ? backChildrenIndex : foreChildrenIndex]) {
        if (back)
            entry.second->addBoundingRectOfBack(rect, matrix, false);
        else
            entry.second->addBoundingRect(rect, matrix, false);
    }
}

void CLayerSet::addChildrenBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix) {
    bool back = drawingBackPage;
    for (auto &entry : children[back ? backChildrenIndex : foreChildrenIndex]) {
        if (back)
            entry.second->addBoundingPolygonOfBack(polygons, matrix, false);
        else
            entry.second->addBoundingPolygon(polygons, matrix, false);
    }
}

// ---- pages and children ----

std::shared_ptr<ILayer> CLayerSet::getBackPage() {
    // This is copy-on-write. While both indices name one slot, the first call clones the fore page
    // with its state into the other slot, e.g. fore 0 and back 0 become back 1. Later calls return
    // that clone until swapPages.
    if (foreIndex == backIndex) {
        backIndex = 1 - foreIndex;
        pages[backIndex] = std::dynamic_pointer_cast<ILayer>(pages[foreIndex]->clone(true));
        if (!pages[backIndex]) { // a page class whose clone is not a layer: stay single
            backIndex = foreIndex;
        }
    }
    return pages[backIndex];
}

// The path splits at its first '.', stepping one character at a time with characterLengthAt in the
// set's charset, so a '.' byte inside a multibyte character is not taken as a separator. Example:
// "a.b.c" gives head "a" and rest "b.c"; "a." gives head "a", rest "" and hasRest true.
void CLayerSet::splitPath(const std::string &path, std::string &head, std::string &rest,
                          bool &hasRest) const {
    size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == '.') {
            head = path.substr(0, pos);
            rest = path.substr(pos + 1);
            hasRest = true;
            return;
        }
        pos += characterLengthAt(path.data(), path.size(), pos, charset);
    }
    head = path;
    rest.clear();
    hasRest = false;
}

std::shared_ptr<CLayerSet> CLayerSet::findChild(const std::string &path) {
    std::string head, rest;
    bool hasRest;
    splitPath(path, head, rest, hasRest);
    // Lookups go through the back list, the one that edits change, and descend only through
    // containers.
    LayerChildren &list = children[backChildrenIndex];
    auto it = list.find(head);
    if (it == list.end())
        return nullptr;
    if (!hasRest)
        return it->second;
    if (it->second->getKind() != KIND_CONTAINER)
        return nullptr;
    return it->second->findChild(rest);
}

// The map is copied only the first time the pages differ, so edits to the back list leave the fore
// list alone. The child sets themselves stay shared between the two lists.
void CLayerSet::makeBackChildrenSeparate() {
    if (foreChildrenIndex != backChildrenIndex)
        return;
    backChildrenIndex = 1 - foreChildrenIndex;
    children[backChildrenIndex] = children[foreChildrenIndex];
}

void CLayerSet::setChild(const std::string &path, std::shared_ptr<CLayerSet> layer) {
    // A layer that marked work made past the bound of its objects is not placed (the refusal
    // is with the work that made it).
    if (layer && layer->refusedByBound)
        return;
    std::string head, rest;
    bool hasRest;
    splitPath(path, head, rest, hasRest);
    // A single-name path sets or, with a null layer, erases the entry directly.
    if (!hasRest) {
        makeBackChildrenSeparate();
        if (layer)
            children[backChildrenIndex][head] = std::move(layer);
        else
            children[backChildrenIndex].erase(head);
    } else {
        LayerChildren &list = children[backChildrenIndex];
        auto it = list.find(head);
        if (it != list.end()) {
            if (it->second->getKind() != KIND_CONTAINER)
                return;
            it->second->setChild(rest, std::move(layer));
        } else {
            // Removing under a missing container is a no-op, so no empty containers are created.
            if (!layer)
                return;
            // A missing container is made with clone(false), which keeps a subclass of this set. A
            // wrapper's clone would be a wrapper, so it is replaced by a base container.
            auto container = std::dynamic_pointer_cast<CLayerSet>(clone(false));
            if (!container || container->getKind() != KIND_CONTAINER) {
                // A wrapper makes containers of the base class on the way.
                container = std::make_shared<CLayerSet>(renderer);
            }
            if (container->refusedByBound)
                return;
            makeBackChildrenSeparate();
            children[backChildrenIndex][head] = container;
            container->setChild(rest, std::move(layer));
        }
    }
    // Bit 2 marks the back page's intermediate surface for redrawing.
    if (intermediateLayer)
        intermediateStale |= 2;
}

// The check is recursive through containers. For the back page it reads each child's back page
// flags via peekBackPage.
bool CLayerSet::hasDirtyChildren(bool back) {
    if (kind != KIND_CONTAINER)
        return false;
    for (auto &entry : children[back ? backChildrenIndex : foreChildrenIndex]) {
        CLayerSet &child = *entry.second;
        int flags = back ? child.peekBackPage()->getDirtyFlags() : child.getDirtyFlags();
        if (flags != 0 || child.hasDirtyChildren(back))
            return true;
    }
    return false;
}

void CLayerSet::swapPages() {
    // Children are swapped first, through the back list that is about to become the fore list.
    for (auto &entry : children[backChildrenIndex])
        entry.second->swapPages();
    // The old fore page and list are dropped. Afterwards both indices name one slot again, so the
    // next edit copies anew.
    if (foreIndex != backIndex)
        pages[foreIndex].reset();
    if (foreChildrenIndex != backChildrenIndex)
        children[foreChildrenIndex].clear();
    foreIndex = backIndex;
    foreChildrenIndex = backChildrenIndex;
    // The back intermediate layer becomes the only one, and any pending staleness collapses to bit
    // 1 for the new fore page.
    intermediateLayer = backIntermediateLayer;
    if (intermediateStale)
        intermediateStale = 1;
}

void CLayerSet::setIntermediateRender(bool on) {
    if (kind != KIND_CONTAINER)
        return;
    // Turning rendering on creates one intermediate layer shared by both pages; the back page gets
    // its own when it is first drawn. Turning it off drops both.
    if (on) {
        if (!intermediateLayer && renderer) {
            intermediateLayer = renderer->createLayer();
            backIntermediateLayer = intermediateLayer;
        }
    } else {
        intermediateLayer.reset();
        backIntermediateLayer.reset();
    }
    addDirtyFlags(DIRTY_REDRAW);
}

void CLayerSet::setIntermediateFormat(int format) {
    if (format == intermediateFormat)
        return;
    // The existing surfaces are dropped so that the next stale render creates them in the new
    // format.
    intermediateFormat = format;
    if (intermediateLayer)
        intermediateLayer->setSurface(nullptr);
    if (backIntermediateLayer && backIntermediateLayer != intermediateLayer)
        backIntermediateLayer->setSurface(nullptr);
    addDirtyFlags(DIRTY_REDRAW);
}

// ---- the two passes over the children ----

void CLayerSet::updateChildren(const CMatrix2D &world, float alpha) {
    bool back = drawingBackPage;
    // The staleness bit is set here from the children's dirty flags before the children are
    // updated.
    if (intermediateLayer) {
        if (back) {
            if (hasDirtyChildren(true))
                intermediateStale |= 2;
            backIntermediateLayer->update(world, alpha);
        } else {
            if (hasDirtyChildren(false))
                intermediateStale |= 1;
            intermediateLayer->update(world, alpha);
        }
    }
    // Event handlers run in this pass and may edit the tree: walk a snapshot.
    LayerChildren &list = children[back ? backChildrenIndex : foreChildrenIndex];
    std::vector<std::shared_ptr<CLayerSet>> snapshot;
    snapshot.reserve(list.size());
    // The snapshot holds shared pointers, so a child removed by a handler stays alive until its
    // update ends. Children are walked in reverse of drawing order.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        snapshot.push_back(it->second);
    for (auto &child : snapshot) {
        if (back)
            child->updateBackPage(world, alpha);
        else
            child->update(world, alpha);
    }
}

void CLayerSet::drawChildList(LayerChildren &list, bool back, const CMatrix2D &matrix, float alpha) {
    for (auto &entry : list) {
        if (back)
            entry.second->renderBackPage(matrix, alpha);
        else
            entry.second->render(matrix, alpha);
    }
}

namespace {

// A side length for the intermediate surface: the ceiling of v, or 0 when v is not a
// usable size (the surface caps then refuse it and nothing is drawn).
int surfaceSide(float v) {
    // NaN and values of 0 or less give 0. Values over the cap give cap + 1, which the surface caps
    // refuse. Example: 10.2 gives 11.
    if (!(v > 0.0f))
        return 0;
    if (v > static_cast<float>(kMaxSurfaceSide))
        return kMaxSurfaceSide + 1;
    return static_cast<int>(std::ceil(v));
}

} // namespace

void CLayerSet::renderChildren(const CMatrix2D &world, float alpha) {
    bool back = drawingBackPage;
    LayerChildren &list = children[back ? backChildrenIndex : foreChildrenIndex];
    if (!intermediateLayer) {
        drawChildList(list, back, world, alpha);
        return;
    }
    ILayer &page = back ? *pages[backIndex] : *pages[foreIndex];
    // Bit 1 tracks the fore intermediate surface and bit 2 the back one.
    int bit = back ? 2 : 1;
    // When both pages share a child list, one redraw serves both bits (see the clearing below).
    bool sameLists = foreChildrenIndex == backChildrenIndex;
    bool stale = (intermediateStale & bit) || (page.getDirtyFlags() & DIRTY_REDRAW) ||
                 (back ? backIntermediateLayer : intermediateLayer)->getDirtyFlags() != 0 ||
                 hasDirtyChildren(back);
    // If the back page has no separate layer yet and none can be created, nothing is drawn for it
    // this time.
    if (back && backIntermediateLayer == intermediateLayer) {
        // The back page gets its own intermediate layer the first time it is drawn.
        auto separate = renderer ? renderer->createLayer() : nullptr;
        if (!separate)
            return;
        backIntermediateLayer = separate;
        stale = true;
    }
    std::shared_ptr<ILayer> layer = back ? backIntermediateLayer : intermediateLayer;

    if (stale) {
        intermediateStale &= sameLists ? ~3 : ~bit;
        TRect<float> clip = page.getClipRect();
        bool clipped = clip.width > 0.0f && clip.height > 0.0f;
        float originX = 0.0f, originY = 0.0f;
        int width, height;
        // The surface size comes from the set's mask first, then from a positive clip, and
        // otherwise from the children's bounds. Example: clip (5, 5, 10.5, 20) gives origin (5, 5)
        // and an 11 x 20 surface.
        if (setMask) {
            width = setMask->getWidth();
            height = setMask->getHeight();
        } else if (clipped) {
            originX = clip.left;
            originY = clip.top;
            width = surfaceSide(clip.width);
            height = surfaceSide(clip.height);
        } else {
            // The bounds start from the origin pixel, so the origin is always inside. (An
            // all-zero rectangle has right 0 but width 0: content only on row or column 0
            // would then measure 0 and never be drawn.)
            TRect<float> bounds(0.0f, 0.0f, 1.0f, 1.0f);
            CMatrix2D identity;
            if (back)
                addBoundingRectOfBack(bounds, identity, true);
            else
                addBoundingRect(bounds, identity, true);
            originX = bounds.left;
            originY = bounds.top;
            width = surfaceSide(bounds.width);
            height = surfaceSide(bounds.height);
        }

        std::shared_ptr<ISurface> surface = layer->getSurface();
        // A masked surface must match the mask exactly. Otherwise any surface at least as large is
        // reused.
        bool keep = surface && (setMask ? (surface->getWidth() == width && surface->getHeight() == height)
                                        : (surface->getWidth() >= width && surface->getHeight() >= height));
        if (!keep) {
            surface = renderer->createSurface();
            // A nonzero create result is treated as failure. A render-target surface is tried
            // first, then a plain one.
            if (!surface || (surface->create(width, height, intermediateFormat, SURFACE_RENDER_TARGET) &&
                             surface->create(width, height, intermediateFormat, 0))) {
                // Nothing to draw into: show nothing now and try again next frame.
                intermediateStale |= bit;
                return;
            }
            layer->setSurface(surface);
        }

        // The previous target and clear flag are saved. Setting clear pending lets the first child
        // drawn replace the surface's old pixels.
        ISurface *previousTarget = renderer->getRenderTarget();
        bool previousClear = renderer->isClearPending();
        renderer->setRenderTarget(surface.get());
        renderer->setClearPending(true);
        // The children are drawn shifted so the origin lands at (0, 0), at full opacity; the set's
        // alpha is applied once, when the intermediate layer itself is drawn.
        CMatrix2D toSurface;
        toSurface.translate(-originX, -originY);
        drawChildList(list, back, toSurface, 1.0f);
        // No child drew: the intermediate surface (the current target) must still be cleared.
        if (renderer->isClearPending())
            renderer->clear();
        surface->lock();
        surface->extendEdges();
        renderer->setRenderTarget(previousTarget);
        renderer->setClearPending(previousClear);

        // With a clip, the layer sits at (0, 0) and shows the clip's area: the clip itself when
        // masked, or its size from (0, 0) otherwise. Without one, the layer sits at the measured
        // origin.
        if (clipped) {
            layer->setX(0.0f);
            layer->setY(0.0f);
            layer->setClipRect(setMask ? clip : TRect<float>(0.0f, 0.0f, clip.width, clip.height));
        } else {
            layer->setX(originX);
            layer->setY(originY);
            layer->setClipRect(TRect<float>());
        }
        layer->setMaskSurface(setMask);
        // The surface may be the one drawn before: its pixels are new all the same.
        layer->addDirtyFlags(DIRTY_REDRAW);
    } else if (!layer->getSurface()) {
        return;
    }

    // The page's effects are copied to the intermediate layer on every render, stale or not, so
    // changes to them never need a redraw of the children. Textures are set only when they differ.
    layer->setBlendMode(page.getBlendMode());
    layer->setNegative(page.isNegative());
    layer->setGrayscale(page.isGrayscale());
    layer->setColorMultiply(page.getColorMultiply());
    layer->setShader(page.getShader());
    layer->setShaderConstants(page.getShaderConstants());
    ShaderTextures textures = page.getShaderTextures();
    if (layer->getShaderTextures() != textures)
        layer->setShaderTextures(textures);
    layer->render(world, alpha);
}

} // namespace veltane
