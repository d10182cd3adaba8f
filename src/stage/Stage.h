// The display's root object, one per game window: it chooses and owns the renderer, the image
// loaders, the surface manager and the layer tree, carries transitions, side bars, message
// layers and screen captures, and places the game screen in the window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "geometry/Matrix2D.h"
#include "text/Font.h"

namespace veltane {

namespace platform {
class IFramePresenter;
}

class CGameWindow;
class CVeltanePackFileFactory;
class CImageLoaders;
class CSurfaceManager;
class CVeltaneLayer;
class ISurfaceLender;
class CLinkableTextLayer;
class CVideo;
class IDisplayObject;
class ILayer;
class ISurface;

// How stages make their renderers. The GPU renderer is optional: while makeGpuRenderer is
// empty, returns nothing, or gives a renderer that fails to initialise, the stage uses the
// software renderer. Tests replace both members (and restore them).
struct StageRendererFactories {
    std::function<std::shared_ptr<IGraphicsRenderer>()> makeGpuRenderer;
    // The presenter of the software renderer: the SDL one for a window with a native window,
    // else one without a display, sized to the window's client area (or to the game size of
    // the settings when there is no window at all).
    std::function<std::shared_ptr<platform::IFramePresenter>(CGameWindow *window)> makePresenter;
    // The fonts of each new message layer, in the order its font renderer tries them. While
    // it is empty a layer gets FreeType, pre-rendered and system fonts of its own.
    std::function<FontList()> makeMessageFonts;
};
StageRendererFactories &stageRendererFactories();
// Whether a stage made now tries the GPU renderer first: neither "fsr" on the command line nor
// "ini.ForceSoftwareRender" asks for the software renderer, and there is a GPU renderer to make.
bool wantsGpuRenderer();
// The defaults: no GPU renderer in this build yet, and the presenter rule above.
StageRendererFactories defaultStageRendererFactories();

class CStage {
public:
    enum TransitionState { TRANSITION_NONE = 0, TRANSITION_FADE = 1, TRANSITION_RULE = 2 };

    struct MessageLayerEntry {
        std::shared_ptr<CLinkableTextLayer> layer;
        // Drawn as a child of the root layer (inside a wrapper named like the message layer).
        bool attached = false;
    };
    using MessageLayerMap = std::map<std::string, MessageLayerEntry>;
    using MessageLayerTweenMap = std::map<std::string, std::set<int>>;
    using OverlayObjectMap = std::map<std::string, std::shared_ptr<IDisplayObject>>;

    // Builds the renderer, loaders, surface manager, layer tree, bars, video player and the
    // unnamed message layer. window may be null (headless); the stage then draws into memory.
    explicit CStage(CGameWindow *window);
    // Stops the tweens recorded per message layer, then releases everything.
    ~CStage();
    CStage(const CStage &) = delete;
    CStage &operator=(const CStage &) = delete;

    // The per-frame update pass (suspended while a transition runs).
    void update();
    // The per-frame draw; presents unless power saving finds nothing changed.
    void render();
    // Draws the scene with the given placement: the root (and a running transition), overlay
    // objects, detached message layers and the top object.
    void renderLayers(const CMatrix2D &matrix);
    // Ends a transition and swaps the root's pages; the next frame is drawn.
    void flip();
    // Makes the named message layer current, creating it on first use. mode 1 attaches it to
    // the root layer, -1 detaches it, 0 leaves the attachment as it is.
    void activateMessageLayer(const std::string &name, int mode);
    // Removes the layer at the dotted path; names (when given) receives the full names of the
    // layer and all its descendants.
    void removeLayer(const std::string &name, std::vector<std::string> *names);
    // The last capture without the bars, resampled to width x height (format 1); empty when
    // nothing was captured or the size cannot be made.
    std::shared_ptr<ISurface> takeScreenshot(int width, int height);
    // Places the game screen and the bars for the renderer's current size.
    void layoutScreen();
    // A new, empty root layer (the interpreter's start and reset).
    void resetRootLayer();
    // While a transition runs, this layer tree is drawn in place of the root's shown page: the
    // picture from before a load, which the root layer no longer holds. The flip that ends
    // the transition lets it go.
    void setTransitionSource(std::shared_ptr<CVeltaneLayer> layer) { transitionSource = std::move(layer); }
    const std::shared_ptr<CVeltaneLayer> &getTransitionSource() const { return transitionSource; }

    bool usesGdiRenderer() const { return isSoftwareRenderer; }
    int getScreenWidth() const { return gameWidth; }
    int getScreenHeight() const { return gameHeight; }
    void setTransitionProgress(int step) { transitionStep = step; }

    CGameWindow *getWindow() const { return window; }
    // The native window the renderers bind to (null when headless).
    WindowHandle getNativeWindow() const;
    const std::shared_ptr<IGraphicsRenderer> &getRenderer() const { return renderer; }
    const std::shared_ptr<CVeltaneLayer> &getRootLayer() const { return rootLayer; }
    const std::shared_ptr<CSurfaceManager> &getSurfaceManager() const { return surfaceManager; }
    // What engine layers made for this stage borrow their images from: the surface manager.
    const std::shared_ptr<ISurfaceLender> &surfaceLender() const { return lender; }
    const std::shared_ptr<CImageLoaders> &getImageLoaders() const { return imageLoaders; }
    const std::shared_ptr<CVeltanePackFileFactory> &getFileFactory() const { return fileFactory; }

