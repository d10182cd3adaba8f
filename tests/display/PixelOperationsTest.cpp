// The pixel edits of lyedit: the six modes on single pixels, blending another image with
// clipping, and edits through the engine layer (shared images, 8-bit images).
#include <gtest/gtest.h>

#include <random>

#include "display/LayerSetTestSupport.h"
#include "display/PixelOperations.h"
#include "display/SurfaceManager.h"
#include "display/VeltaneLayer.h"

namespace veltane {
namespace {

// Pixels as little-endian numbers 0xAARRGGBB.
std::shared_ptr<CSurface> surfaceOf(int format, const std::vector<uint32_t> &pixels, int width = 0) {
    // A width of 0 makes one row. h = size / w, so any pixels beyond the last full row are
    // dropped. create returns false on success. Each value is written low byte first: blue, green,
    // red, alpha.
    auto surface = makeSurface();
    int w = width ? width : static_cast<int>(pixels.size());
    int h = static_cast<int>(pixels.size()) / w;
    EXPECT_FALSE(surface->create(w, h, format, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = pixels[static_cast<size_t>(y * w + x)];
            uint8_t *p = surface->getLine(y) + x * 4;
            p[0] = v & 0xFF;
            p[1] = (v >> 8) & 0xFF;
            p[2] = (v >> 16) & 0xFF;
            p[3] = v >> 24;
        }
    return surface;
}

// Row-major readback through getPixel, in the same order that surfaceOf takes.
std::vector<uint32_t> pixelsOf(ISurface &surface) {
    std::vector<uint32_t> out;
    for (int y = 0; y < surface.getHeight(); ++y)
        for (int x = 0; x < surface.getWidth(); ++x)
            out.push_back(surface.getPixel(TPoint<int>(x, y)));
    return out;
}

CScriptBlock lyedit(AttributeMap attributes) {
    CScriptBlock block("lyedit");
    block.attributes = std::move(attributes);
    return block;
}

struct PixelCase {
    const char *what;
    const char *mode;
    const char *color;
    uint32_t before;
    uint32_t after;
};

// Expected values were worked out independently with single-precision arithmetic; the gray
// and sepia pixels are ones where double precision gives a different byte.
const PixelCase kPixelCases[] = {
    {"negative keeps alpha", "negative", "", 0x80102030u, 0x80EFDFCFu},
    {"gray in single precision", "gray", "", 0x400ABD8Du, 0x40828282u},
    {"gray of white stays white", "gray", "", 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"sepia in single precision", "sepia", "", 0x7F00E391u, 0x7F8C7454u},
    {"sepia of white", "sepia", "", 0x11FFFFFFu, 0x11EFC790u},
    {"add six digits saturates and makes opaque", "add", "101010", 0x00FA0101u, 0xFFFF1111u},
    {"add 0x and six digits makes opaque", "add", "0x000001", 0x00000000u, 0xFF000001u},
    {"add eight digits with alpha 0 keeps alpha", "add", "00101010", 0x40FA0101u, 0x40FF1111u},
    {"add eight digits adds alpha too", "add", "20000000", 0xF0000000u, 0xFF000000u},
    {"multiply by white leaves 255 at 254", "multiply", "FFFFFF", 0x80FFFFFFu, 0x80FEFEFEu},
    {"multiply by channel", "multiply", "0x80FF00", 0x33FFFFFFu, 0x337FFE00u},
    {"an unknown mode changes nothing", "invert", "", 0x12345678u, 0x12345678u},
};

class PixelModeTest : public ::testing::TestWithParam<PixelCase> {};

// Each case runs on three pixels in both RGB32 and ARGB32 and expects the same result in both, so
// the alpha byte is edited or kept the same way in each. processPixels returns an empty string
// when it reports nothing.
TEST_P(PixelModeTest, OnePixelInBothFormats) {
    const PixelCase &c = GetParam();
    SCOPED_TRACE(c.what);
    test::SoftwareScene scene(2, 2);
    CVeltaneLayer layer(scene.renderer, nullptr);
    for (int format : {SURFACE_RGB32, SURFACE_ARGB32}) {
        auto surface = surfaceOf(format, {c.before, c.before, c.before});
        AttributeMap attributes{{"mode", c.mode}};
        // An empty colour string leaves the color attribute out entirely.
        if (*c.color)
            attributes["color"] = c.color;
        EXPECT_EQ(layer.processPixels(surface, lyedit(attributes)), "");
        EXPECT_EQ(pixelsOf(*surface), std::vector<uint32_t>(3, c.after)) << "format " << format;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PixelModeTest, ::testing::ValuesIn(kPixelCases));

// The fixed seed keeps the pixels repeatable; 31 x 3 gives an odd width. The first pass must
// change something, and the second must restore every byte.
TEST(PixelOperationsTest, NegativeTwiceGivesTheOriginal) {
    std::mt19937 random(7);
    std::vector<uint32_t> pixels(31 * 3);
    for (uint32_t &p : pixels)
        p = random();
    auto surface = surfaceOf(SURFACE_ARGB32, pixels, 31);
    negatePixels(*surface);
    EXPECT_NE(pixelsOf(*surface), pixels);
    negatePixels(*surface);
    EXPECT_EQ(pixelsOf(*surface), pixels);
}

// Six hex digits get alpha FF, while eight keep their own alpha byte. A 0x or 0X prefix is
// accepted. Six non-hex characters read as colour 0 with alpha FF, and empty text gives 0.
TEST(PixelOperationsTest, ColourTextForms) {
    EXPECT_EQ(pixelEditColor("102030"), 0xFF102030u);
    EXPECT_EQ(pixelEditColor("0x102030"), 0xFF102030u);
    EXPECT_EQ(pixelEditColor("0X102030"), 0xFF102030u);
    EXPECT_EQ(pixelEditColor("80102030"), 0x80102030u);
    EXPECT_EQ(pixelEditColor("0x80102030"), 0x80102030u);
    EXPECT_EQ(pixelEditColor("zzzzzz"), 0xFF000000u) << "six characters are opaque black";
    EXPECT_EQ(pixelEditColor(""), 0u);
}

struct BlendCase {
    const char *what;
    int targetFormat;
    int sourceFormat;
    uint32_t source; // every source pixel
    // For RGB32 targets the blank pixel is 0xFF000000; for ARGB32 it is 0x00000000.
    uint32_t drawn;  // what a target pixel of 0xFF000000 / 0x00000000 becomes where drawn
};

// The source's right two columns (x 10 and 11) land on target columns 0 and 1. Only source row 0
// lands, on target row 2, since row 1 would be y 3. So indices 8 and 9 change. Transparent white
// over black leaves black, and an RGB32 source sets alpha FF on an ARGB32 target.
TEST(PixelOperationsTest, BlendClipsAtEveryEdgeAndPicksTheRoutineByFormat) {
    const BlendCase cases[] = {
        {"opaque onto opaque copies", SURFACE_RGB32, SURFACE_RGB32, 0x11223344u, 0x11223344u},
        {"alpha onto opaque blends", SURFACE_RGB32, SURFACE_ARGB32, 0x00FFFFFFu, 0xFF000000u},
        {"opaque onto alpha sets alpha", SURFACE_ARGB32, SURFACE_RGB32, 0x00102030u, 0xFF102030u},
        {"alpha onto alpha blends", SURFACE_ARGB32, SURFACE_ARGB32, 0xFF405060u, 0xFF405060u},
    };
    for (const BlendCase &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t blank = c.targetFormat == SURFACE_RGB32 ? 0xFF000000u : 0u;
        // A 4 x 3 target; a 12 x 2 source placed at (-10, 2) leaves 2 x 1 pixels on it.
        auto target = surfaceOf(c.targetFormat, std::vector<uint32_t>(12, blank), 4);
        auto source = surfaceOf(c.sourceFormat, std::vector<uint32_t>(24, c.source), 12);
        drawImageOnto(*target, *source, -10, 2);
        std::vector<uint32_t> expected(12, blank);
        expected[8] = expected[9] = c.drawn;
        EXPECT_EQ(pixelsOf(*target), expected);

        // Entirely outside: nothing changes.
        auto untouched = surfaceOf(c.targetFormat, std::vector<uint32_t>(12, blank), 4);
        // At (4, 0) the source starts past the right edge. At (0, -2) its two rows end just above
        // the top.
        drawImageOnto(*untouched, *source, 4, 0);
        drawImageOnto(*untouched, *source, 0, -2);
        EXPECT_EQ(pixelsOf(*untouched), std::vector<uint32_t>(12, blank));
    }
}

TEST(PixelOperationsTest, BlendOfAnImageOntoItselfReadsTheOriginal) {
    auto surface = surfaceOf(SURFACE_RGB32, {1, 2, 3, 4, 5});
    // The target and the source overlap. A forward in-place copy would give 1, 1, 1, 1, 1; the
    // result shows each pixel read from the original row.
    drawImageOnto(*surface, *surface, 1, 0);
    EXPECT_EQ(pixelsOf(*surface), (std::vector<uint32_t>{1, 1, 2, 3, 4}));
}

// ALPHA8 pixels are unchanged by negate, add and draw, and the surface is not editable.
TEST(PixelOperationsTest, EightBitImagesAreLeftAlone) {
    auto gray = makeSurface();
    ASSERT_FALSE(gray->create(3, 1, SURFACE_ALPHA8, 0));
    gray->fill(0x40);
    negatePixels(*gray);
    addColorToPixels(*gray, 0xFFFFFFFFu);
    auto source = surfaceOf(SURFACE_RGB32, {1, 2, 3});
    drawImageOnto(*gray, *source, 0, 0);
    EXPECT_EQ(pixelsOf(*gray), (std::vector<uint32_t>{0x40, 0x40, 0x40}));
    EXPECT_FALSE(isEditablePixelSurface(*gray));
}

// A surface manager that is also the layers' lender (as the stage's is), with images made
// by name: "red" is 12 x 1 opaque red, "gray" an 8-bit image, anything else is missing.
class NamedImages : public CImageLoaders {
public:
    NamedImages() : CImageLoaders(nullptr) {}
    // Returns true for a missing image and false for a loaded one, the same convention as create.
    // "red" fills its 12 x 1 surface after creating it; "gray" is only created.
    bool loadImage(std::shared_ptr<ISurface> surface, const std::string &name) override {
        if (name == "red") {
            if (surface->create(12, 1, SURFACE_RGB32, 0))
                return true;
            surface->fill(0xFFFF0000u);
            return false;
        }
        if (name == "gray")
            return surface->create(2, 1, SURFACE_ALPHA8, 0);
        return true;
    }
};

// Each override forwards to CSurfaceManager, so the layers borrow from and return to the same
// manager whose bind counts the tests read.
class LendingManager : public CSurfaceManager, public ISurfaceLender {
public:
    using CSurfaceManager::CSurfaceManager;
    void releaseSurface(ISurface *surface) override { CSurfaceManager::releaseSurface(surface); }
    int getBindCount(ISurface *surface) override { return CSurfaceManager::getBindCount(surface); }
    void removeCachedSurfaceByPointer(ISurface *surface) override {
        CSurfaceManager::removeCachedSurfaceByPointer(surface);
    }
    std::shared_ptr<ISurface> bindSurface(const std::string &name) override {
        return CSurfaceManager::bindSurface(name);
    }
};

class LayerPixelEditTest : public ::testing::Test {
protected:
    // Puts the surface on a fresh renderer layer and wraps it with this manager as the lender.
    std::shared_ptr<CVeltaneLayer> layerShowing(std::shared_ptr<ISurface> surface) {
        auto page = scene.renderer->createLayer();
        page->setSurface(std::move(surface));
        return std::make_shared<CVeltaneLayer>(scene.renderer, manager, page);
    }

    test::SoftwareScene scene{4, 4};
    std::shared_ptr<LendingManager> manager =
        std::make_shared<LendingManager>(scene.renderer, std::make_shared<NamedImages>(), -1);
};

// Binding "red" twice gives one shared surface. Negating through one layer gives it its own copy,
// 0xFFFF0000 becoming 0xFF00FFFF, and releases its bind. The other layer's bind remains, count 1.
TEST_F(LayerPixelEditTest, EditingASharedImageChangesOnlyThisLayer) {
    auto first = manager->bindSurface("red");
    auto second = manager->bindSurface("red");
    ASSERT_EQ(first, second);
    auto edited = layerShowing(first);
    auto other = layerShowing(second);

    EXPECT_EQ(edited->editPixels(lyedit({{"mode", "negative"}})), "");
    EXPECT_EQ(pixelsOf(*other->getSurface()), std::vector<uint32_t>(12, 0xFFFF0000u));
    EXPECT_EQ(pixelsOf(*edited->getSurface()), std::vector<uint32_t>(12, 0xFF00FFFFu));
    EXPECT_NE(edited->getSurface(), other->getSurface());
    EXPECT_EQ(manager->getBindCount(first.get()), 1) << "the edited layer gave its loan back";
}

// A 4 x 1 transparent target. Red placed at left -10 covers only columns 0 and 1.
TEST_F(LayerPixelEditTest, BlendBindsTheFileAndClipsIt) {
    auto target = surfaceOf(SURFACE_ARGB32, std::vector<uint32_t>(4, 0u));
    auto layer = layerShowing(target);
    EXPECT_EQ(layer->processPixels(target, lyedit({{"mode", "blend"}, {"file", "red"}, {"left", "-10"}})),
              "");
    EXPECT_EQ(pixelsOf(*target), (std::vector<uint32_t>{0xFFFF0000u, 0xFFFF0000u, 0, 0}));
    EXPECT_TRUE(manager->getBoundSurfaces().empty()) << "the loan of the blended file ends at once";

    // A missing file returns the not-found message. The gray source then changes nothing, so the
    // pixels stay as the first blend left them.
    EXPECT_EQ(layer->processPixels(target, lyedit({{"mode", "blend"}, {"file", "missing"}})),
              "指定されたファイルは見つからないか、非対応形式です。");
    // An 8-bit source is drawn by no routine.
    EXPECT_EQ(layer->processPixels(target, lyedit({{"mode", "blend"}, {"file", "gray"}, {"left", "2"}})), "");
    EXPECT_EQ(pixelsOf(*target), (std::vector<uint32_t>{0xFFFF0000u, 0xFFFF0000u, 0, 0}));
}

// Each of the six modes is refused on an ALPHA8 image with the not-editable message. An unknown
// mode returns no message. Either way the pixels stay 0x33.
TEST_F(LayerPixelEditTest, AnEightBitImageCannotBeEdited) {
    auto gray = manager->bindSurface("gray");
    ASSERT_TRUE(gray);
    gray->fill(0x33);
    auto layer = layerShowing(gray);
    for (const char *mode : {"negative", "gray", "sepia", "add", "multiply", "blend"})
        EXPECT_EQ(layer->editPixels(lyedit({{"mode", mode}, {"color", "FFFFFF"}, {"file", "red"}})),
                  "このレイヤーはピクセル操作できません。")
            << mode;
    EXPECT_EQ(layer->editPixels(lyedit({{"mode", "unknown"}})), "") << "an unknown mode is no edit at all";
    EXPECT_EQ(pixelsOf(*layer->getSurface()), (std::vector<uint32_t>{0x33, 0x33}));
}

} // namespace
} // namespace veltane
