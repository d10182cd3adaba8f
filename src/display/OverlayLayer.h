// A picture the stage draws over the game in window pixels (the input dialog, the text field of
// the ime tag). Its owner paints it into memory only when something on it changed (invalidate);
// every frame draws it from there.
#pragma once

#include <functional>
#include <memory>

#include "display/DisplayObject.h"

namespace veltane {

class CCanvas;
class IGraphicsRenderer;
class ILayer;
class ISurface;

class COverlayLayer : public CDisplayObject {
public:
    // Paints the whole picture; the canvas is as large as the bounds.
    using Painter = std::function<void(CCanvas &canvas)>;

    COverlayLayer(std::shared_ptr<IGraphicsRenderer> renderer, Painter painter);
    ~COverlayLayer() override;

    // Places the picture at x, y (window pixels) with this size. A size below one pixel
    // draws nothing.
    void setBounds(int x, int y, int width, int height);
    // The picture is painted again before it is next drawn.
    void invalidate();
    // How often the picture has been painted.
    int getPaintCount() const { return paintCount; }

    float getWidth() override { return static_cast<float>(width); }
    float getHeight() override { return static_cast<float>(height); }
    void onRender(CMatrix2D &world, float alpha, int dirty) override;

private:
    std::shared_ptr<IGraphicsRenderer> renderer;
    Painter painter;
    std::shared_ptr<ILayer> layer;
    std::shared_ptr<ISurface> surface;
    int width = 0;
    int height = 0;
    bool paintPending = true;
    int paintCount = 0;
};

} // namespace veltane
