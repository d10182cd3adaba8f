// Pixel edits of layer images, and the engine layer's processPixels that picks one by mode.
#include "display/PixelOperations.h"

#include <algorithm>
#include <iterator>

#include "display/Blend.h"
#include "display/BlitRegion.h"
#include "display/LayerColor.h"
#include "display/SurfaceCopy.h"
#include "display/VeltaneLayer.h"
#include "platform/Numbers.h"

namespace veltane {

uint32_t pixelEditColor(const std::string &text) {
    int format = SURFACE_ARGB32;
    return parseLayerColor(text, format);
}

bool isEditablePixelSurface(ISurface &surface) {
    int format = surface.getFormat();
    if (format != SURFACE_RGB32 && format != SURFACE_ARGB32)
        return false;
    surface.lock();
    return surface.getLine(0) != nullptr;
}

namespace {

// Calls edit(pixel) for every pixel of an editable surface; pixel points at B, G, R, A.
template <typename Edit> void forEachPixel(ISurface &surface, Edit edit) {
    if (!isEditablePixelSurface(surface))
        return;
    int width = surface.getWidth();
    for (int y = 0; y < surface.getHeight(); ++y) {
        uint8_t *p = surface.getLine(y);
        for (int x = 0; x < width; ++x, p += 4)
            edit(p);
    }
}

// The luminance weights of the gray and sepia edits, kept in single precision so the
// truncated results match the images players already have.
constexpr float kRedWeight = 0.298912f;
constexpr float kGreenWeight = 0.586611f;
constexpr float kBlueWeight = 0.114478f;

} // namespace

void negatePixels(ISurface &surface) {
    forEachPixel(surface, [](uint8_t *p) {
        p[0] = static_cast<uint8_t>(255 - p[0]);
        p[1] = static_cast<uint8_t>(255 - p[1]);
        p[2] = static_cast<uint8_t>(255 - p[2]);
    });
}

void grayPixels(ISurface &surface) {
    forEachPixel(surface, [](uint8_t *p) {
        float g = kGreenWeight * static_cast<float>(p[1]);
        float r = kRedWeight * static_cast<float>(p[2]);
        float b = kBlueWeight * static_cast<float>(p[0]);
        float sum = g + r;
        sum = sum + b;
        // The weights add up to slightly above 1: white stays 255.
        uint8_t v = static_cast<uint8_t>(std::min(255, static_cast<int>(sum)));
        p[0] = p[1] = p[2] = v;
    });
}

void sepiaPixels(ISurface &surface) {
    forEachPixel(surface, [](uint8_t *p) {
        float r = kRedWeight * static_cast<float>(p[2]);
        float g = kGreenWeight * static_cast<float>(p[1]);
        float b = kBlueWeight * static_cast<float>(p[0]);
        float y = r + g;
        y = y + b;
        float red = y * 240.0f;
        float green = y * 200.0f;
        float blue = y * 145.0f;
        p[2] = static_cast<uint8_t>(std::min(255, static_cast<int>(red) >> 8));
        p[1] = static_cast<uint8_t>(std::min(255, static_cast<int>(green) >> 8));
        p[0] = static_cast<uint8_t>(std::min(255, static_cast<int>(blue) >> 8));
    });
}

void addColorToPixels(ISurface &surface, uint32_t argb) {
    const int add[4] = {static_cast<int>(argb & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                        static_cast<int>((argb >> 16) & 0xFF), static_cast<int>(argb >> 24)};
    forEachPixel(surface, [&add](uint8_t *p) {
        for (int c = 0; c < 4; ++c)
            p[c] = static_cast<uint8_t>(std::min(255, p[c] + add[c]));
    });
}

void multiplyPixels(ISurface &surface, uint32_t argb) {
    const unsigned mul[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};
    forEachPixel(surface, [&mul](uint8_t *p) {
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>((p[c] * mul[c]) >> 8);
    });
}

void drawImageOnto(ISurface &target, ISurface &source, int left, int top) {
    if (!isEditablePixelSurface(target) || !isEditablePixelSurface(source))
        return;
    TRect<int> placed(left, top, source.getWidth(), source.getHeight());
    TRect<int> whole(0, 0, target.getWidth(), target.getHeight());
    CBlitRegion region = computeBlitRegion(placed, whole, nullptr, nullptr);
    if (!region.valid)
        return;
    if (&target == &source) {
        // Drawing an image onto itself at an offset: rows would overlap while they are copied.
        CSurface copy;
        if (copy.create(source.getWidth(), source.getHeight(), source.getFormat(), 0))
            return;
        copySurfaceRect(copy, source, CBlitRegion{0, 0, 0, 0, source.getWidth(), source.getHeight(), 1});
        drawImageOnto(target, copy, left, top);
        return;
    }
    bool opaqueTarget = target.getFormat() == SURFACE_RGB32;
    bool opaqueSource = source.getFormat() == SURFACE_RGB32;
    if (opaqueTarget && opaqueSource)
        copySurfaceRect(target, source, region);
    else if (opaqueTarget)
        blendNormalOntoOpaque(target, source, region);
    else if (opaqueSource)
        copyOpaqueOntoAlpha(target, source, region);
    else
        blendNormalOntoAlpha(target, source, region);
}

// ---- the engine layer's pixel edit ----

namespace {

std::string valueOf(const CScriptBlock &block, const char *name) {
    auto it = block.attributes.find(name);
    return it == block.attributes.end() ? std::string() : it->second;
}

} // namespace

std::string CVeltaneLayer::processPixels(std::shared_ptr<ISurface> surface, const CScriptBlock &block) {
    const std::string mode = valueOf(block, "mode");
    static const char *const modes[] = {"negative", "gray", "sepia", "add", "multiply", "blend"};
    if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes))
        return std::string();
    // Only 32-bit images can be walked four bytes a pixel; an 8-bit image (a grayscale PNG or
    // JPEG) would be read past its rows.
    if (!surface || !isEditablePixelSurface(*surface))
        return "このレイヤーはピクセル操作できません。";
    if (mode == "negative") {
        negatePixels(*surface);
    } else if (mode == "gray") {
        grayPixels(*surface);
    } else if (mode == "sepia") {
        sepiaPixels(*surface);
    } else if (mode == "add") {
        addColorToPixels(*surface, pixelEditColor(valueOf(block, "color")));
    } else if (mode == "multiply") {
        multiplyPixels(*surface, pixelEditColor(valueOf(block, "color")));
    } else {
        // The manager's loan ends at once; the pointer keeps the image alive while it is drawn.
        std::shared_ptr<ISurface> source =
            surfaceManager ? surfaceManager->bindSurface(valueOf(block, "file"), block.marked) : nullptr;
        if (!source)
            return "指定されたファイルは見つからないか、非対応形式です。";
        surfaceManager->releaseSurface(source.get());
        source->lock();
        if (!source->getLine(0))
            return "この画像は別のレイヤーに economize=\"1\" で読み込まれているため、使用できません。";
        drawImageOnto(*surface, *source, atoi32(valueOf(block, "left")), atoi32(valueOf(block, "top")));
    }
    return std::string();
}

} // namespace veltane
