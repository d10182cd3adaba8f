// The layer effect: one technique of 168 passes (blend group x mask mode x negative x grayscale x
// colour multiply), generated from one table of rules both as the effect text of the original
// shader dialect and as GLSL passes in this engine's own effect format.
#pragma once

#include <string>
#include <vector>

namespace veltane {

constexpr int kLayerPassCount = 168;
constexpr int kLayerEffectPieceCount = 339;

// Blend groups: 0-2 blend with fixed factors onto the screen or an opaque target, 3-6 composite
// in the shader onto an ARGB target from a copy of that target (blending off).
enum LayerBlendGroup {
    GROUP_NORMAL = 0,
    GROUP_SCREEN = 1,
    GROUP_MULTIPLY = 2,
    GROUP_ALPHA_NORMAL = 3,
    GROUP_ALPHA_ADD = 4,
    GROUP_ALPHA_SCREEN = 5,
    GROUP_ALPHA_MULTIPLY = 6,
};

// Mask modes: none, plain alpha mask, mask transition.
enum LayerMaskMode { MASK_NONE = 0, MASK_PLAIN = 1, MASK_TRANSITION = 2 };

struct LayerPassOptions {
    int group = 0;    // 0-6
    int maskMode = 0; // 0-2
    bool negative = false;
    bool grayscale = false;
    bool multiply = false;

    bool operator==(const LayerPassOptions &o) const {
        return group == o.group && maskMode == o.maskMode && negative == o.negative &&
               grayscale == o.grayscale && multiply == o.multiply;
    }
};

// pass = 24 * group + 8 * maskMode + 4 * negative + 2 * grayscale + multiply.
int layerPassIndex(const LayerPassOptions &options);
// The options of a pass (0-167; out-of-range values are clamped).
LayerPassOptions decodeLayerPass(int pass);
// The number a group carries in shader names: 0, 2, 3, 4, 5, 6, 7 (there is no 1).
int layerGroupNameNumber(int group);
// "blend_B_mask_M_nega_N_gray_G_multiply_X".
std::string layerShaderName(int pass);
// Passes 0-71 blend with the factors the layer sets; 72-167 write their composite directly.
inline bool layerPassBlends(int pass) {
    return pass < 72;
}

// The 339 pieces of the effect text (header, 168 shaders, technique opening, 168 passes,
// closing brace) and their join without separators (115,092 characters).
const std::vector<std::string> &layerEffectPieces();
std::string layerEffectText();

// The same technique in the engine's effect format (GLSL passes, see README), compiled by the
// GPU renderer at start-up. Two faults of the original text are mended here: a mask transition
// with vague 0 uses the hard rule (mask <= step shows the layer) instead of dividing by zero,
// and the composite groups write 0 where the combined alpha is 0 instead of dividing by it.
std::string layerEffectGlsl();

} // namespace veltane
