// The stage: renderer choice, construction of the display, the per-frame passes, transitions,
// message layers, screen placement and screenshots.
#include "stage/Stage.h"

#include <algorithm>

#include "display/GdiRenderer.h"
#include "display/GpuRenderer.h"
#include "display/ImageLoaders.h"
#include "display/Jpg.h"
#include "display/Layer.h"
#include "display/Png.h"
#include "display/PsdLoader.h"
#include "display/Surface.h"
#include "display/SurfaceCopy.h"
#include "display/SurfaceLender.h"
#include "display/SurfaceManager.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "input/InputBase.h"
#include "media/Video.h"
#include "platform/NullPresenter.h"
#include "platform/SdlWindowBackend.h"
#include "resource/DynamicVariables.h"
#include "resource/QueuedLog.h"
#include "resource/VeltanePackFile.h"
#include "stage/ScreenLayout.h"
#include "text/FontRenderer.h"
#include "text/FreeTypeFont.h"
#include "text/LinkableTextLayer.h"
#include "text/RenderedFont.h"
#include "text/SystemFont.h"
#include "window/GameWindow.h"

namespace veltane {

namespace {

// The game size of a game without settings (system.ini's defaults).
constexpr int kDefaultGameWidth = 800;
constexpr int kDefaultGameHeight = 600;

std::shared_ptr<platform::IFramePresenter> makeDefaultPresenter(CGameWindow *window) {
    if (window && window->getHandle() != platform::NullWindow &&
        platform::sdlWindowFromHandle(window->getHandle()))
        return platform::makeSdlPresenter();
    int width = 0, height = 0;
    if (window) {
        width = window->getWidth();
        height = window->getHeight();
    } else {
        CDynamicVariables &vars = CDynamicVariables::instance();
        width = vars.getInt("ini.Width");
        height = vars.getInt("ini.Height");
        if (width < 1 || height < 1) {
            width = kDefaultGameWidth;
            height = kDefaultGameHeight;
        }
    }
    return std::make_shared<platform::CNullPresenter>(width, height);
}

// What the renderers bind to: the SDL window of the game window, or nothing when headless.
WindowHandle nativeWindowOf(CGameWindow *window) {
    if (!window || window->getHandle() == platform::NullWindow)
        return nullptr;
    return platform::sdlWindowFromHandle(window->getHandle());
}

// What engine layers borrow their images from: the stage's surface manager.
class CSurfaceManagerLender : public ISurfaceLender {
public:
    explicit CSurfaceManagerLender(std::shared_ptr<CSurfaceManager> manager) : manager(std::move(manager)) {}
    void releaseSurface(ISurface *surface) override { manager->releaseSurface(surface); }
    int getBindCount(ISurface *surface) override { return manager->getBindCount(surface); }
    void removeCachedSurfaceByPointer(ISurface *surface) override {
        manager->removeCachedSurfaceByPointer(surface);
    }
    std::shared_ptr<ISurface> bindSurface(const std::string &name) override {
        return manager->bindSurface(name);
    }
    std::shared_ptr<ISurface> bindSurface(const std::string &name, bool marked) override {
        return manager->bindSurface(name, marked);
    }

private:
    std::shared_ptr<CSurfaceManager> manager;
};

} // namespace

StageRendererFactories defaultStageRendererFactories() {
    StageRendererFactories factories;
    factories.makeGpuRenderer = []() -> std::shared_ptr<IGraphicsRenderer> { return makeGpuRenderer(); };
    factories.makePresenter = makeDefaultPresenter;
    return factories;
}

StageRendererFactories &stageRendererFactories() {
    static StageRendererFactories factories = defaultStageRendererFactories();
    return factories;
}

CStage::CStage(CGameWindow *window) : window(window) {
    captureSurface = makeSurface();
    chooseRenderer();

    CDynamicVariables &vars = CDynamicVariables::instance();
    gameWidth = vars.getInt("ini.Width");
    gameHeight = vars.getInt("ini.Height");
    sideCut = vars.getBool("ini.SideCut");
    if (gameWidth == 0)
        gameWidth = renderer->getWidth();
    if (gameHeight == 0)
        gameHeight = renderer->getHeight();

    fileFactory = std::make_shared<CVeltanePackFileFactory>();
    imageLoaders = makeImageLoaders(fileFactory);
    imageLoaders->addLoader(std::make_shared<CPng>());
    imageLoaders->addLoader(std::make_shared<CJpg>());
    imageLoaders->addLoader(std::make_shared<CPsdLoader>(true));

    // The cache limit is widened with its sign: a negative setting means no limit.
    surfaceManager =
        makeSurfaceManager(renderer, imageLoaders, static_cast<int64_t>(vars.getInt("ini.SurfaceCacheSize")));
    lender = std::make_shared<CSurfaceManagerLender>(surfaceManager);
    rootLayer = std::make_shared<CVeltaneLayer>(renderer, surfaceLender());

    transitionLayer = renderer->createLayer();
    transitionMask = renderer->createSurface();
    std::shared_ptr<ISurface> snapshot = renderer->createSurface();
    transitionLayer->setSurface(snapshot);
    snapshot->create(gameWidth, gameHeight, SURFACE_RGB32, SURFACE_RENDER_TARGET);

    sideLayer1 = renderer->createLayer();
    sideLayer2 = renderer->createLayer();
    sideSurface = renderer->createSurface();
    sideLayer1->setSurface(sideSurface);
    sideLayer2->setSurface(sideSurface);

    std::string picture = vars.getString("ini.SidePicture");
    if (!picture.empty()) {
        sidePicture = makeSurface();
        if (imageLoaders->loadImage(sidePicture, picture))
            sidePicture.reset();
    }

    layoutScreen();
    fullWindowVideo = makeVideo(window);
    activateMessageLayer("", 0);
    powerSaving = vars.getInt("ini.PowerSaving");
}

CStage::~CStage() {
    // Tweens only point at their targets; stop those that still run on message layers before
    // the layers go.
    for (const auto &entry : messageLayers) {
        auto tweens = messageLayerTweens.find(entry.first);
        if (tweens == messageLayerTweens.end())
            continue;
        for (int id : tweens->second)
            if (ITween *tween = findTween(id))
                tween->stop();
    }
}

bool wantsGpuRenderer() {
    CDynamicVariables &vars = CDynamicVariables::instance();
    CDynamicVariables::StringMap arguments;
    vars.lookupStringMap("ApplicationArguments", arguments);
    const bool forceSoftware = arguments.count("fsr") != 0 || vars.getBool("ini.ForceSoftwareRender");
    return !forceSoftware && stageRendererFactories().makeGpuRenderer != nullptr;
}

void CStage::chooseRenderer() {
    StageRendererFactories &factories = stageRendererFactories();
    const platform::WindowHandle handle = window ? window->getHandle() : platform::NullWindow;
    WindowHandle native = nativeWindowOf(window);

    // The GPU renderer needs a window that can hold an OpenGL context. The main window is made
    // so from the start when the GPU renderer is wanted; another (made without, so that the
    // software path never loads OpenGL) is made again with OpenGL. Without a window the GPU
    // renderer cannot start. A window that holds OpenGL serves the software renderer too, so
    // it stays as it is when the GPU renderer does not start.
    if (wantsGpuRenderer()) {
        if (native)
            platform::enableOpenGL(handle);
        native = nativeWindowOf(window);
        std::shared_ptr<IGraphicsRenderer> gpu = factories.makeGpuRenderer();
        // A GPU renderer that cannot start is dropped without a message; one that found OpenGL
        // drawn by the CPU says so.
        if (gpu && !gpu->initialize(native)) {
            renderer = std::move(gpu);
        } else if (auto refused = std::dynamic_pointer_cast<CGpuRenderer>(gpu);
                   refused && !refused->getRefusedRenderer().empty()) {
            queueLogLine(2, "OpenGL の描画が CPU によるソフトウェア処理 (" + refused->getRefusedRenderer() +
                                ") のため、ソフトウェアレンダラーで描画します。");
        }
    }
    if (!renderer) {
        std::shared_ptr<platform::IFramePresenter> presenter =
            factories.makePresenter ? factories.makePresenter(window) : makeDefaultPresenter(window);
        std::shared_ptr<CGdiRenderer> gdi = makeGdiRenderer(std::move(presenter));
        // An empty client area leaves an empty frame buffer; the stage still works.
        gdi->initialize(native);
        renderer = std::move(gdi);
        isSoftwareRenderer = true;
    }
}

WindowHandle CStage::getNativeWindow() const {
    return nativeWindowOf(window);
}

void CStage::update() {
    // A full-window video plays on whatever else happens.
    if (fullWindowVideo)
        fullWindowVideo->update();
    // The update pass consumes some flags (a move is handled once the matrix is rebuilt), so
    // power saving looks at them before the pass clears them.
    if (powerSaving == 1 && !changesSeen && hasChanges())
        changesSeen = true;
    if (transitionState != TRANSITION_NONE)
        return;
    rootLayer->update(updateMatrix, 1.0f);
    rootLayer->clearDirtyFlags();
    for (auto &overlay : overlayObjects) {
        overlay.second->update(updateMatrix, 1.0f);
        overlay.second->clearDirtyFlags();
    }
    for (auto &entry : messageLayers) {
        if (entry.second.attached)
            continue;
        entry.second.layer->update(updateMatrix, 1.0f);
        entry.second.layer->clearDirtyFlags();
    }
}

bool CStage::hasChanges() {
    std::shared_ptr<ILayer> back = rootLayer->peekBackPage();
    if ((back && back->getDirtyFlags() != 0) || rootLayer->hasDirtyChildren(true))
        return true;
    if (transitionState != TRANSITION_NONE)
        return true;
    for (auto &overlay : overlayObjects)
        if (overlay.second->getDirtyFlags() != 0)
            return true;
    for (auto &entry : messageLayers)
        if (!entry.second.attached && entry.second.layer->getDirtyFlags() != 0)
            return true;
    for (const std::weak_ptr<IDisplayObject> &entry : windowOverlays) {
        std::shared_ptr<IDisplayObject> overlay = entry.lock();
        // One that went away leaves its place to be drawn again. A hidden one keeps the
        // repaint it has not drawn yet; that alone needs no frame.
        if (!overlay)
            return true;
        int dirty = overlay->getDirtyFlags();
        if (!overlay->isVisible())
            dirty &= ~DIRTY_REDRAW;
        if (dirty != 0)
            return true;
    }
    return false;
}

void CStage::addWindowOverlay(const std::shared_ptr<IDisplayObject> &overlay) {
    if (overlay)
        windowOverlays.push_back(overlay);
}

void CStage::render() {
    if (fullWindowVideo && fullWindowVideo->isOpen()) {
        // The video covers the window: every frame is drawn, whatever power saving says.
        videoShown = true;
        if (renderer->beginFrame())
            layoutScreen();
        renderer->clear();
        fullWindowVideo->render(*renderer);
        renderer->endFrame();
        return;
    }
    if (videoShown) {
        // The layers come back in full after a video, changed or not.
        videoShown = false;
        changesSeen = true;
    }
    if (powerSaving == 1) {
        if (!changesSeen && !hasChanges())
            return;
    } else if (powerSaving == 2) {
        powerSaving = 1;
    }
    changesSeen = false;

    if (renderer->beginFrame())
        layoutScreen();
    // Every frame starts from a cleared screen: layers need not cover it, and where none
    // does (around a message window, after a layer went) nothing of an earlier frame may stay.
    // The renderers find a clear made frame after frame unchanged and redraw nothing for it.
    renderer->clear();
    renderLayers(screenMatrix);
    sideLayer1->render(identityMatrix, 1.0f);
    sideLayer2->render(identityMatrix, 1.0f);
    for (size_t i = 0; i < windowOverlays.size();) {
        std::shared_ptr<IDisplayObject> overlay = windowOverlays[i].lock();
        if (!overlay) {
            windowOverlays.erase(windowOverlays.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        overlay->render(identityMatrix, 1.0f);
        overlay->clearDirtyFlags();
        ++i;
    }
    renderer->endFrame();
}

void CStage::renderLayers(const CMatrix2D &matrix) {
    if (transitionState == TRANSITION_NONE) {
        rootLayer->render(matrix, 1.0f);
        rootLayer->clearDirtyFlags();
    } else {
        (transitionSource ? transitionSource : rootLayer)->render(matrix, 1.0f);
        std::shared_ptr<ISurface> snapshot = transitionLayer->getSurface();
        if (snapshot &&
            (capturePending || rootLayer->getDirtyFlags() != 0 || rootLayer->hasDirtyChildren(false))) {
            capturePending = false;
            ISurface *previousTarget = renderer->getRenderTarget();
            const bool previousClearPending = renderer->isClearPending();
            renderer->setRenderTarget(snapshot.get());
            // The first layer drawn replaces the old snapshot...
            renderer->setClearPending(true);
            rootLayer->renderBackPage(identityMatrix, 1.0f);
            // ...and when nothing was drawn (an empty back page) the old one must not stay.
            if (renderer->isClearPending())
                renderer->clear();
            // The layer shows the new picture even when the surface object stayed the same.
            transitionLayer->addDirtyFlags(DIRTY_REDRAW);
            renderer->setRenderTarget(previousTarget);
            renderer->setClearPending(previousClearPending);
        }
        rootLayer->clearDirtyFlags();
        if (transitionState == TRANSITION_RULE) {
            transitionLayer->setMaskSurface(transitionMask);
            transitionLayer->setMaskTransition(transitionVague, transitionStep);
        }
        transitionLayer->render(matrix, 1.0f);
    }
    for (auto &overlay : overlayObjects) {
        overlay.second->render(matrix, 1.0f);
        overlay.second->clearDirtyFlags();
    }
    for (auto &entry : messageLayers) {
        if (entry.second.attached)
            continue;
        entry.second.layer->render(matrix, 1.0f);
        entry.second.layer->clearDirtyFlags();
    }
    if (topObject)
        topObject->render(matrix, 1.0f);
}

void CStage::flip() {
    if (transitionState == TRANSITION_RULE) {
        transitionLayer->setMaskSurface(nullptr);
        transitionLayer->setMaskTransition(-1, 0);
    }
    transitionState = TRANSITION_NONE;
    capturePending = true;
    transitionSource.reset();
    rootLayer->swapPages();
    if (powerSaving != 0)
        powerSaving = 2;
}

void CStage::attachMessageLayer(const std::string &name, const std::shared_ptr<CLinkableTextLayer> &layer) {
    rootLayer->setChild(name, std::make_shared<CVeltaneLayer>(true, renderer, surfaceLender(), layer));
}

void CStage::resetRootLayer() {
    rootLayer = std::make_shared<CVeltaneLayer>(renderer, surfaceLender());
}

void CStage::activateMessageLayer(const std::string &name, int mode) {
    auto found = messageLayers.find(name);
    if (found != messageLayers.end()) {
        MessageLayerEntry &entry = found->second;
        if (mode != 0 && entry.attached) {
            // The wrapper goes, and the layer continues as a copy of itself, so that nothing
            // else that held the old one draws into the new wrapper.
            rootLayer->setChild(name, nullptr);
            auto copy = std::dynamic_pointer_cast<CLinkableTextLayer>(entry.layer->clone(true));
            if (copy)
                entry.layer = copy;
        }
        if (mode < 0) {
            entry.attached = false;
        } else if (mode > 0) {
            entry.attached = true;
            attachMessageLayer(name, entry.layer);
        }
        currentMessageLayer = entry.layer;
        return;
    }

    FontList fonts;
    const StageRendererFactories &factories = stageRendererFactories();
    if (factories.makeMessageFonts) {
        fonts = factories.makeMessageFonts();
    } else {
        fonts.push_back(makeFreeTypeFont(fileFactory));
        fonts.push_back(makeRenderedFont(imageLoaders, fileFactory));
        fonts.push_back(std::make_shared<CSystemFont>());
    }
    std::shared_ptr<CFontRenderer> fontRenderer = makeFontRenderer(std::move(fonts), renderer);
    MessageLayerEntry entry;
    entry.layer = makeLinkableTextLayer(fontRenderer, renderer);
    entry.attached = mode > 0;
    if (entry.attached)
        attachMessageLayer(name, entry.layer);
    currentMessageLayer = entry.layer;
    messageLayers.emplace(name, std::move(entry));
}

void CStage::removeLayer(const std::string &name, std::vector<std::string> *names) {
    VeltaneLayerMap collected;
    rootLayer->collectLayers(name, collected);
    if (names)
        for (const auto &layer : collected)
            names->push_back(layer.first);
    rootLayer->setChild(name, nullptr);
}

std::shared_ptr<ISurface> CStage::takeScreenshot(int width, int height) {
    if (!captureSurface || captureSurface->getWidth() <= 0 || captureSurface->getHeight() <= 0)
        return nullptr;
    TRect<float> source = gameScreenRectOfCapture(captureSurface->getWidth(), captureSurface->getHeight(),
                                                  captureOffsetX, captureOffsetY);
    std::shared_ptr<CSurface> picture = makeSurface();
    if (picture->create(width, height, SURFACE_RGB32, 0))
        return nullptr;
    if (source.getWidth() > 0.0f && source.getHeight() > 0.0f)
        resampleSurface(*picture, width, height, source.getLeft(), source.getTop(), source.getWidth(),
                        source.getHeight(), 0.0f, 0.0f, *captureSurface);
    else
        picture->fill(0xFF000000u);
    return picture;
}

void CStage::layoutScreen() {
    ScreenLayout layout =
        computeScreenLayout(renderer->getWidth(), renderer->getHeight(), gameWidth, gameHeight, sideCut);
    updateMatrix = CMatrix2D();
    screenMatrix = CMatrix2D();
    screenScale = layout.scale;
    screenOffsetX = layout.offsetX;
    screenOffsetY = layout.offsetY;

    if (layout.makeBarSurface && !sideSurface->create(layout.barWidth, layout.barHeight, SURFACE_RGB32, 0)) {
        sideSurface->lock();
        sideSurface->fill(0xFF000000u);
        sideLayer1->setX(0.0f);
        sideLayer1->setY(0.0f);
        sideLayer2->setX(layout.secondBarX);
        sideLayer2->setY(layout.secondBarY);
    }
    if (!layout.identity) {
        updateMatrix.translate(screenOffsetX, screenOffsetY);
        updateMatrix.scale(screenScale, screenScale);
        screenMatrix = updateMatrix;
    }
    sideLayer1->setVisible(layout.barsVisible);
    sideLayer2->setVisible(layout.barsVisible);
    if (layout.barsVisible) {
        if (sidePicture)
            tileSurface(*sideSurface, *sidePicture);
        // The bar surface was filled anew; the bars must show it.
        sideLayer1->addDirtyFlags(DIRTY_REDRAW);
        sideLayer2->addDirtyFlags(DIRTY_REDRAW);
    }
    if (currentInput) {
        currentInput->setScale(layout.inputScale);
        currentInput->setOffset(screenOffsetX, screenOffsetY);
    }
}

} // namespace veltane
