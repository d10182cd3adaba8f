// Layers: display objects that show (part of) an image surface with per-layer effects and
// react to the pointer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/DisplayObject.h"
#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "input/InputBase.h"

namespace veltane {

// The numbers are the values stored in blendMode.
enum BlendMode { BLEND_NORMAL = 0, BLEND_ADD = 1, BLEND_MULTIPLY = 2, BLEND_COLORKEY = 3, BLEND_SCREEN = 4 };

using ShaderConstants = std::vector<std::pair<std::string, std::vector<float>>>;
using ShaderTextures = std::vector<std::pair<std::string, std::shared_ptr<ISurface>>>;
using LayerEventHandler = std::function<void()>;

class ILayer : public virtual IDisplayObject {
public:
    // These values index eventHandlers and eventEnabled; EVENT_COUNT must stay one past the last
    // value.
    enum EVENT_TYPE {
        EVENT_CLICK = 0,
        EVENT_ROLLOVER = 1,
        EVENT_ROLLOUT = 2,
        EVENT_DRAGIN = 3,
        EVENT_DRAG = 4,
        EVENT_DRAGOUT = 5,
    };
    static constexpr int EVENT_COUNT = 6;

    virtual std::shared_ptr<ISurface> getSurface() = 0;
    virtual std::shared_ptr<ISurface> getMaskSurface() = 0;
    // This returns the stored rectangle itself. Changes made through it mark nothing dirty, unlike
    // setClipRect.
    virtual TRect<float> &getClipRect() = 0;
    virtual int getBlendMode() = 0;
    virtual int getColorKey() = 0;
    virtual bool isNegative() = 0;
    virtual bool isGrayscale() = 0;
    virtual int getColorMultiply() = 0;
    virtual std::string getShader() = 0;
    virtual ShaderConstants getShaderConstants() = 0;
    virtual ShaderTextures getShaderTextures() = 0;
    virtual void getMaskTransition(int &vague, int &step) = 0;
    virtual int getClickableThreshold() = 0;
    virtual bool isDraggable() = 0;
    virtual TRect<float> getDragArea() = 0;
    // An empty callback / false for a type outside 0-5.
    virtual LayerEventHandler getEventHandler(int type) = 0;
    virtual bool isEventEnabled(int type) = 0;
    virtual void setSurface(std::shared_ptr<ISurface> surface) = 0;
    virtual void setMaskSurface(std::shared_ptr<ISurface> mask) = 0;
    virtual void setClipRect(const TRect<float> &rect) = 0;
    virtual void setBlendMode(int mode) = 0;
    virtual void setColorKey(int key) = 0;
    virtual void setNegative(bool value) = 0;
    virtual void setGrayscale(bool value) = 0;
    virtual void setColorMultiply(int value) = 0;
    virtual void setShader(const std::string &name) = 0;
    virtual void setShaderConstants(const ShaderConstants &constants) = 0;
    virtual void setShaderTextures(const ShaderTextures &textures) = 0;
    virtual void setMaskTransition(int vague, int step) = 0;
    // The threshold is the lowest alpha byte of a surface pixel that counts as a hit. 0 makes the
    // whole clipped rectangle hit, with no pixel read.
    virtual void setClickableThreshold(int threshold) = 0;
    virtual void setDraggable(bool value) = 0;
    // The area bounds the layer's x and y during a drag, not the pointer. An all-zero area leaves
    // the drag unbounded.
    virtual void setDragArea(const TRect<float> &area) = 0;
    virtual void setEventHandler(int type, LayerEventHandler handler) = 0;
    virtual void setEventEnabled(int type, bool enabled) = 0;
    // This does nothing unless the layer is draggable. Otherwise it fires DRAGIN and records where
    // the pointer and the layer start.
    virtual void beginDrag() = 0;
};

class CLayer : public virtual ILayer, public CDisplayObject {
public:
    explicit CLayer(std::shared_ptr<IGraphicsRenderer> renderer);
    ~CLayer() override = default;

