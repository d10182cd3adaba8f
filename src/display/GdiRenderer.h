// The software renderer: a 32-bit frame buffer that layers composite into in memory, shown
// through a presenter. It works with or without a display.
//
// What layers draw onto the screen is recorded during the frame and composited at its end,
// tile row by tile row, and only where the frame changed: a draw whose layer, image, place,
// blend and alpha are those of the last frame and whose layer is not marked DIRTY_REDRAW is
// taken as drawn already. So a layer that changes its image's pixels in place marks itself
// DIRTY_REDRAW, and a layer kind that draws by other means reports its old and new bounds
// through addDamage. Reading or writing the frame buffer's pixels from outside first finishes
// the recorded draws; writing them makes the next frame draw everything.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "display/BlitRegion.h"
#include "display/DamageGrid.h"
#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "platform/FramePresenter.h"

namespace veltane {

namespace detail {
// ISurface::clear and IGraphicsRenderer::clear share a signature but not a meaning: the frame
// buffer clears itself, the renderer clears its current render target. Each base seals its
// own, so the two stay apart in the renderer.
class FrameBufferSurface : public CSurface {
public:
    void clear() final {
        beforePixelAccess(true);
        CSurface::clear();
    }

protected:
    // Called before the frame buffer's pixels are read (writes false) or may be written.
    virtual void beforePixelAccess(bool writes) = 0;
};
class RendererWithTargetClear : public IGraphicsRenderer {
public:
    void clear() final { clearRenderTarget(); }
    virtual void clearRenderTarget() = 0;
};
} // namespace detail

class CGdiRenderer : public detail::FrameBufferSurface,
                     public detail::RendererWithTargetClear,
                     public std::enable_shared_from_this<CGdiRenderer> {
public:
    explicit CGdiRenderer(std::shared_ptr<platform::IFramePresenter> presenter);
    ~CGdiRenderer() override = default;

    // Makes the frame buffer the window's client size (format 1); true for an empty client area.
    bool initialize(WindowHandle window) override;
    bool beginFrame() override { return false; }
    // Composites what the frame changed and shows it.
    void endFrame() override;
    // IGraphicsRenderer::clear: clears the current render target (the frame buffer or a
    // redirected target).
    void clearRenderTarget() override;
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    ISurface *getRenderTarget() override { return gdiRenderTarget; }
    void setRenderTarget(ISurface *surface) override;
    void captureScreen(std::shared_ptr<ISurface> surface) override;
    bool isClearPending() override { return clearPending != 0; }
    void setClearPending(bool pending) override { clearPending = pending ? 1 : 0; }
    std::shared_ptr<ILayer> createLayer() override;
    std::shared_ptr<ISurface> createSurface() override;
    std::string compileEffect(const std::string &, const std::string &) override { return std::string(); }

    // Shows the sourceClip part of the frame at targetClip; true when nothing is left after
    // clipping.
    virtual bool presentRect(const TRect<int> &targetClip, const TRect<int> &sourceClip);
    // Shows the whole frame.
    virtual void present();
    // The frame buffer's pixels (top-down rows, pitch = 4 x width).
    virtual const uint8_t *getBitmap();

    // The frame buffer's own pixel access finishes the recorded draws first.
    void lock() override;
    uint8_t *getLine(int y) override;
    uint32_t getPixel(const TPoint<int> &point) override;
    void fill(uint32_t value) override;
    void extendEdges() override;

    // True when target is the frame buffer (what layers draw onto the screen through).
    bool isScreen(const ISurface *target) const { return target == screenSurface(); }
    // A layer's draw onto the screen, identified by its owner (the layer) and made from the
    // source's region (format 1 or 2); sourceChanged: the layer's pixels may differ from the
    // last frame's although the source object is the same. Kept until the frame ends.
    void drawComposite(const void *owner, bool sourceChanged, std::shared_ptr<ISurface> source,
                       const CBlitRegion &region, int blendMode, int sourceKind, int level,
                       uint32_t colorKey);
    // The first layer drawn replaces the screen: a copy of its pixels.
    void drawCopy(const void *owner, bool sourceChanged, std::shared_ptr<ISurface> source,
                  const CBlitRegion &region);
    // Clears the whole screen to transparent black.
    void drawClear(const void *owner);
    // Marks screen pixels that change in this frame (a layer's old and new bounds) whatever
    // the recorded draws say.
    void addDamage(const TRect<int> &rect);
    // Off: every frame is composited whole (the comparison the damage tracking is tested
    // against).
    void setDamageTracking(bool on) { damageTracking = on; }
    bool isDamageTracking() const { return damageTracking; }

private:
    struct ScreenDraw {
        enum Kind { CLEAR, COPY, COMPOSITE };
        int kind = CLEAR;
        const void *owner = nullptr;
        int occurrence = 0;               // how many draws of this owner came before in the frame
        std::shared_ptr<ISurface> source; // held until the draw ran (null in the last frame's list)
        const ISurface *sourceId = nullptr;
        uint64_t sourceGeneration = 0; // the source's turns as render target so far
        CBlitRegion region;
        int blendMode = 0;
        int sourceKind = 0;
        int level = 0;
        uint32_t colorKey = 0;
        bool sourceChanged = false;
        // The draw replaces the pixels under it whatever they were.
        bool overwrites = false;
        bool sameDrawAs(const ScreenDraw &o) const;
    };

    ISurface *screenSurface() const {
        return const_cast<ISurface *>(static_cast<const ISurface *>(static_cast<const CSurface *>(this)));
    }
    void beforePixelAccess(bool writes) override;
    void record(ScreenDraw draw);
    // Composites the recorded draws where the frame changed.
    void finishDraws();
    void computeDamage();
    void runDraw(const ScreenDraw &draw, int x0, int y0, int x1, int y1);

    std::shared_ptr<platform::IFramePresenter> presenter;
    ISurface *gdiRenderTarget;
    int clearPending = 0;
    bool damageTracking = true;
    // The frame buffer may hold pixels the last recorded draws did not make.
    bool wholeFrameStale = true;
    bool runningDraws = false;
    std::vector<ScreenDraw> pending;
    std::vector<ScreenDraw> lastDrawn;
    std::unordered_map<const void *, int> drawCounts;
    CDamageGrid damage;
    CDamageGrid overwritten;
    // Pixels reported through addDamage.
    CDamageGrid reported;
    // What changed since the frame was last shown.
    CDamageGrid unshown;
    std::vector<std::pair<int, int>> spans;
    // Counts the times each surface became the render target: what was drawn into it may have
    // changed what layers showing it look like.
    std::unordered_map<const ISurface *, uint64_t> targetGenerations;
    uint64_t targetGenerationCount = 0;
};

std::shared_ptr<CGdiRenderer> makeGdiRenderer(std::shared_ptr<platform::IFramePresenter> presenter);

} // namespace veltane
