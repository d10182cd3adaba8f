// veltane-sample-art: draws the images of the sample game (a background, a character, a rule
// image for wipes, the frames of a flying bird, a flower, a keepsake button, a slider's track
// and knob and a glow of sunlight) into a folder as PNG files, its video of a morning star
// (Video.cpp), and composes its music (Ogg Vorbis) and the keepsake's chime (WAVE). Everything is
// computed here, so the sample game carries no binary art, video or audio in the repository.
#include <png.h>

#include "Sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Video.h"

namespace {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 4; // 3: RGB, 4: RGBA, 1: gray
    std::vector<uint8_t> pixels;

    Image(int w, int h, int c)
        : width(w), height(h), channels(c), pixels(static_cast<size_t>(w) * h * c, 0) {}
    uint8_t *at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
};

struct Color {
    float r, g, b;
};

Color mix(Color a, Color b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

uint8_t toByte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

bool writePng(const std::string &path, Image &image) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    int type = image.channels == 4   ? PNG_COLOR_TYPE_RGBA
               : image.channels == 3 ? PNG_COLOR_TYPE_RGB
                                     : PNG_COLOR_TYPE_GRAY;
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.at(0, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

// A dawn sky over two ranges of hills, with a low sun.
Image drawBackground(int width, int height) {
    Image image(width, height, 3);
    const Color zenith{0.10f, 0.14f, 0.35f}, horizon{0.98f, 0.62f, 0.40f};
    const Color farHill{0.36f, 0.30f, 0.48f}, nearHill{0.17f, 0.32f, 0.27f};
    const float sunX = width * 0.7f, sunY = height * 0.58f, sunR = height * 0.07f;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float fy = static_cast<float>(y) / height;
            Color c = mix(zenith, horizon, fy * 1.4f - 0.1f);
            float d = std::hypot(x - sunX, y - sunY);
            c = mix(c, Color{1.0f, 0.93f, 0.70f}, 1.0f - (d - sunR) / 2.0f);          // the disc
            c = mix(c, Color{1.0f, 0.80f, 0.55f}, 0.35f * std::exp(-d / (sunR * 3))); // its glow
            float far = height * (0.66f + 0.05f * std::sin(x * 0.011f) + 0.02f * std::sin(x * 0.037f + 1.0f));
            float near =
                height * (0.78f + 0.06f * std::sin(x * 0.007f + 2.0f) + 0.015f * std::sin(x * 0.05f));
            c = mix(c, farHill, y - far + 0.5f);
            c = mix(c, mix(nearHill, Color{0.08f, 0.16f, 0.14f}, (fy - 0.78f) * 3.0f), y - near + 0.5f);
            uint8_t *p = image.at(x, y);
            p[0] = toByte(c.r);
            p[1] = toByte(c.g);
            p[2] = toByte(c.b);
        }
    }
    return image;
}

// Coverage of a pixel by a shape, sampled 4 x 4 times.
template <class Inside> float coverage(int x, int y, Inside inside) {
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            hits += inside(x + (sx + 0.5f) / 4.0f, y + (sy + 0.5f) / 4.0f) ? 1 : 0;
    return hits / 16.0f;
}

void paint(Image &image, Color color, float alpha, int x, int y) {
    if (alpha <= 0.0f)
        return;
    uint8_t *p = image.at(x, y);
    float below = p[3] / 255.0f;
    float out = alpha + below * (1.0f - alpha);
    auto channel = [&](uint8_t dst, float src) {
        return toByte((src * alpha + dst / 255.0f * below * (1.0f - alpha)) / out);
    };
    p[0] = channel(p[0], color.r);
    p[1] = channel(p[1], color.g);
    p[2] = channel(p[2], color.b);
    p[3] = toByte(out);
}

