// The sample game's video: a morning star that twinkles for two seconds and fades, as an Ogg
// Theora video (star.ogv) with its alpha mask (star_m.ogv). The pictures and the mask are
// computed here and encoded with libtheoraenc, through the encoder the tests use.
#include "Video.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

#include "../../tests/common/TheoraEncoder.h"

namespace {

constexpr int kSize = 64;
constexpr int kFrames = 40; // at 20 frames per second

// How much of the star covers a point at frame i: a bright core and four rays that turn
// slowly and pulse, the whole fading out over the last quarter.
float starAlpha(float x, float y, int i) {
    const float dx = x - kSize / 2.0f, dy = y - kSize / 2.0f;
    const float distance = std::hypot(dx, dy);
    const float turn = 0.04f * static_cast<float>(i);
    const float angle = std::atan2(dy, dx) - turn;
    const float pulse = 0.75f + 0.25f * std::sin(static_cast<float>(i) * 0.6f);
    const float core = std::clamp(1.5f - distance / 5.0f, 0.0f, 1.0f);
    const float ray = std::pow(std::fabs(std::cos(2.0f * angle)), 24.0f) *
                      std::clamp(1.0f - distance / (30.0f * pulse), 0.0f, 1.0f);
    const float halo = 0.35f * std::exp(-distance / 7.0f);
    const float fade = std::clamp((kFrames - 1 - i) / (kFrames * 0.25f), 0.0f, 1.0f);
    return std::clamp(std::max({core, ray, halo}), 0.0f, 1.0f) * fade;
}

bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

bool writeSampleVideo(const std::string &folder) {
    veltane::test::TheoraOptions options;
    options.width = options.height = kSize;
    options.fpsNumerator = 20;
    veltane::test::TheoraEncoder picture(options), mask(options);
    if (!picture.ok() || !mask.ok())
        return false;
    // The star's colour is a pale gold everywhere: its shape is all in the mask.
    std::vector<uint8_t> bgra(static_cast<size_t>(kSize) * kSize * 4);
    for (size_t p = 0; p < bgra.size(); p += 4) {
        bgra[p] = 215;
        bgra[p + 1] = 245;
        bgra[p + 2] = 255;
        bgra[p + 3] = 255;
    }
    std::vector<uint8_t> alpha(static_cast<size_t>(kSize) * kSize);
    for (int i = 0; i < kFrames; ++i) {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                alpha[static_cast<size_t>(y) * kSize + x] =
                    static_cast<uint8_t>(std::lround(255.0f * starAlpha(x + 0.5f, y + 0.5f, i)));
        const bool last = i + 1 == kFrames;
        picture.addFrame(bgra.data(), last);
        mask.addMaskFrame(alpha.data(), last);
    }
    return writeFile(folder + "/star.ogv", picture.file()) && writeFile(folder + "/star_m.ogv", mask.file());
}
