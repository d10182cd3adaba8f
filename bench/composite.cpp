// Software compositing on one core beside pixman: an opaque background and three full-screen
// ARGB layers at 640x480, 1280x720 and 1920x1080; 1, 16 and 64 sprites of 256x256 over a
// 1280x720 background; then what damage tracking saves on a 1280x720 three-layer scene: one
// 64x64 sprite moving, and a screen where nothing changes, each against a full frame.
//
// The anchor is pixman compositing the same frame: the background copied (SRC), then each
// layer with OVER from a copy premultiplied once beforehand. The frames are compared: the two
// outputs agree within a few steps a channel (the formulas round differently).
#include "BenchSupport.h"

#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "display/GdiRenderer.h"
#include "display/Layer.h"
#include "platform/NullPresenter.h"

using namespace veltane;

namespace {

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
            int band = (x / 64 + y / 64 + seed) % 4;
            p[3] = band == 0 ? 0 : band == 1 ? 255 : static_cast<uint8_t>((x * 7 + y) & 255);
        }
    }
    return s;
}

// The same pixels premultiplied by their alpha, as pixman's a8r8g8b8 wants them.
std::vector<uint32_t> premultiplied(CSurface &s) {
    std::vector<uint32_t> out(static_cast<size_t>(s.getWidth()) * s.getHeight());
    for (int y = 0; y < s.getHeight(); ++y) {
        const uint8_t *row = s.getLine(y);
        for (int x = 0; x < s.getWidth(); ++x) {
            const uint8_t *p = row + x * 4;
            uint32_t a = p[3];
            auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
            out[static_cast<size_t>(y) * s.getWidth() + x] =
                a << 24 | mul(p[2]) << 16 | mul(p[1]) << 8 | mul(p[0]);
        }
    }
    return out;
}

struct Placed {
    std::shared_ptr<CSurface> picture;
    int x, y;
};

// One scene drawn both ways: by the engine's software renderer and by pixman.
class Scene {
public:
    Scene(int width, int height, std::vector<Placed> pictures) : width(width), height(height) {
        presenter = std::make_shared<platform::CNullPresenter>(width, height);
        renderer = makeGdiRenderer(presenter);
        if (renderer->initialize(nullptr))
            std::exit(1);
        target.resize(static_cast<size_t>(width) * height);
        pixmanTarget = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, target.data(), width * 4);
        for (Placed &p : pictures) {
            auto layer = std::dynamic_pointer_cast<CLayer>(renderer->createLayer());
            layer->setSurface(p.picture);
            layer->setX(static_cast<float>(p.x));
            layer->setY(static_cast<float>(p.y));
            layers.push_back(layer);
            bool opaque = p.picture->getFormat() == SURFACE_RGB32;
            premultipliedPixels.push_back(opaque ? std::vector<uint32_t>() : premultiplied(*p.picture));
            uint32_t *bits = opaque ? reinterpret_cast<uint32_t *>(p.picture->getLine(0))
                                    : premultipliedPixels.back().data();
            pixmanSources.push_back(pixman_image_create_bits(opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8,
                                                             p.picture->getWidth(), p.picture->getHeight(),
                                                             bits, p.picture->getWidth() * 4));
            places.push_back(p);
        }
    }
    ~Scene() {
        for (pixman_image_t *image : pixmanSources)
            pixman_image_unref(image);
        pixman_image_unref(pixmanTarget);
    }

    // One frame as the stage draws it: every layer's update and draw, then the end of frame.
    // everything: the layers' pixels count as changed (a full frame).
    void engineFrame(bool everything) {
        const CMatrix2D identity;
        renderer->beginFrame();
        for (auto &layer : layers) {
            if (everything)
                layer->addDirtyFlags(DIRTY_REDRAW);
            layer->update(identity, 1.0f);
            layer->clearDirtyFlags();
            layer->render(identity, 1.0f);
        }
        renderer->endFrame();
        for (auto &layer : layers)
            layer->clearDirtyFlags();
    }

    void pixmanFrame() {
        for (size_t i = 0; i < pixmanSources.size(); ++i)
            pixman_image_composite32(i == 0 ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, pixmanSources[i], nullptr,
                                     pixmanTarget, 0, 0, 0, 0, places[i].x, places[i].y,
                                     places[i].picture->getWidth(), places[i].picture->getHeight());
    }

    // How many pictures lie over one another at most (the background included).
    int depth() const {
        int deepest = 0;
        for (int y = 0; y < height; y += 8)
            for (int x = 0; x < width; x += 8) {
                int n = 0;
                for (const Placed &p : places)
                    n += x >= p.x && y >= p.y && x < p.x + p.picture->getWidth() &&
                         y < p.y + p.picture->getHeight();
                deepest = std::max(deepest, n);
            }
        return deepest;
    }

    // The largest difference of a colour channel between the two frames.
    int largestDifference() {
        engineFrame(true);
        pixmanFrame();
        const uint8_t *ours = renderer->getBitmap();
        const uint8_t *theirs = reinterpret_cast<const uint8_t *>(target.data());
        int largest = 0;
        for (size_t i = 0; i < target.size() * 4; ++i)
            if (i % 4 != 3)
                largest =
                    std::max(largest, std::abs(static_cast<int>(ours[i]) - static_cast<int>(theirs[i])));
        return largest;
    }

    int width, height;
    std::shared_ptr<platform::CNullPresenter> presenter;
    std::shared_ptr<CGdiRenderer> renderer;
    std::vector<std::shared_ptr<CLayer>> layers;
    std::vector<Placed> places;
    std::vector<std::vector<uint32_t>> premultipliedPixels;
    std::vector<pixman_image_t *> pixmanSources;
    std::vector<uint32_t> target;
    pixman_image_t *pixmanTarget;
};