    const std::shared_ptr<ILayer> &getTransitionLayer() const { return transitionLayer; }
    const std::shared_ptr<ISurface> &getTransitionMask() const { return transitionMask; }
    void setTransitionMask(std::shared_ptr<ISurface> mask) { transitionMask = std::move(mask); }
    int getTransitionState() const { return transitionState; }
    void setTransitionState(int state) { transitionState = state; }
    int getTransitionStep() const { return transitionStep; }
    int getTransitionVague() const { return transitionVague; }
    void setTransitionVague(int vague) { transitionVague = vague; }
    // The back-page snapshot of a running transition is drawn again (a lost device, a flip).
    void setCapturePending(bool pending) { capturePending = pending; }

    const std::shared_ptr<ISurface> &getCaptureSurface() const { return captureSurface; }
    float getCaptureOffsetX() const { return captureOffsetX; }
    float getCaptureOffsetY() const { return captureOffsetY; }
    // The bar sizes at the moment of a capture (the takess tag).
    void setCaptureOffsets(float x, float y) {
        captureOffsetX = x;
        captureOffsetY = y;
    }

    float getScreenScale() const { return screenScale; }
    float getScreenOffsetX() const { return screenOffsetX; }
    float getScreenOffsetY() const { return screenOffsetY; }
    const CMatrix2D &getUpdateMatrix() const { return updateMatrix; }
    const CMatrix2D &getScreenMatrix() const { return screenMatrix; }
    bool isSideCut() const { return sideCut; }
    const std::shared_ptr<ILayer> &getSideLayer1() const { return sideLayer1; }
    const std::shared_ptr<ILayer> &getSideLayer2() const { return sideLayer2; }
    const std::shared_ptr<ISurface> &getSideSurface() const { return sideSurface; }
    const std::shared_ptr<ISurface> &getSidePicture() const { return sidePicture; }

    const std::shared_ptr<CLinkableTextLayer> &getCurrentMessageLayer() const { return currentMessageLayer; }
    MessageLayerMap &getMessageLayers() { return messageLayers; }
    MessageLayerTweenMap &getMessageLayerTweens() { return messageLayerTweens; }
    OverlayObjectMap &getOverlayObjects() { return overlayObjects; }
    const std::shared_ptr<IDisplayObject> &getTopObject() const { return topObject; }
    void setTopObject(std::shared_ptr<IDisplayObject> object) { topObject = std::move(object); }
    // Adds a picture drawn above everything, the bars included, in window pixels (the input
    // dialog, the text field of the ime tag); later ones are drawn over earlier ones. The stage
    // does not keep it alive: once its owner lets it go, it is no longer drawn.
    void addWindowOverlay(const std::shared_ptr<IDisplayObject> &overlay);
    int getPowerSaving() const { return powerSaving; }
    void setPowerSaving(int mode) { powerSaving = mode; }
    const std::shared_ptr<CVideo> &getFullWindowVideo() const { return fullWindowVideo; }

private:
    void chooseRenderer();
    // Power saving 1: something would look different if drawn now.
    bool hasChanges();
    // The wrapper that shows a message layer as a child of the root.
    void attachMessageLayer(const std::string &name, const std::shared_ptr<CLinkableTextLayer> &layer);

    std::shared_ptr<CVeltanePackFileFactory> fileFactory;
    std::shared_ptr<CImageLoaders> imageLoaders;
    std::shared_ptr<CSurfaceManager> surfaceManager;
    std::shared_ptr<ISurfaceLender> lender;
    std::shared_ptr<CVeltaneLayer> rootLayer;
    std::shared_ptr<CVeltaneLayer> transitionSource;
    std::shared_ptr<ILayer> transitionLayer;
    std::shared_ptr<ISurface> transitionMask;
    int transitionState = TRANSITION_NONE;
    int transitionStep = 0;
    int transitionVague = 32;
    bool capturePending = true;
    float screenScale = 1.0f;
    float screenOffsetX = 0.0f;
    float screenOffsetY = 0.0f;
    MessageLayerMap messageLayers;
    MessageLayerTweenMap messageLayerTweens;
    std::shared_ptr<CLinkableTextLayer> currentMessageLayer;
    OverlayObjectMap overlayObjects;
    std::shared_ptr<IDisplayObject> topObject;
    std::vector<std::weak_ptr<IDisplayObject>> windowOverlays;
    int powerSaving = 0;
    // Power saving 1: the last update pass found changes that the frame has not drawn yet.
    bool changesSeen = false;
    std::shared_ptr<CVideo> fullWindowVideo;
    // The last frame drawn showed the full-window video.
    bool videoShown = false;
    CGameWindow *window;
    bool isSoftwareRenderer = false;
    std::shared_ptr<IGraphicsRenderer> renderer;
    int gameWidth = 0;
    int gameHeight = 0;
    bool sideCut = false;
    std::shared_ptr<ILayer> sideLayer1;
    std::shared_ptr<ILayer> sideLayer2;
    std::shared_ptr<ISurface> sideSurface;
    std::shared_ptr<ISurface> sidePicture;
    CMatrix2D updateMatrix;
    CMatrix2D screenMatrix;
    CMatrix2D identityMatrix;
    std::shared_ptr<ISurface> captureSurface;
    float captureOffsetX = 0.0f;
    float captureOffsetY = 0.0f;
};

} // namespace veltane
