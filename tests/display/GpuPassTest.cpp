// Every pass of the layer effect, drawn by a GPU layer under the real driver, against the
// per-pixel formulas of the passes computed here in floating point.
#include "display/GpuTestSupport.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "display/LayerEffect.h"

namespace veltane {
namespace {

using test::channel;
using test::GpuTest;

constexpr int kW = 16, kH = 8;
// The images are 16 by 8, so each pass is checked on 128 pixels, each computed on its own by
// referencePixel.
constexpr float kLayerAlpha = 0.75f;
// referencePixel reads the low byte as the factor of channel 0 (blue), the next as green and the
// top as red: blue ×1, green ×192/255, red ×128/255.
constexpr int kColorMultiply = 0x80C0FF;

struct Rgba {
    // The channels are in the byte order of a packed pixel: c[i] is byte i, as unpack and pack
    // read and write them.
    float c[4]; // blue, green, red, alpha (0-1)
};

Rgba unpack(uint32_t p) {
    Rgba r;
    for (int i = 0; i < 4; ++i)
        r.c[i] = static_cast<float>(channel(p, i)) / 255.0f;
    return r;
}

float saturate(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

// The result of one pass for one pixel. mode picks the blend factors of groups 0-2.
Rgba referencePixel(const LayerPassOptions &o, int mode, Rgba fore, float mask, Rgba back, int vague,
                    int step) {
    // The alpha used for the blend is built in three steps: the layer's own alpha, then the mask's
    // share, then kLayerAlpha.
    float a = fore.c[3];
    if (o.maskMode == MASK_PLAIN)
        a *= mask;
    if (o.maskMode == MASK_TRANSITION) {
        float v = static_cast<float>(vague) / 255.0f, t = static_cast<float>(step) / 255.0f;
        // With vague 40 and step 100 (v≈0.157, t≈0.392) a mask of t gives 0.5, masks at or below
        // t−v give 1 and masks at or above t+v give 0. With vague 0 the ramp is replaced by a hard
        // cut, so 2v is never a divisor.
        a *= vague == 0 ? (mask <= t ? 1.0f : 0.0f) : saturate((1.0f / (v * 2.0f)) * ((t + v) - mask));
    }
    a *= kLayerAlpha;
    float s[3] = {fore.c[0], fore.c[1], fore.c[2]};
    // The order matters: grayscale takes the gray of the already inverted colour, and the multiply
    // tints that gray.
    if (o.negative)
        for (float &v : s)
            v = 1.0f - v;
    if (o.grayscale) {
        // Channel 2 is red, 1 green and 0 blue, so the weights go red, green, blue.
        float gray = s[2] * 0.298912f + s[1] * 0.586611f + s[0] * 0.114478f;
        s[0] = s[1] = s[2] = gray;
    }
    if (o.multiply) {
        const float m[3] = {static_cast<float>(kColorMultiply & 0xFF) / 255.0f,
                            static_cast<float>((kColorMultiply >> 8) & 0xFF) / 255.0f,
                            static_cast<float>((kColorMultiply >> 16) & 0xFF) / 255.0f};
        for (int i = 0; i < 3; ++i)
            s[i] *= m[i];
    }
    // Starting from the back pixel keeps its alpha for groups 0-2, which never write c[3].
    Rgba out = back;
    const float ba = back.c[3];
    // This is the alpha of the layer over the back. For example, with ba 0.5 and a 0.75 it is
    // 0.5×0.25+0.75 = 0.875; it is 0 only when both alphas are 0.
    const float ra = ba * (1.0f - a) + a;
    for (int i = 0; i < 3; ++i) {
        const float d = back.c[i];
        float blended = 0;
        // Groups 0-2 write their result directly and continue. The alpha groups only pick the
        // blended colour here and share the composite below.
        switch (o.group) {
        case GROUP_NORMAL:
            // In the normal group, BLEND_ADD adds the weighted colour without darkening the back;
            // every other mode mixes the two.
            out.c[i] = mode == BLEND_ADD ? d + s[i] * a : d * (1.0f - a) + s[i] * a;
            continue;
        case GROUP_SCREEN:
            out.c[i] = d + s[i] * a * (1.0f - d);
            continue;
        case GROUP_MULTIPLY:
            // At a = 0 this leaves d; at a = 1 it gives d×s.
            out.c[i] = d * (s[i] + (1.0f - s[i]) * (1.0f - a));
            continue;
        case GROUP_ALPHA_NORMAL:
            blended = s[i];
            break;
        case GROUP_ALPHA_ADD:
            blended = saturate(d + s[i]);
            break;
        case GROUP_ALPHA_SCREEN:
            blended = 1.0f - (1.0f - d) * (1.0f - s[i]);
            break;
        // Any group past the alpha screen group uses the product of the two colours.
        default:
            blended = d * s[i];
            break;
        }
        // The three terms weight where both are present, back only and fore only. With ba = 0 this
        // reduces to s×a, and dividing by ra = a gives s.
        float premultiplied = blended * ba * a + d * ba * (1.0f - a) + s[i] * a * (1.0f - ba);
        out.c[i] = ra > 0.0f ? premultiplied / ra : 0.0f;
    }
    if (o.group >= GROUP_ALPHA_NORMAL)
        out.c[3] = ra;
    return out;
}

uint32_t pack(const Rgba &p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(std::lround(saturate(p.c[i]) * 255.0f)) << (8 * i);
    return v;
}

int modeOfGroup(int group) {
    // The list is indexed by group, in the group order of referencePixel's switch.
    static const int modes[] = {BLEND_NORMAL, BLEND_SCREEN, BLEND_MULTIPLY, BLEND_NORMAL,
                                BLEND_ADD,    BLEND_SCREEN, BLEND_MULTIPLY};
    return modes[group];
}

class GpuPassTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A fixed seed makes every run draw the same pixels.
        std::mt19937 random(12345);
        auto byte = [&random](int i) {
            // Every fourth value is an extreme, so 0 and 255 alpha occur often.
            int pick = static_cast<int>(random() % 256);
            // byte is called with 1, 2 or 3 for the colours, so those are never extremes. The
            // alpha and mask bytes pass the pixel index, offset by 0, 1 or 2, so each gets its
            // extremes on a different pixel in four.
            return static_cast<uint32_t>(i % 4 == 0 ? (pick & 1 ? 255 : 0) : pick);
        };
        for (int i = 0; i < kW * kH; ++i) {
            fore[i] = byte(1) | byte(2) << 8 | byte(3) << 16 | byte(i) << 24;
            back[i] = byte(1) | byte(2) << 8 | byte(3) << 16 | byte(i + 1) << 24;
            mask[i] = byte(i + 2);
        }
        // The lambdas read the arrays row by row, at y×kW+x.
        foreImage = image(kW, kH, SURFACE_ARGB32, [this](int x, int y) { return fore[y * kW + x]; });
        maskImage = image(kW, kH, SURFACE_ALPHA8, [this](int x, int y) { return mask[y * kW + x]; });
        // The back picture: opaque for the opaque target, with alpha for the ARGB target.
        backOpaque = image(kW, kH, SURFACE_RGB32, [this](int x, int y) { return back[y * kW + x]; });
        backAlpha = image(kW, kH, SURFACE_ARGB32, [this](int x, int y) { return back[y * kW + x]; });
    }

