// The text layer of message layers and back-log pages: a text layer whose text may carry
// links. Between beginLink (or beginColorLink) and endLink every glyph added joins the open
// link; each link glyph gets a highlight layer that takes the pointer events, and each link
// polls its glyphs once per frame and calls its click, enter and leave callbacks. A plain link
// lights up with a pulsing white highlight while the pointer is over it; a colour link shows
// its glyphs in other colours instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "text/TextLayer.h"

namespace veltane {

class CFontRenderer;

class CLinkableTextLayer : public CTextLayer {
public:
    using LinkCallback = std::function<void()>;

    // A glyph that may belong to a link.
    class CLinkableOneChar : public COneChar {
    public:
        CLinkableOneChar() = default;
        ~CLinkableOneChar() override;

        // Binds the highlight layer's click, rollover and rollout to this glyph.
        virtual void enableLink();
        // Forgets clicks and hovering and unbinds the highlight layer; a plain link's
        // highlight goes dark, a colour link keeps its colours.
        virtual void disableLink();
        // Plain link: the highlight pulses (0 to 0.5 and back, 500 ms each way, without
        // end). Colour link: the highlight colours show.
        virtual void startHoverTween();
        // Plain link: the pulse ends at 0 after its current pass. Colour link: the normal
        // colours show.
        virtual void stopHoverTween();
        virtual void markClicked() { clicked = true; }
        virtual void markHovered() { hovered = true; }
        virtual void clearHovered() { hovered = false; }

        // The copy takes over the highlight layer and the hover state.
        std::unique_ptr<COneChar> copy() override;
        int getDirtyFlags() override;
        void clearDirtyFlags() override;
        void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
        void onRender(CMatrix2D &world, float alpha, int dirty) override;

        bool clicked = false;
        bool hovered = false;
        int linkKind = 0;                   // 0 plain, 1 colour
        std::shared_ptr<ILayer> hoverLayer; // null outside links
        int hoverState = 0;                 // plain: id of the hover tween; colour: 1 while highlighted

    private:
        bool hoverTweenRunning() const;

        bool linkEnabled = false;
    };

    // One link: the glyphs it polls (owned by the lines) and its callbacks.
    class COneLink {
    public:
        COneLink(CLinkableTextLayer *owner, LinkCallback onClick, LinkCallback onEnter, LinkCallback onLeave)
            : owner(owner), onClick(std::move(onClick)), onEnter(std::move(onEnter)),
              onLeave(std::move(onLeave)) {}
        virtual ~COneLink() = default;

        // Once per frame: a click disables every link of the layer and calls onClick; the
        // pointer arriving or leaving starts or stops the hover highlight.
        virtual void update();
        // The link lets go of its glyphs and callbacks: it never reacts again.
        void release();

        std::vector<CLinkableOneChar *> chars;
        CLinkableTextLayer *owner;
        LinkCallback onClick;
        LinkCallback onEnter;
        LinkCallback onLeave;
        bool hovered = false;
    };

    CLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                       std::shared_ptr<IGraphicsRenderer> renderer);
    ~CLinkableTextLayer() override;

    // The links move to the copy, bound to its glyphs; this layer keeps none.
    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    void onUpdate(CMatrix2D &world, float alpha, int dirty) override;

    bool addBlock(std::unique_ptr<COneBlock> block) override;
    void clearWithTween(const std::vector<CTweenInfo> &infos) override;
    std::unique_ptr<COneChar> createChar(int32_t code, bool ruby) override;
    // Closes an open link first.
    void arrangeLines() override;

    virtual void beginLink(LinkCallback onClick, LinkCallback onEnter, LinkCallback onLeave);
    // colors: colour, shadow colour and outline colour (0xRRGGBB) of the highlighted glyphs;
    // missing ones are 0.
    virtual void beginColorLink(LinkCallback onClick, LinkCallback onEnter, LinkCallback onLeave,
                                const std::vector<uint32_t> &colors);
    virtual void endLink();
    virtual void enableLinks();
    virtual void disableLinks();

    const std::vector<std::shared_ptr<COneLink>> &getLinks() const { return links; }
    bool isLinkOpen() const { return linkOpen; }

protected:
    void discardBlock(std::unique_ptr<COneBlock> block) override;
    void releaseLinks();

    int linkKind = 0;
    std::vector<uint32_t> linkColors;
    std::vector<std::shared_ptr<COneLink>> links;
    bool linkOpen = false;
};

std::shared_ptr<CLinkableTextLayer> makeLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                                                          std::shared_ptr<IGraphicsRenderer> renderer);

} // namespace veltane
