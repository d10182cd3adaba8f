// Layers: properties, dirty flags, hit testing and the pointer event machine. The software
// drawing lives in LayerDrawing.cpp.
#include "display/Layer.h"

#include <algorithm>
#include <cmath>

namespace veltane {

// Implements layers: property setters that mark dirty flags only on a real change, hit testing of
// the pointer against the layer's pixels, and a per-update event machine for click, rollover,
// rollout and drag. updateMatrix keeps an inverse of the world matrix that isPointerOver uses.
// onUpdate compares that hit test with pointerOver from the previous update to detect edges, so
// pointerOver must be kept in step whenever handlers or visibility change. The constructor binds
// the layer to the current input object and starts visitedMask at DIRTY_BLEND | DIRTY_ALPHA.
CLayer::CLayer(std::shared_ptr<IGraphicsRenderer> renderer)
    : renderer(std::move(renderer)), input(currentInput) {
    visitedMask = DIRTY_BLEND | DIRTY_ALPHA;
}

std::shared_ptr<CLayer> makeLayer(std::shared_ptr<IGraphicsRenderer> renderer) {
    return std::make_shared<CLayer>(std::move(renderer));
}

namespace {
bool validEvent(int type) { return type >= 0 && type < ILayer::EVENT_COUNT; }
} // namespace

LayerEventHandler CLayer::getEventHandler(int type) {
    return validEvent(type) ? eventHandlers[type] : LayerEventHandler();
}

bool CLayer::isEventEnabled(int type) { return validEvent(type) && eventEnabled[type]; }

// A new image drops the mask and the work surface. The mask was checked against the old image's
// size, and the work surface was resampled from the old image.
void CLayer::setSurface(std::shared_ptr<ISurface> value) {
    surface = std::move(value);
    maskSurface.reset();
    workSurface.reset();
    markDirty(blendMode == BLEND_COLORKEY ? (DIRTY_REDRAW | DIRTY_COLORKEY) : DIRTY_REDRAW);
}

void CLayer::setMaskSurface(std::shared_ptr<ISurface> mask) {
    // A null mask is always accepted and clears the current one. Only a non-null mask goes through
    // the checks below.
    if (mask) {
        // Only an 8-bit mask of exactly the image's size over a 32-bit image; anything else is
        // ignored and the old mask stays.
        if (!surface || (surface->getFormat() != SURFACE_RGB32 && surface->getFormat() != SURFACE_ARGB32))
            return;
        if (mask->getFormat() != SURFACE_ALPHA8 || mask->getWidth() != surface->getWidth() ||
            mask->getHeight() != surface->getHeight())
            return;
    }
    maskSurface = std::move(mask);
    markDirty(DIRTY_REDRAW);
}

void CLayer::setClipRect(const TRect<float> &rect) {
    if (clipRect.sameEdges(rect))
        return;
    clipRect = rect;
    markDirty(DIRTY_REDRAW);
}

void CLayer::setBlendMode(int mode) {
    if (blendMode == mode)
        return;
    blendMode = mode;
    // Entering colour-key mode also flags the colour key, so the key is applied to the current
    // image.
    markDirty(mode == BLEND_COLORKEY ? (DIRTY_BLEND | DIRTY_COLORKEY) : DIRTY_BLEND);
}

void CLayer::setColorKey(int key) {
    if (colorKey == key)
        return;
    colorKey = key;
    markDirty(DIRTY_COLORKEY);
}

void CLayer::setNegative(bool value) {
    if (negative == value)
        return;
    negative = value;
    markDirty(DIRTY_REDRAW);
}

void CLayer::setGrayscale(bool value) {
    if (grayscale == value)
        return;
    grayscale = value;
    markDirty(DIRTY_REDRAW);
}

void CLayer::setColorMultiply(int value) {
    if (colorMultiply == value)
        return;
    colorMultiply = value;
    markDirty(DIRTY_REDRAW);
}

void CLayer::setShader(const std::string &name) {
    if (shader == name)
        return;
    shader = name;
    markDirty(DIRTY_REDRAW);
}

void CLayer::setShaderConstants(const ShaderConstants &constants) {
    if (shaderConstants == constants)
        return;
    shaderConstants = constants;
    markDirty(DIRTY_REDRAW);
}

void CLayer::setShaderTextures(const ShaderTextures &textures) {
    // There is no equality check here, so every call marks the layer for redraw, even when the
    // textures are the same.
    shaderTextures = textures;
    markDirty(DIRTY_REDRAW);
}

void CLayer::setMaskTransition(int vague, int step) {
    if (maskTransitionVague == vague && maskTransitionStep == step)
        return;
    maskTransitionVague = vague;
    maskTransitionStep = step;
    markDirty(DIRTY_REDRAW);
}

void CLayer::setEventHandler(int type, LayerEventHandler handler) {
    if (!validEvent(type))
        return;
    // While no handler is set, onUpdate returns early and pointerOver goes stale. Syncing it here
    // before the first rollout handler arrives stops a false rollover or rollout on the next
    // update.
    if (type == EVENT_ROLLOUT && visible && !draggable &&
        std::none_of(std::begin(eventHandlers), std::end(eventHandlers),
                     [](const LayerEventHandler &h) { return static_cast<bool>(h); }))
        pointerOver = isPointerOver();
    eventHandlers[type] = std::move(handler);
}

void CLayer::setEventEnabled(int type, bool enabled) {
    if (validEvent(type))
        eventEnabled[type] = enabled;
}

void CLayer::setVisible(bool value) {
    // A layer shown under the pointer starts in the over state: no rollover for this showing.
    if (eventHandlers[EVENT_ROLLOUT] && !visible && value)
        pointerOver = isPointerOver();
    CDisplayObject::setVisible(value);
}

float CLayer::getWidth() {
    if (!surface)
        return 0.0f;
    // A clip width of 0 means the layer shows the surface's full width; the same rule applies to
    // the height below.
    return clipRect.width != 0.0f ? clipRect.width : static_cast<float>(surface->getWidth());
}

float CLayer::getHeight() {
    if (!surface)
        return 0.0f;
    return clipRect.height != 0.0f ? clipRect.height : static_cast<float>(surface->getHeight());
}

std::shared_ptr<IDisplayObject> CLayer::clone(bool copyState) {
    auto copy = std::make_shared<CLayer>(renderer);
    // Without copyState the clone shares only the renderer. With it, surfaces and handlers are
    // shared through their shared_ptr and std::function copies.
    if (copyState)
        copy->copyLayerFrom(*this);
    return copy;
}

void CLayer::copyLayerFrom(const CLayer &o) {
    copyFrom(o);
    input = o.input;
    surface = o.surface;
    maskSurface = o.maskSurface;
    transitionSurface = o.transitionSurface;
    clipRect = o.clipRect;
    blendMode = o.blendMode;
    colorKey = o.colorKey;
    negative = o.negative;
    grayscale = o.grayscale;
    colorMultiply = o.colorMultiply;
    shader = o.shader;
    shaderConstants = o.shaderConstants;
    shaderTextures = o.shaderTextures;
    maskTransitionVague = o.maskTransitionVague;
    maskTransitionStep = o.maskTransitionStep;
    clickableThreshold = o.clickableThreshold;
    draggable = o.draggable;
    dragArea = o.dragArea;
    for (int i = 0; i < EVENT_COUNT; ++i) {
        eventHandlers[i] = o.eventHandlers[i];
        eventEnabled[i] = o.eventEnabled[i];
    }
    pointerOver = o.pointerOver;
    dragPointerStart = o.dragPointerStart;
    dragLayerStart = o.dragLayerStart;
    inverseMatrix = o.inverseMatrix;
    destRect = o.destRect;
    workSurface = o.workSurface;
    transformChanged = o.transformChanged;
    workSurfaceClipped = o.workSurfaceClipped;
}

void CLayer::updateMatrix() {
    CDisplayObject::updateMatrix();
    // The inverse matrix maps screen points back into layer space for hit testing.
    // transformChanged tells the drawing code to resample.
    inverseMatrix = CMatrix2D(worldMatrix, CMatrix2D::Inverse());
    transformChanged = true;
}

bool CLayer::isPointerOver() {
    if (!surface || !input)
        return false;
    TPoint<int> p = input->getPointerClientPosition();
    // Adding 0.5 tests the centre of the pointer's pixel.
    TPoint<float> local = inverseMatrix.transformPoint(p.x + 0.5f, p.y + 0.5f);
    if (local.x < 0.0f || local.y < 0.0f || local.x >= getWidth() || local.y >= getHeight())
        return false;
    // Layer coordinates start at the clip rectangle's corner, so adding its left and top gives
    // surface coordinates.
    float fx = std::trunc(clipRect.left + local.x);
    float fy = std::trunc(clipRect.top + local.y);
    if (fx < 0.0f || fy < 0.0f || fx >= static_cast<float>(surface->getWidth()) ||
        fy >= static_cast<float>(surface->getHeight()))
        return false;
    if (clickableThreshold == 0)
        return true;
    surface->lock();
    uint32_t pixel = surface->getPixel(TPoint<int>(static_cast<int>(fx), static_cast<int>(fy)));
    // The top byte of the pixel is compared as alpha. For example, threshold 128 with pixel
    // 0x80FFFFFF gives 0x80 = 128, so the pointer counts as over.
    return (pixel >> 24) >= static_cast<uint32_t>(clickableThreshold);
}

void CLayer::beginDrag() {
    if (!draggable)
        return;
    // DRAGIN fires before the start positions are stored, so the handler still sees the layer's
    // pre-drag state.
    fireEvent(EVENT_DRAGIN);
    dragPointerStart = input ? input->getPointerPosition() : TPoint<float>(0.0f, 0.0f);
    dragLayerStart = TPoint<float>(x, y);
}

void CLayer::onUpdate(CMatrix2D &world, float, int) {
    // A layer with no drag and no active click, rollover or rollout handler skips hit testing
    // entirely.
    if (!draggable && !handlerActive(EVENT_CLICK) && !handlerActive(EVENT_ROLLOVER) &&
        !handlerActive(EVENT_ROLLOUT))
        return;
    bool over = isPointerOver();
    // A click fires only on non-draggable layers, when key 1 is triggered over the layer.
    if (over && !draggable && handlerActive(EVENT_CLICK) && input && input->isKeyTriggered(1))
        eventHandlers[EVENT_CLICK]();
    if (over && !pointerOver)
        fireEvent(EVENT_ROLLOVER);
    if (!over && pointerOver)
        fireEvent(EVENT_ROLLOUT);
    if (draggable && input) {
        // A dragPointerStart of (-1, -1) marks "not dragging".
        bool dragging = dragPointerStart != TPoint<float>(-1.0f, -1.0f);
        if (dragging) {
            TPoint<float> q = input->getPointerPosition();
            // The layer moves by the pointer's travel. For example, layer start (100, 50) with
            // pointer start (10, 10) and pointer now (30, 5) gives (120, 45).
            float nx = dragLayerStart.x + (q.x - dragPointerStart.x);
            float ny = dragLayerStart.y + (q.y - dragPointerStart.y);
            // An all-zero drag area means no bounds. Otherwise the layer's position is clamped, so
            // area (0, 0, 110, 200) turns x = 120 into 110.
            if (dragArea.left != 0.0f || dragArea.top != 0.0f || dragArea.right != 0.0f || dragArea.bottom != 0.0f) {
                nx = std::min(dragArea.right, std::max(dragArea.left, nx));
                ny = std::min(dragArea.bottom, std::max(dragArea.top, ny));
            }
            // Show the new place in this frame already.
            world.translate(nx - x, ny - y);
            setX(nx);
            setY(ny);
            if (input->isKeyDown(1)) {
                fireEvent(EVENT_DRAG);
            } else {
                // Releasing key 1 ends the drag and restores the sentinel.
                fireEvent(EVENT_DRAGOUT);
                dragPointerStart = TPoint<float>(-1.0f, -1.0f);
            }
        } else if (over && input->isKeyPressed(1)) {
            beginDrag();
        }
    }
    // pointerOver is stored last, so the next update compares against this frame's hit test.
    pointerOver = over;
}

} // namespace veltane
