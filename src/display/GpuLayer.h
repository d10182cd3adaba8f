// Layers of the GPU renderer: one textured quad per layer, drawn with a pass of the layer
// effect chosen from the blend mode, the target, the mask and the colour options (or pass 0 of
// a custom effect).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/Layer.h"
#include "platform/GpuDevice.h"

namespace veltane {

class CGpuRenderer;
namespace platform {
class GpuEffect;
}

class CGpuLayer : public CLayer {
public:
    explicit CGpuLayer(std::shared_ptr<CGpuRenderer> renderer);
    ~CGpuLayer() override;

    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    // Also accepts a 32-bit ARGB mask (only its alpha is used), under the same size rule.
    void setMaskSurface(std::shared_ptr<ISurface> mask) override;
    void onRender(CMatrix2D &world, float alpha, int dirty) override;
    // After a context re-creation a layer showing a render target must draw it again.
    virtual void onDeviceEvent(bool reset);

    const platform::GpuVertex *getQuad() const { return quad; }
    // The pass of the layer effect used by the last draw, -1 before any (tests, statistics).
    int getLastPass() const { return lastPass; }

    // The layer-effect pass for these settings; argbTarget means drawing onto a render target
    // of a format other than 1.
    static int choosePass(int blendMode, bool argbTarget, bool hasMask, int maskTransitionVague,
                          bool negative, bool grayscale, int colorMultiply);

private:
    // What the layer effect reads for one draw: textures (uploaded when their pixels changed),
    // alpha, mask transition, colour multiply and a custom effect's constants.
    struct EffectParameters {
        platform::GpuHandle fore = 0;
        platform::GpuHandle mask = 0;
        bool hasMask = false;
        std::vector<std::pair<std::string, platform::GpuHandle>> textures;
        float alpha = 1.0f;
        float vague = 0.0f;
        float step = 0.0f;
        float multiply[3] = {1.0f, 1.0f, 1.0f};
        ShaderConstants constants;
        void apply(platform::GpuEffect &effect) const;
    };
    EffectParameters takeEffectParameters(float alpha);
    // What the pixels of a screen draw depend on, as bytes compared between frames.
    std::string screenDrawSignature(const EffectParameters &parameters, const std::string &effectName,
                                    int pass);

    std::shared_ptr<CGpuRenderer> gpuRenderer;
    platform::GpuDevice *layerDevice;
    platform::GpuVertex quad[4];
    int lastPass = -1;
};

std::shared_ptr<CGpuLayer> makeGpuLayer(std::shared_ptr<CGpuRenderer> renderer);

} // namespace veltane
