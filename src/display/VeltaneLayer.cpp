// Engine layers: video drawing, tween ownership, collection by dotted name, dragging
// suspension, tag attributes, pixel editing and the return of borrowed images.
#include "display/VeltaneLayer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "display/AnimationLayer.h"
#include "display/LayerAttributes.h"
#include "display/TweenRegistry.h"

namespace veltane {

// Container form: only the renderer goes to CLayerSet. A null surfaceManager is accepted;
// releaseSurfaces and takeImageForEditing then skip every call to the lender, and pixel edits work
// on the image as it is.
CVeltaneLayer::CVeltaneLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<ISurfaceLender> surfaceManager)
    : CLayerSet(std::move(renderer)), surfaceManager(std::move(surfaceManager)) {}

CVeltaneLayer::CVeltaneLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<ISurfaceLender> surfaceManager, std::shared_ptr<ILayer> page)
    : CLayerSet(std::move(renderer), std::move(page)), surfaceManager(std::move(surfaceManager)) {}

// With noBackPage set, getBackPage hands out the fore slot. applyAttributes therefore writes
// straight onto the shown page and no separate back page is made through it.
CVeltaneLayer::CVeltaneLayer(bool noBackPage, std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<ISurfaceLender> surfaceManager, std::shared_ptr<ILayer> page)
    : CLayerSet(std::move(renderer), std::move(page)), surfaceManager(std::move(surfaceManager)),
      noBackPage(noBackPage) {}

// The video form leaves noBackPage false. clone passes the same video pointer to the copy, so both
// layers then drive one video object.
CVeltaneLayer::CVeltaneLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<ISurfaceLender> surfaceManager, std::shared_ptr<ILayer> page,
                             std::shared_ptr<IVideoLayer> video)
    : CLayerSet(std::move(renderer), std::move(page)), surfaceManager(std::move(surfaceManager)),
      video(std::move(video)) {}

// Same steps as stopTweens: each id still found is stopped and ids no longer found are skipped.
// Then the borrowed images go back to the lender.
CVeltaneLayer::~CVeltaneLayer() {
    for (int id : tweenIds)
        if (ITween *tween = findTween(id))
            tween->stop();
    tweenIds.clear();
    releaseSurfaces();
}

namespace {

// Collects raw pointers without repeats and skips null surfaces. An image shown by both pages, or
// by several frames, is therefore given back exactly once.
void addOnce(std::vector<ISurface *> &list, const std::shared_ptr<ISurface> &surface) {
    if (surface && std::find(list.begin(), list.end(), surface.get()) == list.end())
        list.push_back(surface.get());
}

// The images a page borrowed: its own, or those of every frame of an animation.
void addPageSurfaces(ILayer *page, std::vector<ISurface *> &list) {
    if (!page)
        return;
    // For an animation only the frames' images and masks are collected, never a surface of the
    // animation page itself. Frames that are not layers are skipped.
    if (auto *anime = dynamic_cast<CAnimationLayer *>(page)) {
        for (auto &entry : anime->getFrames()) {
            if (auto *frame = dynamic_cast<ILayer *>(entry.second.get())) {
                addOnce(list, frame->getSurface());
                addOnce(list, frame->getMaskSurface());
            }
        }
        return;
    }
    addOnce(list, page->getSurface());
    addOnce(list, page->getMaskSurface());
}

} // namespace

void CVeltaneLayer::releaseSurfaces() {
    if (!surfaceManager)
        return;
    // A separate back page shares its images with the fore page: each loan is given back once.
    std::vector<ISurface *> borrowed;
    // A wrapper gives back the images of its pages. Any other kind has no page images and gives
    // back only setMask.
    if (kind == KIND_WRAPPER) {
        addPageSurfaces(pages[foreIndex].get(), borrowed);
        if (backIndex != foreIndex)
            addPageSurfaces(pages[backIndex].get(), borrowed);
    } else {
        // setMask may be null, and addOnce then adds nothing.
        addOnce(borrowed, setMask);
    }
    for (ISurface *surface : borrowed)
        surfaceManager->releaseSurface(surface);
}