    // Draws the pass's layer over the back picture in a fresh target of the group's kind;
    // returns the target's pixels before and after.
    void drawPass(int pass, int mode, int vague, int step, std::shared_ptr<CSurface> &before,
                  std::shared_ptr<CSurface> &after) {
        const LayerPassOptions o = decodeLayerPass(pass);
        // Groups from GROUP_ALPHA_NORMAL on are drawn into an ARGB target; the others go into an
        // opaque one.
        const bool argb = o.group >= GROUP_ALPHA_NORMAL;
        auto rt = target(kW, kH, argb ? SURFACE_ARGB32 : SURFACE_RGB32);
        renderer->beginFrame();
        renderer->setRenderTarget(rt.get());
        renderer->setClearPending(true);
        auto backLayer = layerOf(argb ? backAlpha : backOpaque);
        test::runFrame(*backLayer);
        // The reference blends over these read-back pixels rather than over back[], so rounding
        // made while storing the back picture is not counted against the pass.
        before = readBack(*rt);

        auto layer = layerOf(foreImage);
        layer->setAlpha(kLayerAlpha);
        layer->setBlendMode(mode);
        if (o.maskMode != MASK_NONE) {
            layer->setMaskSurface(maskImage);
            // −1 is passed for the vague value of a plain mask; only transitions pass the real
            // one.
            layer->setMaskTransition(o.maskMode == MASK_TRANSITION ? vague : -1, step);
        }
        layer->setNegative(o.negative);
        layer->setGrayscale(o.grayscale);
        // White is passed when the multiply is off, which leaves every channel unchanged.
        layer->setColorMultiply(o.multiply ? kColorMultiply : 0xFFFFFF);
        test::runFrame(*layer);
        // If the layer picked another pass, the formulas compared below would not be the ones
        // drawn.
        EXPECT_EQ(layer->getLastPass(), pass);
        after = readBack(*rt);
        // The target is unbound before the frame ends.
        renderer->setRenderTarget(nullptr);
        renderer->endFrame();
    }

