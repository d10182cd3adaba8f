// Frames per second of the GPU and the software renderer drawing the same 1280x720 scene: an
// opaque background, 24 layers of 256x256 in normal, add, multiply and screen blending with
// alpha and masks, and an ARGB render target holding four composited layers that is drawn over
// the screen. The layers move every frame. Printed side by side with draws and copies per frame.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "display/GdiRenderer.h"
#include "display/GpuRenderer.h"
#include "display/Layer.h"
#include "platform/GpuDevice.h"
#include "platform/NullPresenter.h"

using namespace veltane;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

uint32_t noise(uint32_t seed, int x, int y) {
    uint32_t v = seed ^ (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u);
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return v;
}

std::shared_ptr<ISurface> makeImage(IGraphicsRenderer &r, int w, int h, int format, uint32_t seed) {
    auto s = r.createSurface();
    if (s->create(w, h, format, 0))
        return nullptr;
    s->lock();
    for (int y = 0; y < h; ++y) {
        uint8_t *row = s->getLine(y);
        for (int x = 0; x < w; ++x) {
            uint32_t v = noise(seed, x / 8, y / 8);
            if (format == SURFACE_ALPHA8)
                row[x] = static_cast<uint8_t>(x + y);
            else
                std::memcpy(row + x * 4, &v, 4);
        }
    }
    return s;
}

// The scene: its layers, drawn in order, and the render target with its own layers.
struct Scene {
    std::vector<std::shared_ptr<ILayer>> screenLayers;
    std::shared_ptr<ISurface> target;
    std::vector<std::shared_ptr<ILayer>> targetLayers;
    std::shared_ptr<ILayer> targetLayer;
};

Scene buildScene(IGraphicsRenderer &r) {
    Scene scene;
    auto background = r.createLayer();
    background->setSurface(makeImage(r, kWidth, kHeight, SURFACE_RGB32, 1));
    scene.screenLayers.push_back(background);
    static const int modes[] = {BLEND_NORMAL, BLEND_ADD, BLEND_MULTIPLY, BLEND_SCREEN};
    for (int i = 0; i < 24; ++i) {
        auto layer = r.createLayer();
        auto image = makeImage(r, 256, 256, i % 3 == 0 ? SURFACE_RGB32 : SURFACE_ARGB32, 10 + i);
        layer->setSurface(image);
        if (i % 6 == 5) {
            layer->setMaskSurface(makeImage(r, 256, 256, SURFACE_ALPHA8, 0));
            layer->setMaskTransition(i % 12 == 5 ? -1 : 32, 128);
        }
        layer->setBlendMode(modes[i % 4]);
        layer->setAlpha(i % 2 ? 0.8f : 1.0f);
        scene.screenLayers.push_back(layer);
    }
    scene.target = r.createSurface();
    scene.target->create(512, 512, SURFACE_ARGB32, SURFACE_RENDER_TARGET);
    for (int i = 0; i < 4; ++i) {
        auto layer = r.createLayer();
        layer->setSurface(makeImage(r, 256, 256, SURFACE_ARGB32, 50 + i));
        layer->setBlendMode(modes[i]);
        layer->setX(static_cast<float>(i * 80));
        layer->setY(static_cast<float>(i * 60));
        scene.targetLayers.push_back(layer);
    }
    scene.targetLayer = r.createLayer();
    scene.targetLayer->setSurface(scene.target);
    scene.targetLayer->setAlpha(0.9f);
    return scene;
}

void drawFrame(IGraphicsRenderer &r, Scene &scene, int frame) {
    const CMatrix2D identity;
    r.beginFrame();
    r.setRenderTarget(scene.target.get());
    r.setClearPending(true);
    for (auto &layer : scene.targetLayers) {
        layer->update(identity, 1.0f);
        layer->clearDirtyFlags();
        layer->render(identity, 1.0f);
    }
    r.setRenderTarget(nullptr);
    // The opaque background covers the whole screen, so the screen needs no clear.
    r.setClearPending(false);
    for (size_t i = 0; i < scene.screenLayers.size(); ++i) {
        auto &layer = scene.screenLayers[i];
        if (i > 0) {
            layer->setX(static_cast<float>((static_cast<int>(i) * 97 + frame * 3) % (kWidth - 256)));
            layer->setY(static_cast<float>((static_cast<int>(i) * 53 + frame * 2) % (kHeight - 256)));
        }
        layer->update(identity, 1.0f);
        layer->clearDirtyFlags();
        layer->render(identity, 1.0f);
    }
    scene.targetLayer->setX(static_cast<float>(600 - frame % 100));
    scene.targetLayer->update(identity, 1.0f);
    scene.targetLayer->clearDirtyFlags();
    scene.targetLayer->render(identity, 1.0f);
    r.endFrame();
}

// Frames per second over at least 2 seconds (after 5 warm-up frames).
double measure(IGraphicsRenderer &r, Scene &scene, const std::function<void()> &finish, int &frames) {
    for (int i = 0; i < 5; ++i)
        drawFrame(r, scene, i);
    finish();
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    frames = 0;
    while (seconds < 2.0) {
        drawFrame(r, scene, frames);
        ++frames;
        if (frames % 10 == 0) {
            finish();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    return frames / seconds;
}

} // namespace

int main() {
    double softwareFps = 0, gpuFps = 0;
    int frames = 0;
    {
        auto software = makeGdiRenderer(std::make_shared<platform::CNullPresenter>(kWidth, kHeight));
        software->initialize(nullptr);
        Scene scene = buildScene(*software);
        softwareFps = measure(
            *software, scene, [] {}, frames);
    }
    double gpuDraws = 0, gpuCopies = 0;
    void *window = platform::createHiddenGpuWindow(kWidth, kHeight);
    bool gpuStarted = false;
    {
        auto gpu = makeGpuRenderer();
        if (window && !gpu->initialize(window)) {
            gpuStarted = true;
            gpu->setVerticalSync(false);
            Scene scene = buildScene(*gpu);
            platform::GpuDevice &device = *gpu->getDevice();
            gpuFps = measure(
                *gpu, scene, [&device] { device.finish(); }, frames);
            platform::GpuStats before = device.stats;
            drawFrame(*gpu, scene, 0);
            gpuDraws = static_cast<double>(device.stats.draws - before.draws);
            gpuCopies = static_cast<double>(device.stats.copies - before.copies);
        }
    }
    platform::destroyGpuWindow(window);
    std::printf("scene 1280x720: 25 screen layers, 4 layers in an ARGB target, 1 target layer\n");
    std::printf("%-10s %10s\n", "renderer", "fps");
    std::printf("%-10s %10.1f\n", "software", softwareFps);
    if (gpuStarted)
        std::printf("%-10s %10.1f   (%.0f draws and %.0f back copies per frame)\n", "gpu", gpuFps, gpuDraws,
                    gpuCopies);
    else
        std::printf("%-10s %10s\n", "gpu", "no GPU device");
    return 0;
}
