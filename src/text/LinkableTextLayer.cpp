// Linkable text layer: links over glyphs, their highlight layers and hover pulses, and the
// per-frame poll that turns pointer events into click, enter and leave callbacks.
#include "text/LinkableTextLayer.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "display/TweenRegistry.h"
#include "text/FontRenderer.h"

namespace veltane {

namespace {

// A hover pulse runs highlight alpha from 0 to 0.5 over 500 ms and back.
constexpr uint32_t kHoverPulseMs = 500;
constexpr float kHoverPulseAlpha = 0.5f;

// A highlight side in whole pixels; 0 for a side that is empty or beyond any surface.
int highlightSide(float value) {
    // Rounded up so a partial pixel is covered: 12.2 gives 13; NaN fails both tests and gives 0.
    const float side = std::ceil(value);
    return side > 0.0f && side <= 65536.0f ? static_cast<int>(side) : 0;
}

} // namespace

// Link glyphs.

CLinkableTextLayer::CLinkableOneChar::~CLinkableOneChar() {
    // The event handlers capture this glyph's address, so they are removed with it and the pulse
    // is stopped.
    if (hoverTweenRunning())
        findTween(hoverState)->stop();
    if (hoverLayer)
        for (int type : {ILayer::EVENT_CLICK, ILayer::EVENT_ROLLOVER, ILayer::EVENT_ROLLOUT})
            hoverLayer->setEventHandler(type, nullptr);
}

bool CLinkableTextLayer::CLinkableOneChar::hoverTweenRunning() const {
    // Only plain links (kind 0) pulse; a colour link uses hoverState as a 0/1 show flag. findTween
    // is null once the tween is gone.
    return linkKind == 0 && hoverState != 0 && findTween(hoverState) != nullptr;
}

void CLinkableTextLayer::CLinkableOneChar::enableLink() {
    if (!hoverLayer)
        return;
    // Each handler only sets a flag; COneLink::update reads them on the owner's next update.
    hoverLayer->setEventHandler(ILayer::EVENT_CLICK, [this] { markClicked(); });
    hoverLayer->setEventHandler(ILayer::EVENT_ROLLOVER, [this] { markHovered(); });
    hoverLayer->setEventHandler(ILayer::EVENT_ROLLOUT, [this] { clearHovered(); });
    linkEnabled = true;
}

void CLinkableTextLayer::CLinkableOneChar::disableLink() {
    // Pending flags are dropped so the next poll reports nothing.
    clicked = false;
    hovered = false;
    if (hoverTweenRunning())
        findTween(hoverState)->stop();
    linkEnabled = false;
    if (!hoverLayer)
        return;
    // A plain highlight goes dark; a colour link's highlight is hidden by hoverState at render.
    if (linkKind == 0)
        hoverLayer->setAlpha(0.0f);
    for (int type : {ILayer::EVENT_CLICK, ILayer::EVENT_ROLLOVER, ILayer::EVENT_ROLLOUT})
        hoverLayer->setEventHandler(type, nullptr);
}

void CLinkableTextLayer::CLinkableOneChar::startHoverTween() {
    // For a colour link, 1 makes onRender show the highlighted glyph instead of the normal one.
    if (linkKind != 0) {
        hoverState = 1;
        return;
    }
    if (hoverTweenRunning())
        findTween(hoverState)->stop();
    if (!hoverLayer)
        return;
    // The tween holds the highlight layer, so it never writes into a layer that is gone.
    std::shared_ptr<ILayer> layer = hoverLayer;
    auto *tween = new TTween<float>([layer](float alpha) { layer->setAlpha(alpha); }, 0.0f, kHoverPulseAlpha,
                                    kHoverPulseMs, 0);
    // Repeats until stopHoverTween replaces the -1 with a finite count.
    tween->yoyoCount = -1;
    // The id that findTween looks the pulse up by.
    hoverState = registerTween(tween);
}

void CLinkableTextLayer::CLinkableOneChar::stopHoverTween() {
    if (linkKind != 0) {
        hoverState = 0;
        return;
    }
    if (!hoverTweenRunning())
        return;
    // End at alpha 0 after the pass under way.
    if (auto *tween = dynamic_cast<TTween<float> *>(findTween(hoverState)))
        tween->yoyoCount = tween->isReversed() ? 0 : 1;
}

std::unique_ptr<CTextLayer::COneChar> CLinkableTextLayer::CLinkableOneChar::copy() {
    // The highlight layer and its pulse move to the copy and leave this glyph; handlers are set
    // again on the copy because they capture the glyph's address.
    auto result = std::make_unique<CLinkableOneChar>();
    result->copyCharFrom(*this);
    result->clicked = clicked;
    result->hovered = hovered;
    result->linkKind = linkKind;
    result->hoverLayer = std::move(hoverLayer);
    result->hoverState = hoverState;
    hoverLayer.reset();
    hoverState = 0;
    if (linkEnabled) {
        result->enableLink();
        linkEnabled = false;
    }
    return result;
}

int CLinkableTextLayer::CLinkableOneChar::getDirtyFlags() {
    // Includes the highlight's flags, so a pulse alone marks the glyph dirty.
    int flags = COneChar::getDirtyFlags();
    if (hoverLayer)
        flags |= hoverLayer->getDirtyFlags();
    return flags;
}

void CLinkableTextLayer::CLinkableOneChar::clearDirtyFlags() {
    COneChar::clearDirtyFlags();
    if (hoverLayer)
        hoverLayer->clearDirtyFlags();
}

void CLinkableTextLayer::CLinkableOneChar::onUpdate(CMatrix2D &world, float alphaLevel, int dirty) {
    COneChar::onUpdate(world, alphaLevel, dirty);
    if (hoverLayer)
        hoverLayer->update(world, alphaLevel);
}

void CLinkableTextLayer::CLinkableOneChar::onRender(CMatrix2D &world, float alphaLevel, int) {
    // A plain link shows both (its highlight is dark at alpha 0); a colour link either its
    // normal glyph or the highlighted one.
    if (glyphLayer && (linkKind == 0 || hoverState == 0))
        glyphLayer->render(world, alphaLevel);
    if (hoverLayer && (linkKind == 0 || hoverState != 0))
        hoverLayer->render(world, alphaLevel);
}

// Links.

void CLinkableTextLayer::COneLink::update() {
    // Polled once per frame by the owning layer's onUpdate.
    bool clickedAny = false;
    bool hoveredAny = false;
    for (CLinkableOneChar *c : chars) {
        clickedAny = clickedAny || c->clicked;
        // Clicks are used up by each poll; hovered stays, as it follows rollover and rollout
        // events.
        c->clicked = false;
        hoveredAny = hoveredAny || c->hovered;
    }
    if (clickedAny) {
        // Every link of the layer stops reacting before the callback runs.
        if (owner)
            owner->disableLinks();
        hovered = false;
        // Copies are called because a callback may release this link, which empties the callbacks.
        const LinkCallback callback = onClick;
        if (callback)
            callback();
        return;
    }
    // Enter fires when the first glyph is hovered, leave when none are; moving between glyphs of
    // one link fires nothing.
    if (hovered) {
        if (hoveredAny)
            return;
        for (CLinkableOneChar *c : chars)
            c->stopHoverTween();
        hovered = false;
        const LinkCallback callback = onLeave;
        if (callback)
            callback();
    } else {
        if (!hoveredAny)
            return;
        for (CLinkableOneChar *c : chars)
            c->startHoverTween();
        hovered = true;
        const LinkCallback callback = onEnter;
        if (callback)
            callback();
    }
}

void CLinkableTextLayer::COneLink::release() {
    // A released link may still be held by an onUpdate poll; with no glyphs and hovered false its
    // update returns at once.
    chars.clear();
    owner = nullptr;
    onClick = nullptr;
    onEnter = nullptr;
    onLeave = nullptr;
    hovered = false;
}

// The layer.

CLinkableTextLayer::CLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                                       std::shared_ptr<IGraphicsRenderer> renderer)
    : CTextLayer(std::move(fontRenderer), std::move(renderer)) {}