// A container copy starts from the renderer and lender alone. A wrapper copy gets the fore page
// cloned without its state, plus the same video or the same noBackPage choice.
std::shared_ptr<IDisplayObject> CVeltaneLayer::clone(bool copyState) {
    std::shared_ptr<CVeltaneLayer> copy;
    if (kind == KIND_CONTAINER) {
        copy = std::make_shared<CVeltaneLayer>(renderer, surfaceManager);
    } else {
        auto page = std::dynamic_pointer_cast<ILayer>(fore().clone(false));
        if (video)
            copy = std::make_shared<CVeltaneLayer>(renderer, surfaceManager, page, video);
        else
            copy = std::make_shared<CVeltaneLayer>(noBackPage, renderer, surfaceManager, page);
    }
    // copyFrom also copies tweenIds. Both layers then hold the same ids, and stopTweens or
    // completeTweens on either one acts on those tweens.
    if (copyState)
        copy->copyFrom(*this);
    return copy;
}

void CVeltaneLayer::copyFrom(const CVeltaneLayer &o) {
    CLayerSet::copyFrom(o);
    baseAlpha = o.baseAlpha;
    surfaceManager = o.surfaceManager;
    video = o.video;
    noBackPage = o.noBackPage;
    tweenIds = o.tweenIds;
    dragSuspended[0] = o.dragSuspended[0];
    dragSuspended[1] = o.dragSuspended[1];
}

// ---- drawing ----

void CVeltaneLayer::render(const CMatrix2D &parentMatrix, float parentAlpha) {
    // The video is advanced before the base draw, so the new picture is already on the surface and
    // DIRTY_REDRAW is set for this same draw.
    updateVideo(fore());
    CLayerSet::render(parentMatrix, parentAlpha);
}

// Same as render, for the page in the back slot.
void CVeltaneLayer::renderBackPage(const CMatrix2D &parentMatrix, float parentAlpha) {
    updateVideo(*pages[backIndex]);
    CLayerSet::renderBackPage(parentMatrix, parentAlpha);
}

// update() is tested last, so the video is advanced only for a page that is visible and has a
// positive scale on both axes. A zero or negative scale on either axis keeps the picture where it
// is.
void CVeltaneLayer::updateVideo(ILayer &page) {
    // Only a new picture is a change: a frame still due, an ended video, change nothing.
    if (video && page.isVisible() && page.getScaleX() > 0.0f && page.getScaleY() > 0.0f && video->update())
        addDirtyFlags(DIRTY_REDRAW);
}

// Without this, a video page that changes only through update would stop being redrawn, and update
// would stop being called.
bool CVeltaneLayer::hasDirtyChildren(bool back) {
    // A playing video keeps the stage drawing: it advances only while drawn.
    if (video && video->isPlaying())
        return true;
    return CLayerSet::hasDirtyChildren(back);
}

// With noBackPage the fore slot is returned, which is the same page render shows.
std::shared_ptr<ILayer> CVeltaneLayer::getBackPage() {
    if (noBackPage)
        return pages[foreIndex];
    return CLayerSet::getBackPage();
}

// A container has no page of its own. The setting goes to each child of the fore list and, when
// the back list is a different list, to each child of the back list too. A shared list is visited
// once.
void CVeltaneLayer::setEventEnabled(int type, bool enabled) {
    if (kind == KIND_WRAPPER) {
        CLayerSet::setEventEnabled(type, enabled);
        return;
    }
    for (auto &entry : children[foreChildrenIndex])
        entry.second->setEventEnabled(type, enabled);
    if (foreChildrenIndex != backChildrenIndex)
        for (auto &entry : children[backChildrenIndex])
            entry.second->setEventEnabled(type, enabled);
}

// ---- collection ----

