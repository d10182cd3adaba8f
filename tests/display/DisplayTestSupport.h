// Shared helpers of the display tests: a stub renderer, a fake pointer, and a small container
// that passes both frame passes on to its children.
#pragma once

#include <memory>
#include <vector>

#include "display/DisplayObject.h"
#include "display/GraphicsRenderer.h"
#include "display/Layer.h"
#include "input/InputBase.h"
#include "display/Surface.h"

namespace veltane {
namespace test {

class StubRenderer : public IGraphicsRenderer {
public:
    bool initialize(WindowHandle) override { return false; }
    bool beginFrame() override { return false; }
    void endFrame() override {}
    void clear() override {}
    int getWidth() const override { return target ? target->getWidth() : 0; }
    int getHeight() const override { return target ? target->getHeight() : 0; }
    ISurface *getRenderTarget() override { return target; }
    void setRenderTarget(ISurface *surface) override { target = surface; }
    void captureScreen(std::shared_ptr<ISurface>) override {}
    bool isClearPending() override { return clearPending; }
    void setClearPending(bool pending) override { clearPending = pending; }
    std::shared_ptr<ILayer> createLayer() override { return nullptr; }
    std::shared_ptr<ISurface> createSurface() override { return makeSurface(); }
    std::string compileEffect(const std::string &, const std::string &) override { return ""; }

    ISurface *target = nullptr;
    bool clearPending = false;
};

// An input object whose pointer and left button the test sets directly.
class FakePointer : public CInputBase {
public:
    TPoint<int32_t> getPointerClientPosition() override { return client; }
    TPoint<float> getPointerPosition() override { return scene; }
    bool isKeyDown(int32_t code) override { return code == 1 && down; }
    bool isKeyPressed(int32_t code) override { return code == 1 && pressed; }
    bool isKeyTriggered(int32_t code) override { return code == 1 && pressed; }

    // Moves the pointer; client and scene coordinates coincide here.
    void moveTo(int px, int py) {
        client = TPoint<int>(px, py);
        scene = TPoint<float>(static_cast<float>(px), static_cast<float>(py));
    }

    TPoint<int> client;
    TPoint<float> scene;
    bool down = false;
    bool pressed = false;
};

// Test-only container: both passes reach the children in order with this node's world matrix.
class TestContainer : public CDisplayObject {
public:
    void onUpdate(CMatrix2D &world, float a, int) override {
        for (auto &child : children)
            child->update(world, a);
    }
    void onRender(CMatrix2D &world, float a, int) override {
        for (auto &child : children)
            child->render(world, a);
    }
    void clearDirtyFlags() override {
        CDisplayObject::clearDirtyFlags();
        for (auto &child : children)
            child->clearDirtyFlags();
    }
    std::vector<std::shared_ptr<IDisplayObject>> children;
};

// One frame as the stage runs it: update, end-of-frame clear, render.
inline void runFrame(IDisplayObject &root, const CMatrix2D &stage = CMatrix2D()) {
    root.update(stage, 1.0f);
    root.clearDirtyFlags();
    root.render(stage, 1.0f);
}

// A memory surface of the given size and format filled with value.
inline std::shared_ptr<CSurface> filledSurface(int w, int h, int format, uint32_t value) {
    auto s = makeSurface();
    s->create(w, h, format, 0);
    s->fill(value);
    return s;
}

} // namespace test
} // namespace veltane
