// Generation of the layer effect from its table of rules, in both shader dialects.
#include "display/LayerEffect.h"

#include <algorithm>

namespace veltane {

// Packs the options into 0-167. For example, group 3, mask mode 2, negative and multiply give 72 +
// 16 + 4 + 1 = 93; the largest, group 6 with every option set, gives 144 + 16 + 7 = 167.
int layerPassIndex(const LayerPassOptions &o) {
    return 24 * o.group + 8 * o.maskMode + 4 * (o.negative ? 1 : 0) + 2 * (o.grayscale ? 1 : 0) +
           (o.multiply ? 1 : 0);
}

// Inverts layerPassIndex. The flag bits can be read from the whole pass rather than from pass %
// 24, because 24 and 8 are multiples of 8 and leave the low three bits alone. Example: 93 gives
// group 3, 93 % 24 = 21 and 21 / 8 = 2 for the mask mode, bit 4 set, bit 2 clear, bit 1 set.
LayerPassOptions decodeLayerPass(int pass) {
    pass = std::clamp(pass, 0, kLayerPassCount - 1);
    LayerPassOptions o;
    o.group = pass / 24;
    o.maskMode = (pass % 24) / 8;
    o.negative = (pass & 4) != 0;
    o.grayscale = (pass & 2) != 0;
    o.multiply = (pass & 1) != 0;
    return o;
}

// Group 0 keeps 0 and every other group is shifted up by one, so group 1 is named 2 and group 6 is
// named 7.
int layerGroupNameNumber(int group) {
    return group == 0 ? 0 : group + 1;
}

// Example: pass 93 is named "blend_4_mask_2_nega_1_gray_0_multiply_1". The same name is used for
// the effect function, the pass's compile line and the comment above each GLSL main.
std::string layerShaderName(int pass) {
    LayerPassOptions o = decodeLayerPass(pass);
    return "blend_" + std::to_string(layerGroupNameNumber(o.group)) + "_mask_" + std::to_string(o.maskMode) +
           "_nega_" + std::to_string(o.negative ? 1 : 0) + "_gray_" + std::to_string(o.grayscale ? 1 : 0) +
           "_multiply_" + std::to_string(o.multiply ? 1 : 0);
}

namespace {

// Effect writes tex2D, float4 and float3 over samplers; Glsl writes texture, vec4 and vec3 over
// the sampler2D uniforms.
enum class Dialect { Effect, Glsl };

// The composite groups share the over operator's alpha; B(back, fore) differs per group.
const char *const kOverAlpha = "result.a = back.a * (1.0 - fore.a) + fore.a;";

// The premultiplied colour of each composite group, before the division by result.a.
const char *compositeNumerator(int group) {
    // The normal group is the plain over operator. Add, screen and the default (multiply) share
    // one shape: B(back, fore) weighted by both alphas, plus back where only back covers, plus
    // fore where only fore covers.
    switch (group) {
    case GROUP_ALPHA_NORMAL:
        return "(back.rgb * back.a * (1.0 - fore.a) + fore.rgb * fore.a)";
    case GROUP_ALPHA_ADD:
        return "(saturate(back.rgb + fore.rgb) * back.a * fore.a + back.rgb * back.a * (1.0 - fore.a) + "
               "fore.rgb * fore.a * (1.0 - back.a))";
    case GROUP_ALPHA_SCREEN:
        return "((1.0 - (1.0 - back.rgb) * (1.0 - fore.rgb)) * back.a * fore.a + back.rgb * back.a * "
               "(1.0 - fore.a) + fore.rgb * fore.a * (1.0 - back.a))";
    default:
        return "((back.rgb * back.a) * (fore.rgb * fore.a) + back.rgb * back.a * (1.0 - fore.a) + "
               "fore.rgb * fore.a * (1.0 - back.a))";
    }
}

// Example: which "Fore" and coord "texCoord1" give "tex2D(samplerFore,texCoord1)" or
// "texture(textureFore,texCoord1)".
std::string sample(Dialect d, const char *which, const char *coord) {
    if (d == Dialect::Effect)
        return std::string("tex2D(sampler") + which + "," + coord + ")";
    return std::string("texture(texture") + which + "," + coord + ")";
}

// The statements of one pixel shader, in the fixed order: sample, mask, layer alpha, negative,
// grayscale, colour multiply, blend.
std::vector<std::string> passStatements(int pass, Dialect d) {
    const LayerPassOptions o = decodeLayerPass(pass);
    const std::string vec4 = d == Dialect::Effect ? "float4" : "vec4";
    const std::string vec3 = d == Dialect::Effect ? "float3" : "vec3";
    std::vector<std::string> s;
    // Only the composite groups read the target copy; groups 0-2 leave the mixing with the target
    // to the fixed blend factors.
    if (o.group >= GROUP_ALPHA_NORMAL)
        s.push_back(vec4 + " back = " + sample(d, "Back", "texCoord0") + ";");
    s.push_back(vec4 + " fore = " + sample(d, "Fore", "texCoord1") + ";");
    // The mask is sampled at the layer's own coordinate, so it lines up with fore pixel for pixel.
    if (o.maskMode != MASK_NONE)
        s.push_back(vec4 + " mask = " + sample(d, "Mask", "texCoord1") + ";");
    if (o.maskMode == MASK_PLAIN)
        s.push_back("fore.a *= mask.a;");
    if (o.maskMode == MASK_TRANSITION) {
        // Example: vague 0.1, step 0.5 and mask 0.55 give 5 * (0.6 - 0.55) = 0.25, which saturate
        // keeps in 0-1. The GLSL helper computes the same value but also handles a vague of 0.
        if (d == Dialect::Effect)
            s.push_back("fore.a *= saturate((1.0 / (maskTransitionVague * 2.0)) * ((maskTransitionStep + "
                        "maskTransitionVague) - mask.a));");
        else
            s.push_back("fore.a *= maskTransition(mask.a);");
    }
    // Layer opacity is applied after the mask and before the colour effects, which only touch rgb.
    s.push_back("fore.a *= alpha;");
    if (o.negative)
        s.push_back("fore.rgb = 1.0 - fore.rgb;");
    if (o.grayscale)
        s.push_back("float gray = fore.r * 0.298912 + fore.g * 0.586611 + fore.b * 0.114478; fore.rgb = " +
                    vec3 + "(gray,gray,gray);");
    if (o.multiply)
        s.push_back("fore.rgb *= colorMultiply.rgb;");
    // Screen writes premultiplied colour with alpha 0. Multiply pulls the colour toward white as
    // alpha falls, so a transparent pixel multiplies by 1. These outputs rely on the fixed blend
    // factors the layer sets.
    switch (o.group) {
    case GROUP_NORMAL:
        s.push_back("result = fore;");
        break;
    case GROUP_SCREEN:
        s.push_back("result.rgb = fore.rgb * fore.a; result.a = 0.0;");
        break;
    case GROUP_MULTIPLY:
        s.push_back("result.rgb = fore.rgb + (1.0 - fore.rgb) * (1.0 - fore.a); result.a = 1.0;");
        break;
    default:
        // The Effect dialect divides by result.a directly; GLSL goes through unpremultiply, which
        // yields black where result.a is 0.
        if (d == Dialect::Effect)
            s.push_back(std::string(kOverAlpha) + " result.rgb = " + compositeNumerator(o.group) +
                        " / result.a;");
        else
            s.push_back(std::string(kOverAlpha) + " result.rgb = unpremultiply(" +
                        compositeNumerator(o.group) + ", result.a);");
        break;
    }
    return s;
}

// The header declares the three textures, linear clamped samplers for each, the uniforms the
// statements use, and a vertex shader that passes the position and both texture coordinates
// through unchanged.
std::string effectHeader() {
    std::string h = "texture textureBack; texture textureFore; texture textureMask;";
    for (const char *n : {"Back", "Fore", "Mask"})
        h += std::string(" sampler sampler") + n + " = sampler_state { texture = <texture" + n +
             ">; MinFilter = LINEAR; MagFilter = LINEAR; AddressU = Clamp; AddressV = Clamp; };";
    h += " float alpha; float3 colorMultiply; float maskTransitionVague; float maskTransitionStep;";
    h += " void vs(float4 position : POSITION, float2 texCoord0 : TEXCOORD0, float2 texCoord1 : TEXCOORD1, "
         "out float4 resultPosition : POSITION, out float2 resultTexCoord0 : TEXCOORD0, out float2 "
         "resultTexCoord1 : TEXCOORD1) { resultPosition = position; resultTexCoord0 = texCoord0; "
         "resultTexCoord1 = texCoord1; }";
    return h;
}

std::string effectShader(int pass) {
    std::string text =
        "void " + layerShaderName(pass) +
        "(float2 texCoord0 : TEXCOORD0, float2 texCoord1 : TEXCOORD1, out float4 result : COLOR0) { ";
    for (const std::string &statement : passStatements(pass, Dialect::Effect))
        text += statement + " ";
    return text + "}";
}

// Every pass turns culling and depth testing off. Alpha blending is on only for passes below 72,
// i.e. groups 0-2.
std::string effectPass(int pass) {
    return "pass p" + std::to_string(pass) +
           " { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 " + layerShaderName(pass) +
           "(); CullMode = NONE; ZEnable = false; AlphaBlendEnable = " +
           (layerPassBlends(pass) ? "true" : "false") + "; }";
}

// The pieces are 1 header + 168 shaders + the technique opening + 168 passes + the closing brace,
// which is 339, matching kLayerEffectPieceCount.
std::vector<std::string> buildPieces() {
    std::vector<std::string> pieces;
    pieces.reserve(kLayerEffectPieceCount);
    pieces.push_back(effectHeader());
    for (int pass = 0; pass < kLayerPassCount; ++pass)
        pieces.push_back(effectShader(pass));
    pieces.push_back("technique technique0 {");
    for (int pass = 0; pass < kLayerPassCount; ++pass)
        pieces.push_back(effectPass(pass));
    pieces.push_back("}");
    return pieces;
}

} // namespace

const std::vector<std::string> &layerEffectPieces() {
    // A function-local static, so the pieces are built once, on the first call, and the same
    // vector is returned afterwards.
    static const std::vector<std::string> pieces = buildPieces();
    return pieces;
}

std::string layerEffectText() {
    std::string text;
    for (const std::string &piece : layerEffectPieces())
        text += piece;
    return text;
}

// The common section defines the uniforms and the helpers the statements call. Each pass is marked
// "blend" when layerPassBlends holds, and its statements go into main one per line.
std::string layerEffectGlsl() {
    std::string text =
        "@technique technique0\n"
        "@common\n"
        "uniform sampler2D textureBack;\n"
        "uniform sampler2D textureFore;\n"
        "uniform sampler2D textureMask;\n"
        "uniform float alpha;\n"
        "uniform vec3 colorMultiply;\n"
        "uniform float maskTransitionVague;\n"
        "uniform float maskTransitionStep;\n"
        "float saturate(float v) { return clamp(v, 0.0, 1.0); }\n"
        "vec3 saturate(vec3 v) { return clamp(v, 0.0, 1.0); }\n"
        // A vague of 0 is a hard edge: mask levels up to the step show the layer.
        // Half a level of slack absorbs the rounding of the two quotients by 255.
        "float maskTransition(float m) {\n"
        "    if (maskTransitionVague <= 0.0) return m <= maskTransitionStep + 0.5 / 255.0 ? 1.0 : 0.0;\n"
        "    return saturate((1.0 / (maskTransitionVague * 2.0)) * ((maskTransitionStep + "
        "maskTransitionVague) - m));\n"
        "}\n"
        // Where neither the layer nor the target covers a pixel there is no colour.
        "vec3 unpremultiply(vec3 c, float a) { return a > 0.0 ? c / a : vec3(0.0); }\n";
    for (int pass = 0; pass < kLayerPassCount; ++pass) {
        text += "@pass p" + std::to_string(pass) + (layerPassBlends(pass) ? " blend" : "") + "\n";
        text += "// " + layerShaderName(pass) + "\nvoid main() {\n";
        for (const std::string &statement : passStatements(pass, Dialect::Glsl))
            text += "    " + statement + "\n";
        text += "}\n";
    }
    return text;
}

} // namespace veltane
