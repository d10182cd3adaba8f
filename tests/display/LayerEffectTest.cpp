// The layer effect's text, its pass numbering and its GLSL form.
#include "display/LayerEffect.h"

#include <gtest/gtest.h>

namespace veltane {
namespace {

// 339 pieces are one header, 168 shaders (1..168), the technique opener (169), 168 passes
// (170..337) and the closing brace (338). The joined length pins the exact text.
TEST(LayerEffect, JoinedTextHasItsLengthAndPieces) {
    const auto &pieces = layerEffectPieces();
    ASSERT_EQ(pieces.size(), 339u);
    EXPECT_EQ(layerEffectText().size(), 115092u);
    EXPECT_EQ(pieces[169], "technique technique0 {");
    EXPECT_EQ(pieces[338], "}");
    // rfind from position 0 returning 0 is a prefix test.
    EXPECT_EQ(pieces[0].rfind(
                  "texture textureBack; texture textureFore; texture textureMask; sampler samplerBack = "
                  "sampler_state { texture = <textureBack>; MinFilter = LINEAR;",
                  0),
              0u);
}

TEST(LayerEffect, FirstAndLastShadersAndPasses) {
    const auto &pieces = layerEffectPieces();
    // Shader 0 uses no options: it samples only the fore texture and scales its alpha.
    EXPECT_EQ(pieces[1], "void blend_0_mask_0_nega_0_gray_0_multiply_0(float2 texCoord0 : TEXCOORD0, float2 "
                         "texCoord1 : TEXCOORD1, out float4 result : COLOR0) { float4 fore = "
                         "tex2D(samplerFore,texCoord1); fore.a *= alpha; result = fore; }");
    // Pass 0 runs shader 0 with hardware alpha blending on.
    EXPECT_EQ(pieces[170], "pass p0 { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 "
                           "blend_0_mask_0_nega_0_gray_0_multiply_0(); CullMode = NONE; ZEnable = false; "
                           "AlphaBlendEnable = true; }");
    // The last shader has every option. It applies the mask transition, then alpha, negative,
    // grayscale and the multiplier. It also reads the back texture and computes result.a and
    // result.rgb itself.
    EXPECT_EQ(
        pieces[168],
        "void blend_7_mask_2_nega_1_gray_1_multiply_1(float2 texCoord0 : TEXCOORD0, float2 texCoord1 : "
        "TEXCOORD1, out float4 result : COLOR0) { float4 back = tex2D(samplerBack,texCoord0); float4 fore = "
        "tex2D(samplerFore,texCoord1); float4 mask = tex2D(samplerMask,texCoord1); fore.a *= "
        "saturate((1.0 / (maskTransitionVague * 2.0)) * ((maskTransitionStep + maskTransitionVague) - "
        "mask.a)); fore.a *= alpha; fore.rgb = 1.0 - fore.rgb; float gray = fore.r * 0.298912 + fore.g * "
        "0.586611 + fore.b * 0.114478; fore.rgb = float3(gray,gray,gray); fore.rgb *= colorMultiply.rgb; "
        "result.a = back.a * (1.0 - fore.a) + fore.a; result.rgb = ((back.rgb * back.a) * (fore.rgb * "
        "fore.a) + back.rgb * back.a * (1.0 - fore.a) + fore.rgb * fore.a * (1.0 - back.a)) / result.a; }");
    // The last pass turns hardware blending off, because its shader writes the combined result.
    EXPECT_EQ(pieces[337], "pass p167 { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 "
                           "blend_7_mask_2_nega_1_gray_1_multiply_1(); CullMode = NONE; ZEnable = false; "
                           "AlphaBlendEnable = false; }");
    // Blending is on exactly for the passes of the first three groups.
    EXPECT_NE(pieces[170 + 71].find("AlphaBlendEnable = true;"), std::string::npos);
    // There are 24 passes per group, so the first three groups cover passes 0 to 71 and pass 72
    // opens the fourth.
    EXPECT_NE(pieces[170 + 72].find("AlphaBlendEnable = false;"), std::string::npos);
}

// A pass index is group*24 + mask*8 + negative*4 + grayscale*2 + multiply. For example, 77 = 3*24
// + 0*8 + 4 + 0 + 1. In the shader name, group 0 is blend_0 and any later group g is blend_(g+1),
// so group 6 gives blend_7.
TEST(LayerEffect, PassesDecodeToTheirGroupsAndOptions) {
    struct Case {
        int pass;
        LayerPassOptions options;
        const char *name;
    } cases[] = {
        {0, {0, 0, false, false, false}, "blend_0_mask_0_nega_0_gray_0_multiply_0"},
        {23, {0, 2, true, true, true}, "blend_0_mask_2_nega_1_gray_1_multiply_1"},
        {24, {1, 0, false, false, false}, "blend_2_mask_0_nega_0_gray_0_multiply_0"},
        {167, {6, 2, true, true, true}, "blend_7_mask_2_nega_1_gray_1_multiply_1"},
        {77, {3, 0, true, false, true}, "blend_4_mask_0_nega_1_gray_0_multiply_1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pass);
        // Compared with == inside EXPECT_TRUE, so no printer for the options is needed.
        EXPECT_TRUE(decodeLayerPass(c.pass) == c.options);
        EXPECT_EQ(layerPassIndex(c.options), c.pass);
        EXPECT_EQ(layerShaderName(c.pass), c.name);
    }
    // Decoding then encoding must give back every index below kLayerPassCount.
    for (int pass = 0; pass < kLayerPassCount; ++pass)
        ASSERT_EQ(layerPassIndex(decodeLayerPass(pass)), pass);
}

// The GLSL form marks the technique and each pass with '@' lines. The passes of the first three
// groups carry the word "blend".
TEST(LayerEffect, GlslFormHasEveryPassWithItsBlendState) {
    const std::string glsl = layerEffectGlsl();
    EXPECT_EQ(glsl.rfind("@technique technique0\n", 0), 0u);
    EXPECT_NE(glsl.find("@pass p0 blend\n"), std::string::npos);
    EXPECT_NE(glsl.find("@pass p71 blend\n"), std::string::npos);
    EXPECT_NE(glsl.find("@pass p72\n"), std::string::npos);
    EXPECT_NE(glsl.find("@pass p167\n"), std::string::npos);
    // Pass numbering stops at 167.
    EXPECT_EQ(glsl.find("@pass p168"), std::string::npos);
    // Same rules as the effect text: negative before grayscale before the multiplier.
    size_t p167 = glsl.find("@pass p167\n");
    // The search is limited to the last pass, because earlier passes contain the same lines.
    std::string last = glsl.substr(p167);
    size_t nega = last.find("fore.rgb = 1.0 - fore.rgb;");
    size_t gray = last.find("float gray");
    size_t mult = last.find("fore.rgb *= colorMultiply.rgb;");
    // Without the negative line, npos would make the order checks meaningless.
    ASSERT_NE(nega, std::string::npos);
    EXPECT_LT(nega, gray);
    EXPECT_LT(gray, mult);
    EXPECT_NE(last.find("unpremultiply("), std::string::npos);
    // The HLSL words tex2D and float4 must not survive the conversion.
    EXPECT_EQ(glsl.find("tex2D"), std::string::npos);
    EXPECT_EQ(glsl.find("float4"), std::string::npos);
}

} // namespace
} // namespace veltane