CLinkableTextLayer::~CLinkableTextLayer() {
    releaseLinks();
}

std::shared_ptr<IDisplayObject> CLinkableTextLayer::clone(bool copyState) {
    // Without copyState the copy is an empty layer over the same renderers.
    auto copy = std::make_shared<CLinkableTextLayer>(fontRenderer, renderer);
    if (!copyState)
        return copy;
    // Maps each glyph of this layer to its copy.
    COneLine::CharMap glyphs;
    copy->copyTextFrom(*this, &glyphs);
    copy->linkKind = linkKind;
    copy->linkColors = linkColors;
    copy->linkOpen = linkOpen;
    // The links follow their glyphs (and highlight layers) into the copy.
    for (auto &link : links) {
        std::vector<CLinkableOneChar *> moved;
        for (CLinkableOneChar *c : link->chars) {
            auto found = glyphs.find(c);
            if (found != glyphs.end())
                if (auto *target = dynamic_cast<CLinkableOneChar *>(found->second))
                    moved.push_back(target);
        }
        link->chars = std::move(moved);
        link->owner = copy.get();
    }
    // This layer is left with no links and none open.
    copy->links = std::move(links);
    links.clear();
    linkOpen = false;
    return copy;
}

void CLinkableTextLayer::onUpdate(CMatrix2D &world, float alphaLevel, int dirty) {
    CTextLayer::onUpdate(world, alphaLevel, dirty);
    // A callback may clear the page (releasing the links) or begin new links.
    const std::vector<std::shared_ptr<COneLink>> polled = links;
    for (const auto &link : polled)
        link->update();
}