void CVeltaneLayer::collectChildren(VeltaneLayerMap &map, const std::string &prefix) {
    // Walks the back list only. Example: with an empty prefix, child "a" holding child "b" gives
    // the keys "a" and "a.b". Children that are not CVeltaneLayer are skipped together with their
    // subtrees, and an existing key is overwritten.
    for (auto &entry : children[backChildrenIndex]) {
        auto child = std::dynamic_pointer_cast<CVeltaneLayer>(entry.second);
        if (!child)
            continue;
        map[prefix + entry.first] = child;
        if (child->getKind() == KIND_CONTAINER)
            child->collectChildren(map, prefix + entry.first + ".");
    }
}

void CVeltaneLayer::collectChildren(VeltaneLayerMap &map) {
    collectChildren(map, std::string());
}

void CVeltaneLayer::collectLayers(const std::string &path, VeltaneLayerMap &map, const std::string &) {
    // A path that findChild does not resolve to a CVeltaneLayer leaves map unchanged.
    auto found = std::dynamic_pointer_cast<CVeltaneLayer>(findChild(path));
    if (!found)
        return;
    map[path] = found;
    if (found->getKind() == KIND_CONTAINER)
        found->collectChildren(map, path + ".");
}

void CVeltaneLayer::collectLayers(const std::string &path, VeltaneLayerMap &map) {
    collectLayers(path, map, std::string());
}

// ---- attributes, tweens, dragging ----

void CVeltaneLayer::applyAttributes(const CScriptBlock &block) {
    // With noBackPage this is the shown page, so the attributes show at once.
    std::shared_ptr<ILayer> page = getBackPage();
    applyLayerAttributes(block.attributes, *page);
}

void CVeltaneLayer::stopTweens() {
    for (int id : tweenIds)
        if (ITween *tween = findTween(id))
            tween->stop();
    tweenIds.clear();
}

void CVeltaneLayer::completeTweens() {
    // A completion callback may start new tweens on this layer: complete a copy of the ids.
    std::set<int> ids;
    // The swap empties tweenIds before any callback runs. Ids added by those callbacks stay
    // registered and are not completed in this pass.
    ids.swap(tweenIds);
    for (int id : ids)
        if (ITween *tween = findTween(id))
            tween->complete();
}

void CVeltaneLayer::suspendDragging(bool suspend) {
    // Containers pass the call to each CVeltaneLayer child of the back list and keep no flags of
    // their own.
    if (kind == KIND_CONTAINER) {
        for (auto &entry : children[backChildrenIndex])
            if (auto child = std::dynamic_pointer_cast<CVeltaneLayer>(entry.second))
                child->suspendDragging(suspend);
        return;
    }
    // dragSuspended is indexed by slot, not by page. Example: foreIndex 0 and backIndex 1 visit
    // both slots, while 0 and 0 visit slot 0 once.
    int slots[2] = {foreIndex, backIndex};
    int count = foreIndex == backIndex ? 1 : 2;
    for (int i = 0; i < count; ++i) {
        int slot = slots[i];
        ILayer *page = pages[slot].get();
        if (suspend) {
            // Only a page that is draggable now gets flagged. Resume then turns dragging back on
            // only for those pages and leaves the others off.
            if (page && page->isDraggable()) {
                dragSuspended[slot] = true;
                page->setDraggable(false);
            }
        } else if (dragSuspended[slot]) {
            dragSuspended[slot] = false;
            if (page)
                page->setDraggable(true);
        }
    }
    if (!suspend) {
        // A slot whose page was released by a page swap has nothing to resume.
        dragSuspended[0] = dragSuspended[1] = false;
    }
}

// ---- pixel editing ----

// processPixels is defined with the pixel operations (PixelOperations.cpp).