    void checkPass(int pass, int mode, int vague, int step) {
        std::shared_ptr<CSurface> before, after;
        drawPass(pass, mode, vague, step, before, after);
        const LayerPassOptions o = decodeLayerPass(pass);
        auto expected = makeSurface();
        expected->create(kW, kH, SURFACE_ARGB32, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                Rgba b = unpack(before->getPixel(TPoint<int>(x, y)));
                Rgba r = referencePixel(o, mode, unpack(fore[y * kW + x]),
                                        static_cast<float>(mask[y * kW + x]) / 255.0f, b, vague, step);
                reinterpret_cast<uint32_t *>(expected->getLine(y))[x] = pack(r);
            }
        // An opaque target's fourth byte is not part of its picture.
        const int channels = o.group >= GROUP_ALPHA_NORMAL ? 0xF : 0x7;
        EXPECT_TRUE(test::imagesMatch(*after, *expected, 1, "gpu_pass_" + std::to_string(pass), channels));
    }

    uint32_t fore[kW * kH], back[kW * kH], mask[kW * kH];
    std::shared_ptr<CGpuSurface> foreImage, maskImage, backOpaque, backAlpha;
};

TEST_F(GpuPassTest, EveryPassMatchesItsFormulaWithinOne) {
    for (int pass = 0; pass < kLayerPassCount; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        // Vague 40 and step 100 put the transition's ramp in the middle of the mask values.
        checkPass(pass, modeOfGroup(decodeLayerPass(pass).group), 40, 100);
    }
}

TEST_F(GpuPassTest, AddAndColorKeyUseTheNormalGroupWithTheirFactors) {
    // These passes are drawn with BLEND_ADD, so in the normal group they take the additive branch
    // of referencePixel.
    for (int pass : {0, 5, 8, 19}) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        checkPass(pass, BLEND_ADD, 40, 100);
    }
}

TEST_F(GpuPassTest, MaskTransitionWithVagueZeroIsAHardEdge) {
    // Mask levels up to the step show the layer, the others hide it (no division by zero).
    for (int pass : {16, 88, 112, 160}) {
        // With vague 0, step 0 shows only pixels whose mask byte is 0 and step 255 shows every
        // pixel.
        for (int step : {0, 100, 255}) {
            SCOPED_TRACE("pass " + std::to_string(pass) + " step " + std::to_string(step));
            checkPass(pass, modeOfGroup(decodeLayerPass(pass).group), 0, step);
        }
    }
}

} // namespace
} // namespace veltane
