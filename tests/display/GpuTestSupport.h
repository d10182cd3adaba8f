// Shared helpers of the GPU renderer tests: a hidden GL window with an initialised renderer,
// image surfaces made from a pixel function, read-back, and image comparison that writes the
// actual, expected and difference images when it fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "display/DisplayTestSupport.h"
#include "display/GpuLayer.h"
#include "display/GpuRenderer.h"
#include "display/GpuSurface.h"
#include "display/Surface.h"
#include "platform/GpuDevice.h"

namespace veltane {
namespace test {

// Each test gets its own hidden GPU window and renderer, 64 x 48 by default. Every helper below
// builds on the renderer member, so they work only between SetUp and TearDown.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override { startRenderer(64, 48); }
    // The renderer was initialised on this window, so it is released before the window is
    // destroyed. The pointer is then cleared so it never refers to a destroyed window.
    void TearDown() override {
        renderer.reset();
        platform::destroyGpuWindow(window);
        window = nullptr;
    }
    // A failed ASSERT here returns only from this helper, but gtest still records the fatal
    // failure, and a fatal failure in SetUp skips the test body. Here, as with create and open
    // elsewhere, false means success.
    void startRenderer(int width, int height) {
        window = platform::createHiddenGpuWindow(width, height);
        ASSERT_NE(window, nullptr);
        renderer = makeGpuRenderer();
        ASSERT_FALSE(renderer->initialize(window));
    }

    // An ordinary GPU surface whose pixel (x, y) is pixel(x, y) (BGRA as 0xAARRGGBB, or the byte
    // for format 0).
    std::shared_ptr<CGpuSurface> image(int w, int h, int format,
                                       const std::function<uint32_t(int, int)> &pixel) {
        auto s = makeGpuSurface(renderer);
        EXPECT_FALSE(s->create(w, h, format, 0));
        s->lock();
        for (int y = 0; y < h; ++y) {
            uint8_t *row = s->getLine(y);
            for (int x = 0; x < w; ++x) {
                uint32_t v = pixel(x, y);
                // SURFACE_ALPHA8 takes one byte per pixel. Other formats take four, written lowest
                // byte first, so 0x80FF0000 lands as bytes 00 00 FF 80: blue first, alpha last.
                if (format == SURFACE_ALPHA8) {
                    row[x] = static_cast<uint8_t>(v);
                } else {
                    for (int c = 0; c < 4; ++c)
                        row[x * 4 + c] = static_cast<uint8_t>(v >> (8 * c));
                }
            }
        }
        return s;
    }

    // Unlike image, this only creates the surface with SURFACE_RENDER_TARGET and writes no pixels
    // into it.
    std::shared_ptr<CGpuSurface> target(int w, int h, int format) {
        auto s = makeGpuSurface(renderer);
        EXPECT_FALSE(s->create(w, h, format, SURFACE_RENDER_TARGET));
        return s;
    }

    std::shared_ptr<CGpuLayer> layerOf(std::shared_ptr<ISurface> surface) {
        auto layer = makeGpuLayer(renderer);
        layer->setSurface(std::move(surface));
        return layer;
    }

    // A failed read is a non-fatal failure, and the surface is returned anyway so the test goes on
    // and later checks report as well.
    std::shared_ptr<CSurface> readBack(CGpuSurface &surface) {
        auto out = makeSurface();
        EXPECT_FALSE(surface.readPixels(*out));
        return out;
    }

    // The result of captureScreen is not checked here; callers see only the returned surface.
    std::shared_ptr<CSurface> capture() {
        auto out = makeSurface();
        renderer->captureScreen(out);
        return out;
    }

    void *window = nullptr;
    std::shared_ptr<CGpuRenderer> renderer;
};

// Byte c of a 0xAARRGGBB pixel, counted from the low end: channel(0x80FF0000, 2) is 0xFF and
// channel(0x80FF0000, 3) is 0x80.
inline int channel(uint32_t pixel, int c) {
    return static_cast<int>((pixel >> (8 * c)) & 0xFF);
}

// Writes a 32-bit surface as a PAM image (RGB_ALPHA) into the build folder.
inline void writeImage(ISurface &s, const std::string &name) {
    // The file is named name.pam in VELTANE_BINARY_DIR. If it cannot be opened, the picture is
    // skipped silently, so the comparison still returns its own failure message.
    std::string path = std::string(VELTANE_BINARY_DIR) + "/" + name + ".pam";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                 s.getWidth(), s.getHeight());
    for (int y = 0; y < s.getHeight(); ++y)
        for (int x = 0; x < s.getWidth(); ++x) {
            uint32_t p = s.getPixel(TPoint<int>(x, y));
            // PAM expects R, G, B, A in that order, so the 0xAARRGGBB value is split byte by byte
            // rather than written as stored.
            uint8_t rgba[4] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                               static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)};
            std::fwrite(rgba, 1, 4, f);
        }
    std::fclose(f);
}

// Compares the channels in channelMask (bit c = byte c: blue, green, red, alpha) of two 32-bit
// surfaces within tolerance. On failure writes name.actual, name.expected and name.diff images.
inline ::testing::AssertionResult imagesMatch(ISurface &actual, ISurface &expected, int tolerance,
                                              const std::string &name, int channelMask = 0xF) {
    if (actual.getWidth() != expected.getWidth() || actual.getHeight() != expected.getHeight())
        return ::testing::AssertionFailure() << "sizes differ";
    int worst = 0, badX = -1, badY = -1;
    // The diff picture is opaque everywhere. Each compared colour channel's delta is multiplied by
    // 32 and capped at 255, so a delta of 3 shows as 96 and any delta of 8 or more as 255. Alpha
    // deltas count toward the result but are not drawn.
    auto diff = makeSurface();
    diff->create(actual.getWidth(), actual.getHeight(), SURFACE_ARGB32, 0);
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x) {
            uint32_t a = actual.getPixel(TPoint<int>(x, y)), e = expected.getPixel(TPoint<int>(x, y));
            uint32_t d = 0xFF000000u;
            for (int c = 0; c < 4; ++c) {
                if (!(channelMask & (1 << c)))
                    continue;
                int delta = std::abs(channel(a, c) - channel(e, c));
                if (c < 3)
                    d |= static_cast<uint32_t>(std::min(255, delta * 32)) << (8 * c);
                // The comparison is strictly greater, so among equal worst deltas the first pixel
                // in row order is the one reported.
                if (delta > worst) {
                    worst = delta;
                    badX = x;
                    badY = y;
                }
            }
            reinterpret_cast<uint32_t *>(diff->getLine(y))[x] = d;
        }
    // Images are written only on failure, so passing tests leave no files behind.
    if (worst <= tolerance)
        return ::testing::AssertionSuccess();
    writeImage(actual, name + ".actual");
    writeImage(expected, name + ".expected");
    writeImage(*diff, name + ".diff");
    char text[160];
    std::snprintf(text, sizeof(text), "worst difference %d at (%d, %d): actual %08X expected %08X", worst,
                  badX, badY, actual.getPixel(TPoint<int>(badX, badY)),
                  expected.getPixel(TPoint<int>(badX, badY)));
    return ::testing::AssertionFailure() << text;
}

} // namespace test
} // namespace veltane
