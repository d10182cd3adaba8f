// The display of one game: screen size, the renderer and (later) the layer tree and the
// message layers. INCOMPLETE: this holds only what the interpreter core needs until the
// stage itself is built; it always uses the software renderer, has no layers and draws
// nothing of its own.
#pragma once
#include <memory>

#include "display/GraphicsRenderer.h"

namespace veltane {

class CGameWindow;

class CStage {
public:
    // window may be null (headless): the renderer then draws into memory only.
    explicit CStage(CGameWindow *window);
    virtual ~CStage();
    CStage(const CStage &) = delete;
    CStage &operator=(const CStage &) = delete;

    int getScreenWidth() const { return screenWidth; }
    int getScreenHeight() const { return screenHeight; }
    IGraphicsRenderer *getRenderer() const { return renderer.get(); }
    CGameWindow *getWindow() const { return window; }
    // The per-frame step; nothing to advance yet.
    void update() {}

private:
    CGameWindow *window;
    int screenWidth = 800;
    int screenHeight = 600;
    std::shared_ptr<IGraphicsRenderer> renderer;
};

} // namespace veltane
