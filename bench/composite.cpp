// Software compositing speed: a 1280x720 scene of an opaque background and three half-screen
// ARGB layers (normal, normal at alpha 0.5, add) drawn into the frame buffer on one core,
// and the normal-blend row beside pixman's OVER operator on the same pixels.
#include <pixman.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "display/Blend.h"
#include "display/GdiRenderer.h"
#include "display/Layer.h"
#include "platform/NullPresenter.h"

using namespace veltane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// An ARGB picture with a realistic alpha mix: opaque areas, clear areas and soft edges.
std::shared_ptr<CSurface> picture(int w, int h, int format, unsigned seed) {
    auto s = makeSurface();
    s->create(w, h, format, 0);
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

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    auto renderer = makeGdiRenderer(std::make_shared<platform::CNullPresenter>(kWidth, kHeight));
    if (renderer->initialize(nullptr))
        return 1;
    auto makeLayerOf = [&](std::shared_ptr<ISurface> surface, float x, float y) {
        auto layer = std::dynamic_pointer_cast<CLayer>(renderer->createLayer());
        layer->setSurface(std::move(surface));
        layer->setX(x);
        layer->setY(y);
        return layer;
    };
    auto background = makeLayerOf(picture(kWidth, kHeight, 1, 1), 0, 0);
    auto normal = makeLayerOf(picture(kWidth / 2, kHeight, 2, 2), 0, 0);
    auto half = makeLayerOf(picture(kWidth / 2, kHeight, 2, 3), kWidth / 4, 0);
    half->setAlpha(0.5f);
    auto add = makeLayerOf(picture(kWidth / 2, kHeight, 2, 4), kWidth / 2, 0);
    add->setBlendMode(BLEND_ADD);
    std::shared_ptr<CLayer> scene[] = {background, normal, half, add};

    auto drawFrame = [&] {
        renderer->setClearPending(true);
        for (auto &layer : scene) {
            layer->render(CMatrix2D(), 1.0f);
            layer->clearDirtyFlags();
        }
    };
    for (int i = 0; i < 20; ++i)
        drawFrame();
    int frames = 0;
    auto start = Clock::now();
    while (secondsSince(start) < 2.0) {
        drawFrame();
        ++frames;
    }
    double fps = frames / secondsSince(start);
    std::printf("scene 1280x720 (opaque background + normal, normal at 0.5, add): %.1f frames/s (aim >= 300)\n", fps);

    // The normal-blend row alone against pixman OVER, on the same source and target pixels.
    auto source = picture(kWidth / 2, kHeight, 2, 5);
    auto target = picture(kWidth / 2, kHeight, 1, 6);
    CBlitRegion region;
    region.width = kWidth / 2;
    region.height = kHeight;
    region.valid = 1;
    const int rounds = 300;
    start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        blendNormalOntoOpaque(*target, *source, region);
    double ours = secondsSince(start) / rounds;

    pixman_image_t *src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth / 2, kHeight,
                                                   reinterpret_cast<uint32_t *>(source->getLine(0)), source->getPitch());
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth / 2, kHeight,
                                                   reinterpret_cast<uint32_t *>(target->getLine(0)), target->getPitch());
    start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth / 2, kHeight);
    double theirs = secondsSince(start) / rounds;
    pixman_image_unref(src);
    pixman_image_unref(dst);
    double pixels = static_cast<double>(kWidth / 2) * kHeight;
    std::printf("normal blend row: %.0f Mpixel/s; pixman OVER: %.0f Mpixel/s; ours/pixman time ratio %.2f (aim <= 2)\n",
                pixels / ours / 1e6, pixels / theirs / 1e6, ours / theirs);
    return 0;
}
