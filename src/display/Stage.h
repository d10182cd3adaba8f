// The display of one game: screen size and (later) the layer tree, message layers and the
// renderer. INCOMPLETE: this holds only what the interpreter core needs until the stage
// itself is built; it draws nothing and has no layers.
#pragma once

namespace veltane {

class CGameWindow;

class CStage {
public:
    // window may be null (headless tests); the screen defaults to 800 x 600.
    explicit CStage(CGameWindow *window) : window(window) {}
    virtual ~CStage() = default;
    CStage(const CStage &) = delete;
    CStage &operator=(const CStage &) = delete;

    int getScreenWidth() const { return screenWidth; }
    int getScreenHeight() const { return screenHeight; }
    void setScreenSize(int width, int height) {
        screenWidth = width;
        screenHeight = height;
    }
    // The per-frame step; nothing to advance yet.
    void update() {}

private:
    CGameWindow *window;
    int screenWidth = 800;
    int screenHeight = 600;
};

} // namespace veltane
