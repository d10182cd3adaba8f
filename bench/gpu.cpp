// The GPU renderer beside the software renderer on the same 1280x720 scenes: the software
// benchmark's scene (an opaque background and three half-screen ARGB layers: normal, normal at
// alpha 0.5, add), and a busier one: a background, 24 moving layers of 256x256 in normal, add,
// multiply and screen blending with alpha and masks, and an ARGB render target of four
// composited layers drawn over the screen. Draws and copies per frame are printed for the GPU
// (one draw per layer, one back copy per composite draw). Then a screen where nothing changes,
// on each renderer against a full frame of it: the GPU renderer neither draws nor presents.
// The GPU renderer is measured on software OpenGL (llvmpipe) too, which the engine would not
// choose by itself.
// The GPU figures are CPU time of the whole process (the OpenGL driver may draw on threads of
// its own), the software ones of the drawing thread.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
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

// The software benchmark's picture: opaque areas, clear areas and soft edges.
std::shared_ptr<ISurface> picture(IGraphicsRenderer &r, int w, int h, int format, unsigned seed) {
    auto s = r.createSurface();
    s->create(w, h, format, 0);
    s->lock();
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t *row = s->getLine(y);
        for (int x = 0; x < w; ++x) {
            uint8_t *p = row + x * 4;
            p[0] = static_cast<uint8_t>(x + seed);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>(random());
            int band = (x / 64 + y / 64) % 4;
            p[3] = band == 0 ? 0 : band == 1 ? 255 : static_cast<uint8_t>((x * 7 + y) & 255);
        }
    }
    return s;
}

// A scene bound to one renderer: draws frame number n.
using SceneDraw = std::function<void(int)>;

SceneDraw compositeScene(IGraphicsRenderer &r) {
    auto layerOf = [&r](std::shared_ptr<ISurface> surface, float x, float y) {
        auto layer = r.createLayer();
        layer->setSurface(std::move(surface));
        layer->setX(x);
        layer->setY(y);
        return layer;
    };
    auto background = layerOf(picture(r, kWidth, kHeight, 1, 1), 0, 0);
    auto normal = layerOf(picture(r, kWidth / 2, kHeight, 2, 2), 0, 0);
    auto half = layerOf(picture(r, kWidth / 2, kHeight, 2, 3), kWidth / 4, 0);
    half->setAlpha(0.5f);
    auto add = layerOf(picture(r, kWidth / 2, kHeight, 2, 4), kWidth / 2, 0);
    add->setBlendMode(BLEND_ADD);
    std::vector<std::shared_ptr<ILayer>> scene = {background, normal, half, add};
    return [&r, scene](int frame) {
        r.beginFrame();
        r.setClearPending(true);
        for (auto &layer : scene) {
            // frame >= 0: every layer counts as changed (a full frame); -1: nothing changed.
            if (frame >= 0)
                layer->addDirtyFlags(DIRTY_REDRAW);
            layer->render(CMatrix2D(), 1.0f);
            layer->clearDirtyFlags();
        }
        r.endFrame();
    };
}

// The busy scene: its layers, drawn in order, and the render target with its own layers.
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

SceneDraw busyScene(IGraphicsRenderer &r) {
    auto scene = std::make_shared<Scene>(buildScene(r));
    return [&r, scene](int frame) { drawFrame(r, *scene, frame); };
}

const int kFrames = 20;
const int kRounds = 7;

// Rounds of kFrames full frames of a scene on both renderers.
bench::Pair fullFrames(const SceneDraw &gpu, const std::function<void()> &finish, const SceneDraw &software) {
    int frame = 0;
    return bench::sideBySide(
        kRounds, kFrames,
        [&] {
            for (int i = 0; i < kFrames; ++i)
                gpu(frame++);
            finish();
        },
        [&] {
            for (int i = 0; i < kFrames; ++i)
                software(frame++);
        },
        bench::processSeconds);
}

// Rounds of frames in which nothing changes against full frames, on one renderer.
bench::Pair stillFrames(const SceneDraw &draw, const std::function<void()> &finish, double (*clock)()) {
    int frame = 0;
    draw(-1);
    return bench::sideBySide(
        kRounds, kFrames,
        [&] {
            for (int i = 0; i < kFrames; ++i)
                draw(-1);
            finish();
        },
        [&] {
            for (int i = 0; i < kFrames; ++i)
                draw(frame++);
            finish();
        },
        clock);
}

} // namespace

int main() {
    setenv("VELTANE_ALLOW_SOFTWARE_GL", "1", 0);
    bench::printLoad();
    const bench::Unit framesPerSecond{"frames/s", 1.0, true};
    const bench::Unit milliseconds{"ms", 1e3, false};
    const char *names[] = {"composite", "busy"};
    SceneDraw (*scenes[])(IGraphicsRenderer &) = {compositeScene, busyScene};
    auto software = makeGdiRenderer(std::make_shared<platform::CNullPresenter>(kWidth, kHeight));
    software->initialize(nullptr);
    SceneDraw softwareScenes[2] = {compositeScene(*software), busyScene(*software)};
    auto softwareStill = stillFrames(
        softwareScenes[0], [] {}, bench::threadSeconds);
    bench::printShareLine("1280x720 composite scene, nothing changes (software)", "full frame", milliseconds,
                          softwareStill, 0.02);

    void *window = platform::createHiddenGpuWindow(kWidth, kHeight);
    {
        auto gpu = makeGpuRenderer();
        if (!window || gpu->initialize(window)) {
            std::printf("no GPU: the GPU renderer's figures are left out\n");
        } else {
            gpu->setVerticalSync(false);
            platform::GpuDevice &device = *gpu->getDevice();
            auto finish = [&device] { device.finish(); };
            for (int i = 0; i < 2; ++i) {
                SceneDraw draw = scenes[i](*gpu);
                bench::Pair pair = fullFrames(draw, finish, softwareScenes[i]);
                platform::GpuStats before = device.stats;
                draw(0);
                char what[96];
                std::snprintf(what, sizeof what, "1280x720 %s scene, GPU (%llu draws, %llu copies)", names[i],
                              static_cast<unsigned long long>(device.stats.draws - before.draws),
                              static_cast<unsigned long long>(device.stats.copies - before.copies));
                bench::printRatioLine(what, "software", framesPerSecond, pair, 0.0);
            }
            SceneDraw still = scenes[0](*gpu);
            bench::Pair pair = stillFrames(still, finish, bench::processSeconds);
            platform::GpuStats before = device.stats;
            still(-1);
            char what[96];
            std::snprintf(what, sizeof what,
                          "1280x720 composite scene, nothing changes (GPU, %llu draws, %llu presents)",
                          static_cast<unsigned long long>(device.stats.draws - before.draws),
                          static_cast<unsigned long long>(device.stats.frames - before.frames));
            bench::printShareLine(what, "full frame", milliseconds, pair, 0.02);
        }
    }
    platform::destroyGpuWindow(window);
    return 0;
}