    std::shared_ptr<ISurface> getSurface() override { return surface; }
    std::shared_ptr<ISurface> getMaskSurface() override { return maskSurface; }
    TRect<float> &getClipRect() override { return clipRect; }
    int getBlendMode() override { return blendMode; }
    int getColorKey() override { return colorKey; }
    bool isNegative() override { return negative; }
    bool isGrayscale() override { return grayscale; }
    int getColorMultiply() override { return colorMultiply; }
    std::string getShader() override { return shader; }
    ShaderConstants getShaderConstants() override { return shaderConstants; }
    ShaderTextures getShaderTextures() override { return shaderTextures; }
    void getMaskTransition(int &vague, int &step) override {
        vague = maskTransitionVague;
        step = maskTransitionStep;
    }
    int getClickableThreshold() override { return clickableThreshold; }
    bool isDraggable() override { return draggable; }
    TRect<float> getDragArea() override { return dragArea; }
    LayerEventHandler getEventHandler(int type) override;
    bool isEventEnabled(int type) override;
    void setSurface(std::shared_ptr<ISurface> surface) override;
    void setMaskSurface(std::shared_ptr<ISurface> mask) override;
    void setClipRect(const TRect<float> &rect) override;
    void setBlendMode(int mode) override;
    void setColorKey(int key) override;
    void setNegative(bool value) override;
    void setGrayscale(bool value) override;
    void setColorMultiply(int value) override;
    void setShader(const std::string &name) override;
    void setShaderConstants(const ShaderConstants &constants) override;
    void setShaderTextures(const ShaderTextures &textures) override;
    void setMaskTransition(int vague, int step) override;
    void setClickableThreshold(int threshold) override { clickableThreshold = threshold; }
    void setDraggable(bool value) override { draggable = value; }
    void setDragArea(const TRect<float> &area) override { dragArea = area; }
    void setEventHandler(int type, LayerEventHandler handler) override;
    void setEventEnabled(int type, bool enabled) override;
    void beginDrag() override;

    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    float getWidth() override;
    float getHeight() override;
    // Right and bottom are the last pixel, inclusive: x 10 with width 20 gives 29. Without a
    // surface both are 0.
    float getRight() override { return surface ? x + getWidth() - 1 : 0.0f; }
    float getBottom() override { return surface ? y + getHeight() - 1 : 0.0f; }
    void setVisible(bool value) override;

    virtual std::shared_ptr<ISurface> getWorkSurface() { return workSurface; }
    virtual void setRolloutHandler(LayerEventHandler handler) { setEventHandler(EVENT_ROLLOUT, std::move(handler)); }
    // The pointer lies over a pixel of the layer that passes the clickable threshold.
    virtual bool isPointerOver();
    // Software path: resamples the clipped (and masked) image through world into workSurface.
    virtual void prepareTransformedSurface(const CMatrix2D &world, int dirtyFlags, bool smooth);
    // Software path: turns the mask into per-pixel alpha while a mask transition runs.
    virtual void prepareMaskSurface();

    void updateMatrix() override;
    void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
    void onRender(CMatrix2D &world, float alpha, int dirty) override;

    const CMatrix2D &getInverseMatrix() const { return inverseMatrix; }
    const TRect<int> &getDestRect() const { return destRect; }
    void setInput(CInputBase *value) { input = value; }
    bool isPointerOverState() const { return pointerOver; }

protected:
    void copyLayerFrom(const CLayer &other);
    // A handler counts only when it is set and its type is enabled. Disabling a type keeps its
    // handler.
    bool handlerActive(int type) const { return eventHandlers[type] && eventEnabled[type]; }
    void fireEvent(int type) {
        if (handlerActive(type))
            eventHandlers[type]();
    }

    std::shared_ptr<IGraphicsRenderer> renderer;
    // The input object set by the constructor, setInput or copyLayerFrom. When it is null, hit
    // tests report false and no click or drag is read.
    CInputBase *input;
    std::shared_ptr<ISurface> surface;
    std::shared_ptr<ISurface> maskSurface;
    std::shared_ptr<ISurface> transitionSurface;
    // A zero width or height means the surface's full size in that direction; left and top offset
    // hit tests into the surface.
    TRect<float> clipRect;
    int blendMode = BLEND_NORMAL;
    int colorKey = 0;
    bool negative = false;
    bool grayscale = false;
    int colorMultiply = 0xFFFFFF;
    std::string shader;
    ShaderConstants shaderConstants;
    ShaderTextures shaderTextures;
    int maskTransitionVague = -1;
    int maskTransitionStep = 0;
    int clickableThreshold = 0;
    bool draggable = false;
    TRect<float> dragArea;
    LayerEventHandler eventHandlers[EVENT_COUNT];
    // Every event type starts enabled.
    bool eventEnabled[EVENT_COUNT] = {true, true, true, true, true, true};
    // The result of the last hit test that onUpdate stored, used to detect rollover and rollout
    // edges.
    bool pointerOver = false;
    // (-1, -1) means no drag is under way; beginDrag replaces it with the pointer position.
    TPoint<float> dragPointerStart{-1.0f, -1.0f};
    TPoint<float> dragLayerStart{0.0f, 0.0f};
    CMatrix2D inverseMatrix;
    TRect<int> destRect;
    std::shared_ptr<ISurface> workSurface;
    // updateMatrix sets this after every transform change.
    bool transformChanged = false;
    bool workSurfaceClipped = false;
    // The work surface was made or chosen anew since the layer last drew onto the screen.
    bool workSurfaceRebuilt = false;
};

// A new software-drawn layer bound to renderer and the current input object (currentInput).
std::shared_ptr<CLayer> makeLayer(std::shared_ptr<IGraphicsRenderer> renderer);

} // namespace veltane