bool CLinkableTextLayer::addBlock(std::unique_ptr<COneBlock> block) {
    COneBlock *placed = block.get();
    // The base takes the block; placed still points at it once added, and true means it was not
    // added.
    if (CTextLayer::addBlock(std::move(block)))
        return true;
    // An open link takes every linkable glyph of the block, ruby glyphs included.
    if (linkOpen && !links.empty()) {
        COneLink &link = *links.back();
        for (auto *glyphs : {&placed->chars, &placed->rubyChars})
            for (auto &c : *glyphs)
                if (auto *linkable = dynamic_cast<CLinkableOneChar *>(c.get()))
                    link.chars.push_back(linkable);
    }
    return false;
}

void CLinkableTextLayer::discardBlock(std::unique_ptr<COneBlock> block) {
    // Glyphs about to be destroyed are removed from every link first, so no link keeps a dangling
    // pointer.
    std::unordered_set<const COneChar *> gone;
    for (auto *glyphs : {&block->chars, &block->rubyChars})
        for (auto &c : *glyphs)
            gone.insert(c.get());
    for (auto &link : links) {
        auto &chars = link->chars;
        chars.erase(std::remove_if(chars.begin(), chars.end(),
                                   [&gone](CLinkableOneChar *c) { return gone.count(c) != 0; }),
                    chars.end());
    }
    CTextLayer::discardBlock(std::move(block));
}

void CLinkableTextLayer::clearWithTween(const std::vector<CTweenInfo> &infos) {
    CTextLayer::clearWithTween(infos);
    // The page is gone, so all links are released and any open one closed.
    releaseLinks();
    linkOpen = false;
}

void CLinkableTextLayer::releaseLinks() {
    for (auto &link : links)
        link->release();
    links.clear();
}