std::shared_ptr<ISurface> CVeltaneLayer::takeImageForEditing(ILayer &layer, std::shared_ptr<ISurface> surface,
                                                             bool wholeSet) {
    // Without a lender nothing is shared or cached, so the image is edited where it is.
    if (!surfaceManager)
        return surface;
    // A bind count of 1 or less means no other layer holds this image. The loan ends and the image
    // is removed from the cache, so a later load cannot get the edited pixels.
    if (surfaceManager->getBindCount(surface.get()) <= 1) {
        // This layer is the only borrower: the image leaves the cache and stays here.
        surfaceManager->releaseSurface(surface.get());
        surfaceManager->removeCachedSurfaceByPointer(surface.get());
        return surface;
    }
    // Others show the same image: edit a private copy. It is made before the loan ends, so a
    // failure leaves everything as it was.
    std::shared_ptr<ISurface> copy = renderer ? renderer->createSurface() : nullptr;
    int w = surface->getWidth(), h = surface->getHeight();
    if (!copy || copy->create(w, h, surface->getFormat(), 0))
        return nullptr;
    copy->lock();
    // Only the pixel bytes of each line are copied, never any padding at the line end. Example:
    // 100 pixels at 4 bytes copy 400 bytes per line.
    size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(surface->getBytesPerPixel());
    for (int y = 0; y < h; ++y) {
        uint8_t *to = copy->getLine(y);
        const uint8_t *from = surface->getLine(y);
        if (!to || !from)
            return nullptr;
        std::memcpy(to, from, rowBytes);
    }
    // The shared image goes back to the lender only once the copy is complete. The other borrowers
    // keep their loans.
    surfaceManager->releaseSurface(surface.get());
    // setSurface drops the mask: the layer keeps it.
    std::shared_ptr<ISurface> mask = layer.getMaskSurface();
    // wholeSet puts the copy on this layer set, which editPixels uses for a plain page. Otherwise
    // the copy goes only onto the given frame.
    if (wholeSet) {
        setSurface(copy);
        if (mask)
            setMaskSurface(mask);
    } else {
        layer.setSurface(copy);
        if (mask)
            layer.setMaskSurface(mask);
    }
    return copy;
}

std::string CVeltaneLayer::editPixels(const CScriptBlock &block) {
    // Only a wrapper whose fore page is an animation edits frames. Every other case edits the page
    // in the fore slot.
    auto *anime = kind == KIND_WRAPPER ? dynamic_cast<CAnimationLayer *>(&fore()) : nullptr;
    std::vector<std::shared_ptr<ILayer>> targets;
    if (anime) {
        for (auto &entry : anime->getFrames()) {
            // Frames stop at the first null entry, and later entries are not edited.
            if (!entry.second)
                break; // the end mark
            auto frame = std::dynamic_pointer_cast<ILayer>(entry.second);
            if (!frame)
                return "このアニメーションレイヤーにはサーフェイスが含まれていないフレームがあります。";
            targets.push_back(frame);
        }
    } else {
        targets.push_back(pages[foreIndex]);
    }
    for (auto &layer : targets) {
        std::shared_ptr<ISurface> surface = layer->getSurface();
        if (!surface)
            return anime ? "このアニメーションレイヤーにはサーフェイスが含まれていないフレームがあります。"
                         : "このレイヤーにはサーフェイスがありません。";
        surface->lock();
        if (!surface->getLine(0))
            return anime ? "このアニメーションレイヤーにはピクセル操作できないフレームがあります。"
                         : "このレイヤーはピクセル操作できません。";
        // !anime is passed as wholeSet: a plain page's copy goes onto the set, and a frame's copy
        // goes onto that frame.
        surface = takeImageForEditing(*layer, surface, !anime);
        if (!surface)
            return anime ? "このアニメーションレイヤーにはピクセル操作できないフレームがあります。"
                         : "このレイヤーはピクセル操作できません。";
        // An error stops the loop, and the frames edited before it keep their changes.
        std::string error = processPixels(surface, block);
        if (!error.empty())
            return error;
        // Edited in place: the layers showing it must draw it again.
        layer->addDirtyFlags(DIRTY_REDRAW);
        // The frames of an animation only mark themselves. A plain page also marks the set.
        if (!anime)
            addDirtyFlags(DIRTY_REDRAW);
    }
    return std::string();
}

} // namespace veltane
