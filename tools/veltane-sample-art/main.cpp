// veltane-sample-art: draws the images of the sample game (a background, a character and a rule
// image for wipes) into a folder as PNG files. Everything is computed here, so the sample game
// carries no binary art in the repository.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltane-sample-art OUTPUT_FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    Image background = drawBackground(640, 480);
    Image character = drawCharacter(200, 360);
    Image rule = drawRule(640, 480);
    if (!writePng(folder + "/bg.png", background) || !writePng(folder + "/chara.png", character) ||
        !writePng(folder + "/rule.png", rule)) {
        std::fprintf(stderr, "veltane-sample-art: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
