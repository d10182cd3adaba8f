// The display of one game: screen size, the renderer and (later) the layer tree and the
// message layers. INCOMPLETE: this holds only what the interpreter core needs until the
// stage itself is built; it always uses the software renderer, has no layers and draws
// nothing of its own; its message layers are the text stand-ins.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "display/GraphicsRenderer.h"

namespace veltane {

class CGameWindow;
class CTextLayer;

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

    // Makes the named message layer current, creating it on first use. The mode (attach,
    // detach, keep) has no meaning until there is a layer tree.
    void activateMessageLayer(const std::string &name, int mode);
    // Ends a transition and swaps the root's pages; without a layer tree it only counts.
    void flip() { ++flipCount; }
    int getFlipCount() const { return flipCount; }
    bool usesGdiRenderer() const { return true; }
    void layoutScreen() {}

    std::map<std::string, std::shared_ptr<CTextLayer>> messageLayers;
    std::map<std::string, std::set<int>> messageLayerTweens;
    std::shared_ptr<CTextLayer> currentMessageLayer;
    int transitionState = 0;
    bool capturePending = true;

private:
    CGameWindow *window;
    int screenWidth = 800;
    int screenHeight = 600;
    std::shared_ptr<IGraphicsRenderer> renderer;
    int flipCount = 0;
};

} // namespace veltane