std::unique_ptr<CTextLayer::COneChar> CLinkableTextLayer::createChar(int32_t code, bool ruby) {
    auto glyph = std::make_unique<CLinkableOneChar>();
    initChar(*glyph, code, ruby);
    glyph->linkKind = linkKind;
    // Outside a link, or without a renderer, a glyph gets no highlight and no handlers.
    if (!linkOpen || !renderer)
        return glyph; // a glyph outside links has no highlight
    const CProperty &p = property;
    if (linkKind == 0) {
        // The band is the glyph's line height in its block: size 24, spaceMiddle 4, shadow 2,
        // outline 1 and spaceBottom 3 give 35.
        const float band = ruby ? static_cast<float>(p.rubySize) + p.spaceTop +
                                      static_cast<float>(p.rubyShadow) +
                                      2.0f * static_cast<float>(p.rubyOutline)
                                : static_cast<float>(p.size) + p.spaceMiddle + static_cast<float>(p.shadow) +
                                      2.0f * static_cast<float>(p.outline) + p.spaceBottom;
        const int width = highlightSide(glyph->advance);
        const int height = highlightSide(band);
        std::shared_ptr<ISurface> surface = width > 0 && height > 0 ? renderer->createSurface() : nullptr;
        // create returns false on success; the white cell is added over the glyph, so at alpha 0.5
        // it brightens it by half.
        if (surface && !surface->create(width, height, SURFACE_ARGB32, 0)) {
            surface->lock();
            surface->fill(0xFFFFFFFFu);
            surface->extendEdges();
            if (std::shared_ptr<ILayer> layer = renderer->createLayer()) {
                layer->setSurface(surface);
                // The highlight covers the glyph's cell in its band of the block.
                layer->setY(-(ruby ? p.spaceTop : p.spaceMiddle));
                layer->setAlpha(0.0f);
                layer->setBlendMode(BLEND_ADD);
                glyph->hoverLayer = layer;
            }
        }
    } else if (fontRenderer) {
        // A missing colour is 0.
        const auto color = [this](size_t i) { return i < linkColors.size() ? linkColors[i] : 0u; };
        const CFontRenderer::CCharSurface record =
            fontRenderer->renderText(code, color(0), color(1), color(2));
        if (record.surface) {
            if (std::shared_ptr<ILayer> layer = renderer->createLayer()) {
                layer->setSurface(record.surface);
                layer->setX(record.offsetX);
                layer->setY(record.offsetY);
                layer->setClipRect(record.rect);
                layer->setBlendMode(p.layerMode);
                glyph->hoverLayer = layer;
            }
        }
    }
    // Does nothing when no highlight layer was made, so such a glyph is in the link but never
    // reacts.
    glyph->enableLink();
    return glyph;
}

void CLinkableTextLayer::arrangeLines() {
    // Arranging lines closes an open link; later text is outside it.
    if (linkOpen)
        endLink();
    CTextLayer::arrangeLines();
}

void CLinkableTextLayer::beginLink(LinkCallback onClick, LinkCallback onEnter, LinkCallback onLeave) {
    if (linkOpen)
        endLink();
    // Glyphs created after this take kind 0; addBlock puts them in the new link at the back.
    linkKind = 0;
    links.push_back(
        std::make_shared<COneLink>(this, std::move(onClick), std::move(onEnter), std::move(onLeave)));
    linkOpen = true;
}

void CLinkableTextLayer::beginColorLink(LinkCallback onClick, LinkCallback onEnter, LinkCallback onLeave,
                                        const std::vector<uint32_t> &colors) {
    if (linkOpen)
        endLink();
    linkKind = 1;
    linkColors = colors;
    // Padded to three colours with 0.
    if (linkColors.size() < 3)
        linkColors.resize(3, 0);
    links.push_back(
        std::make_shared<COneLink>(this, std::move(onClick), std::move(onEnter), std::move(onLeave)));
    linkOpen = true;
}

void CLinkableTextLayer::endLink() {
    // Only stops collecting; glyphs already in the link stay.
    linkOpen = false;
}

void CLinkableTextLayer::enableLinks() {
    // Attaches the handlers again, as after a click has disabled them.
    for (auto &link : links)
        for (CLinkableOneChar *c : link->chars)
            c->enableLink();
}

void CLinkableTextLayer::disableLinks() {
    for (auto &link : links)
        for (CLinkableOneChar *c : link->chars)
            c->disableLink();
}

std::shared_ptr<CLinkableTextLayer> makeLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                                                          std::shared_ptr<IGraphicsRenderer> renderer) {
    return std::make_shared<CLinkableTextLayer>(std::move(fontRenderer), std::move(renderer));
}

} // namespace veltane