std::vector<Placed> threeLayers(int width, int height) {
    return {{picture(width, height, SURFACE_RGB32, 1), 0, 0},
            {picture(width, height, SURFACE_ARGB32, 2), 0, 0},
            {picture(width, height, SURFACE_ARGB32, 3), 0, 0},
            {picture(width, height, SURFACE_ARGB32, 4), 0, 0}};
}

std::vector<Placed> sprites(int width, int height, int count) {
    std::vector<Placed> placed = {{picture(width, height, SURFACE_RGB32, 1), 0, 0}};
    std::mt19937 random(99);
    for (int i = 0; i < count; ++i)
        placed.push_back({picture(256, 256, SURFACE_ARGB32, 10 + i),
                          static_cast<int>(random() % (width - 256)),
                          static_cast<int>(random() % (height - 256))});
    return placed;
}

// Frames per round: about 40 ms of work at the expected speed.
int framesFor(double pixels) {
    return std::max(4, static_cast<int>(40e-3 / (pixels * 4 * 0.4e-9)));
}

const bench::Unit framesPerSecond{"frames/s", 1.0, true};
const bench::Unit milliseconds{"ms", 1e3, false};
const int kRounds = 9;

// The two frames may differ by the rounding of each layer drawn over a pixel: two steps a
// layer at most.
void compareWithPixman(Scene &scene, const char *what) {
    int difference = scene.largestDifference();
    int allowed = 2 * (scene.depth() - 1);
    if (difference > allowed) {
        std::printf("%s: the engine's frame differs from pixman's by %d steps in a channel (%d allowed)\n",
                    what, difference, allowed);
        std::exit(1);
    }
}

} // namespace

int main() {
    bench::printLoad();

    // Full frames against pixman.
    struct Size {
        int width, height;
    } sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
    for (const Size &size : sizes) {
        Scene scene(size.width, size.height, threeLayers(size.width, size.height));
        char what[96];
        std::snprintf(what, sizeof what, "%dx%d background + 3 ARGB layers", size.width, size.height);
        compareWithPixman(scene, what);
        int frames = framesFor(4.0 * size.width * size.height);
        bench::Pair pair = bench::sideBySide(
            kRounds, frames,
            [&] {
                for (int i = 0; i < frames; ++i)
                    scene.engineFrame(true);
            },
            [&] {
                for (int i = 0; i < frames; ++i)
                    scene.pixmanFrame();
            });
        bench::printRatioLine(what, "pixman", framesPerSecond, pair, 0.5);
        if (size.width == 1920)
            bench::printFloorLine(std::string(what) + ", one core", "pixman", framesPerSecond, pair, 300);
    }

    for (int count : {1, 16, 64}) {
        Scene scene(1280, 720, sprites(1280, 720, count));
        char what[96];
        std::snprintf(what, sizeof what, "1280x720 background + %d sprites 256x256", count);
        compareWithPixman(scene, what);
        int frames = framesFor(1280.0 * 720 + count * 65536.0);
        bench::Pair pair = bench::sideBySide(
            kRounds, frames,
            [&] {
                for (int i = 0; i < frames; ++i)
                    scene.engineFrame(true);
            },
            [&] {
                for (int i = 0; i < frames; ++i)
                    scene.pixmanFrame();
            });
        bench::printRatioLine(what, "pixman", milliseconds, pair, 0.5);
    }

    // Damage tracking: a 64x64 sprite crossing the three-layer scene, and nothing changing,
    // each against the same scene drawn whole.
    {
        std::vector<Placed> placed = threeLayers(1280, 720);
        placed.push_back({picture(64, 64, SURFACE_ARGB32, 7), 100, 300});
        Scene scene(1280, 720, placed);
        auto &sprite = scene.layers.back();
        int frames = framesFor(4.0 * 1280 * 720);
        int step = 0;
        auto full = [&] {
            for (int i = 0; i < frames; ++i)
                scene.engineFrame(true);
        };
        bench::Pair moving = bench::sideBySide(
            kRounds, frames,
            [&] {
                for (int i = 0; i < frames; ++i) {
                    sprite->setX(static_cast<float>(100 + (step * 3) % 1000));
                    ++step;
                    scene.engineFrame(false);
                }
            },
            full);
        bench::printShareLine("1280x720, one 64x64 sprite moving", "full frame", milliseconds, moving, 0.10);
        scene.engineFrame(false);
        bench::Pair still = bench::sideBySide(
            kRounds, frames,
            [&] {
                for (int i = 0; i < frames; ++i)
                    scene.engineFrame(false);
            },
            full);
        bench::printShareLine("1280x720, nothing changes (software)", "full frame", milliseconds, still,
                              0.02);
    }
    return 0;
}