// A girl in a long coat, drawn from ellipses and a trapezoid, on a transparent ground.
Image drawCharacter(int width, int height) {
    Image image(width, height, 4);
    const float cx = width / 2.0f;
    auto ellipse = [](float ex, float ey, float rx, float ry) {
        return [=](float x, float y) {
            float dx = (x - ex) / rx, dy = (y - ey) / ry;
            return dx * dx + dy * dy <= 1.0f;
        };
    };
    auto coat = [=](float x, float y) {
        float top = height * 0.36f, bottom = height * 1.0f;
        if (y < top || y > bottom)
            return false;
        float t = (y - top) / (bottom - top);
        float half = width * (0.16f + 0.22f * t);
        return std::fabs(x - cx) <= half;
    };
    auto hair = ellipse(cx, height * 0.20f, width * 0.24f, height * 0.17f);
    auto hairBack = [=](float x, float y) {
        return y > height * 0.2f && y < height * 0.48f && std::fabs(x - cx) < width * 0.23f;
    };
    auto face = ellipse(cx, height * 0.23f, width * 0.17f, height * 0.12f);
    auto leftEye = ellipse(cx - width * 0.07f, height * 0.24f, width * 0.025f, height * 0.02f);
    auto rightEye = ellipse(cx + width * 0.07f, height * 0.24f, width * 0.025f, height * 0.02f);
    auto scarf = [=](float x, float y) {
        return y > height * 0.33f && y < height * 0.39f && std::fabs(x - cx) < width * 0.2f;
    };
    struct Part {
        std::function<bool(float, float)> inside;
        Color color;
    };
    const Part parts[] = {
        {hairBack, {0.20f, 0.12f, 0.10f}}, {coat, {0.22f, 0.30f, 0.52f}},   {hair, {0.25f, 0.15f, 0.12f}},
        {face, {0.98f, 0.86f, 0.76f}},     {leftEye, {0.15f, 0.10f, 0.2f}}, {rightEye, {0.15f, 0.10f, 0.2f}},
        {scarf, {0.80f, 0.22f, 0.25f}},
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (const Part &part : parts)
                paint(image, part.color, coverage(x, y, part.inside), x, y);
    return image;
}

// A rule image for wipes: dark on the left to light on the right, with a soft wave.
Image drawRule(int width, int height) {
    Image image(width, height, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *image.at(x, y) =
                toByte(static_cast<float>(x) / width * 0.9f + 0.05f * (1 + std::sin(y * 0.05f)));
    return image;
}

// A shape given by its inside test, painted with coverage over the whole image.
template <class Inside> void fill(Image &image, Color color, float alpha, Inside inside) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            paint(image, color, alpha * coverage(x, y, inside), x, y);
}

// Distance from a point to the segment a-b.
float segmentDistance(float x, float y, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay;
    float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// One frame of a bird seen from afar: a small body and two wings whose tips are lift pixels
// above the body (negative: below).
Image drawBird(float lift) {
    Image image(36, 20, 4);
    const float cx = 18.0f, cy = 11.0f;
    fill(image, {0.16f, 0.11f, 0.20f}, 1.0f, [=](float x, float y) {
        float elbowY = cy - lift * 0.45f - 1.5f;
        return segmentDistance(x, y, cx, cy, cx - 8.0f, elbowY) < 1.6f ||
               segmentDistance(x, y, cx - 8.0f, elbowY, cx - 16.0f, cy - lift) < 1.1f ||
               segmentDistance(x, y, cx, cy, cx + 8.0f, elbowY) < 1.6f ||
               segmentDistance(x, y, cx + 8.0f, elbowY, cx + 16.0f, cy - lift) < 1.1f ||
               std::hypot((x - cx) / 3.2f, (y - cy) / 2.0f) <= 1.0f;
    });
    return image;
}

// A small meadow flower: a stem, five petals and a golden heart.
Image drawFlower() {
    Image image(24, 32, 4);
    const float cx = 12.0f, cy = 10.0f;
    fill(image, {0.22f, 0.48f, 0.24f}, 1.0f,
         [=](float x, float y) { return segmentDistance(x, y, cx, cy, cx - 1.0f, 32.0f) < 1.2f; });
    fill(image, {0.30f, 0.56f, 0.28f}, 1.0f,
         [=](float x, float y) { return std::hypot((x - cx - 4.0f) / 4.0f, (y - 24.0f) / 1.8f) <= 1.0f; });
    for (int i = 0; i < 5; ++i) {
        float angle = i * 2.0f * 3.14159265f / 5.0f - 1.5708f;
        float px = cx + std::cos(angle) * 5.0f, py = cy + std::sin(angle) * 5.0f;
        fill(image, {0.98f, 0.78f, 0.86f}, 0.95f,
             [=](float x, float y) { return std::hypot(x - px, y - py) <= 4.2f; });
    }
    fill(image, {0.98f, 0.80f, 0.25f}, 1.0f,
         [=](float x, float y) { return std::hypot(x - cx, y - cy) <= 2.6f; });
    return image;
}

// The keepsake button: a golden locket with a red stone and a glint.
Image drawKeepsake() {
    Image image(64, 64, 4);
    const float c = 32.0f;
    auto ring = [=](float r0, float r1) {
        return [=](float x, float y) {
            float d = std::hypot(x - c, y - c);
            return d >= r0 && d <= r1;
        };
    };
    fill(image, {0.10f, 0.08f, 0.06f}, 0.35f, ring(0.0f, 30.5f)); // a soft dark rim
    fill(image, {0.86f, 0.66f, 0.26f}, 1.0f, ring(20.0f, 28.0f));
    fill(image, {1.00f, 0.88f, 0.52f}, 1.0f, ring(25.5f, 27.0f));
    fill(image, {0.55f, 0.08f, 0.14f}, 1.0f, ring(0.0f, 19.0f));
    fill(image, {0.80f, 0.18f, 0.26f}, 1.0f,
         [=](float x, float y) { return std::hypot(x - c + 3.0f, y - c + 3.0f) <= 13.0f; });
    fill(image, {1.0f, 1.0f, 1.0f}, 0.8f,
         [=](float x, float y) { return std::hypot((x - c + 8.0f) / 4.0f, (y - c + 8.0f) / 2.5f) <= 1.0f; });
    return image;
}

// The slider's track: a rounded bar of translucent dusk with a light edge.
Image drawTrack() {
    Image image(200, 16, 4);
    auto bar = [](float inset) {
        return [=](float x, float y) {
            float r = 8.0f - inset;
            float cx = std::clamp(x, 8.0f, 192.0f);
            return std::hypot(x - cx, y - 8.0f) <= r;
        };
    };
    fill(image, {0.95f, 0.90f, 0.80f}, 0.85f, bar(0.0f));
    fill(image, {0.18f, 0.16f, 0.30f}, 0.75f, bar(1.5f));
    return image;
}

// The slider's knob: a round cream bead with a golden heart, as tall as the track.
Image drawKnob() {
    Image image(16, 16, 4);
    auto disc = [](float r) { return [=](float x, float y) { return std::hypot(x - 8.0f, y - 8.0f) <= r; }; };
    fill(image, {0.35f, 0.25f, 0.15f}, 1.0f, disc(8.0f));
    fill(image, {1.0f, 0.94f, 0.80f}, 1.0f, disc(6.5f));
    fill(image, {0.86f, 0.66f, 0.26f}, 1.0f, disc(2.5f));
    return image;
}

// The buttons of the save menu: a cream tablet with a dark rim and an arrow, down into the
// slot for saving, up out of it for loading.
Image drawMenuButton(bool down) {
    Image image(56, 24, 4);
    auto tablet = [](float inset) {
        return [=](float x, float y) {
            const float r = 8.0f - inset;
            const float cx = std::clamp(x, 8.0f, 48.0f), cy = std::clamp(y, 8.0f, 16.0f);
            return std::hypot(x - cx, y - cy) <= r;
        };
    };
    fill(image, {0.18f, 0.16f, 0.30f}, 1.0f, tablet(0.0f));
    fill(image, {1.0f, 0.94f, 0.80f}, 1.0f, tablet(2.0f));
    fill(image, {0.86f, 0.46f, 0.26f}, 1.0f, [=](float x, float y) {
        const float t = down ? y - 5.0f : 19.0f - y; // 0 at the arrow's tail, 14 at its point
        if (t < 0.0f || t > 14.0f)
            return false;
        const float half = t < 7.0f ? 2.5f : (14.0f - t) * 1.1f;
        return std::fabs(x - 28.0f) <= half;
    });
    return image;
}

// Warm sunlight around the sun of the background, fading with the distance.
Image drawGlow(int width, int height) {
    Image image(width, height, 4);
    const float sunX = width * 0.7f, sunY = height * 0.58f;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float d = std::hypot(x - sunX, (y - sunY) * 1.3f);
            uint8_t *p = image.at(x, y);
            p[0] = 255;
            p[1] = 214;
            p[2] = 150;
            p[3] = toByte(0.85f * std::exp(-d / 140.0f));
        }
    }
    return image;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltane-sample-art OUTPUT_FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    struct Named {
        const char *name;
        Image image;
    };
    Named images[] = {
        {"bg.png", drawBackground(640, 480)}, {"chara.png", drawCharacter(200, 360)},
        {"rule.png", drawRule(640, 480)},     {"bird0.png", drawBird(7.0f)},
        {"bird1.png", drawBird(1.0f)},        {"bird2.png", drawBird(-5.0f)},
        {"flower.png", drawFlower()},         {"keepsake.png", drawKeepsake()},
        {"track.png", drawTrack()},           {"knob.png", drawKnob()},
        {"glow.png", drawGlow(640, 480)},     {"save.png", drawMenuButton(true)},
        {"load.png", drawMenuButton(false)},
    };
    bool failed = false;
    for (Named &named : images)
        failed = writePng(folder + "/" + named.name, named.image) ? failed : true;
    failed = writeSampleVideo(folder) ? failed : true;
    failed = writeSampleSounds(folder) ? failed : true;
    if (failed) {
        std::fprintf(stderr, "veltane-sample-art: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
