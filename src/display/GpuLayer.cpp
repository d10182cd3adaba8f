// GPU layers: pass choice, effect parameters, clip, the quad and the back copy.
#include "display/GpuLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/GpuRenderer.h"
#include "display/GpuSurface.h"
#include "platform/GpuEffect.h"

namespace veltane {

using platform::GpuBlendFactor;

std::shared_ptr<CGpuLayer> makeGpuLayer(std::shared_ptr<CGpuRenderer> renderer) {
    return std::make_shared<CGpuLayer>(std::move(renderer));
}

// The listener captures this, so it has to be removed before the layer goes away, as the
// destructor does.
CGpuLayer::CGpuLayer(std::shared_ptr<CGpuRenderer> owner)
    : CLayer(owner), gpuRenderer(std::move(owner)), layerDevice(gpuRenderer->getDevice()) {
    for (auto &vertex : quad)
        vertex = platform::GpuVertex{0, 0, 1, 1, 0, 0, 0, 0};
    gpuRenderer->addDeviceListener(this, [this](bool reset) { onDeviceEvent(reset); });
}

CGpuLayer::~CGpuLayer() {
    gpuRenderer->removeDeviceListener(this);
}

// Without copyState the copy is a fresh layer on the same renderer; with it, the layer state, the
// device and the last quad are copied too.
std::shared_ptr<IDisplayObject> CGpuLayer::clone(bool copyState) {
    auto copy = std::make_shared<CGpuLayer>(gpuRenderer);
    if (copyState) {
        copy->copyLayerFrom(*this);
        copy->layerDevice = layerDevice;
        std::memcpy(copy->quad, quad, sizeof(quad));
    }
    return copy;
}

void CGpuLayer::setMaskSurface(std::shared_ptr<ISurface> mask) {
    // A null mask is always taken and removes the mask. A non-null mask is ignored, with no redraw
    // marked, unless the image is 32-bit RGB or ARGB and the mask is ALPHA8 or ARGB32 of exactly
    // the image's size.
    if (mask) {
        if (!surface || (surface->getFormat() != SURFACE_RGB32 && surface->getFormat() != SURFACE_ARGB32))
            return;
        if ((mask->getFormat() != SURFACE_ALPHA8 && mask->getFormat() != SURFACE_ARGB32) ||
            mask->getWidth() != surface->getWidth() || mask->getHeight() != surface->getHeight())
            return;
    }
    maskSurface = std::move(mask);
    markDirty(DIRTY_REDRAW);
}

void CGpuLayer::onDeviceEvent(bool reset) {
    // After a device reset, a render-target image is marked DIRTY_REDRAW, so its next screen draw
    // is not taken as unchanged.
    if (reset && surface && (surface->getFlags() & SURFACE_RENDER_TARGET))
        markDirty(DIRTY_REDRAW);
}

int CGpuLayer::choosePass(int mode, bool argbTarget, bool hasMask, int vague, bool negative, bool grayscale,
                          int colorMultiply) {
    // Pass numbers are base + mask + options. Non-ARGB targets use base 48 for multiply, 24 for
    // screen and 0 for every other mode, where the fixed blend factors tell those modes apart.
    // ARGB targets use 72 to 144. The mask adds 8 or 16 and the options add 0 to 7, so each base's
    // passes stay below the next base. Example: an add draw onto ARGB with a mask of vague -1,
    // negative and a tint gives 96 + 8 + 4 + 1 = 109.
    int base;
    if (argbTarget)
        base = mode == BLEND_ADD ? 96 : mode == BLEND_MULTIPLY ? 144 : mode == BLEND_SCREEN ? 120 : 72;
    else
        base = mode == BLEND_MULTIPLY ? 48 : mode == BLEND_SCREEN ? 24 : 0;
    int mask = !hasMask ? 0 : vague < 0 ? 8 : 16;
    int options = (negative ? 4 : 0) + (grayscale ? 2 : 0) + (colorMultiply != 0xFFFFFF ? 1 : 0);
    return base + mask + options;
}

namespace {

// Locks the image and turns the key colour transparent and everything else opaque.
void applyColorKey(ISurface &image, int key) {
    // Alpha-only images have no colour to compare and are left as they are.
    if (image.getFormat() == SURFACE_ALPHA8)
        return;
    image.lock();
    if (!image.getLine(0))
        return;
    // Without this a format-1 image would sample its new alpha as 1 and show the key colour.
    if (auto *gpuImage = dynamic_cast<CGpuSurface *>(&image))
        gpuImage->setKeepAlpha(true);
    // Only the low 24 bits of key are compared with each pixel's low 24 bits, and then the fourth
    // byte of each pixel is set to 0 or 0xFF.
    const uint32_t rgb = static_cast<uint32_t>(key) & 0xFFFFFF;
    for (int y = 0; y < image.getHeight(); ++y) {
        uint8_t *row = image.getLine(y);
        for (int x = 0; x < image.getWidth(); ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + x * 4, 4);
            row[x * 4 + 3] = (pixel & 0xFFFFFF) == rgb ? 0 : 0xFF;
        }
    }
}

platform::GpuHandle textureOf(const std::shared_ptr<ISurface> &surface) {
    auto *gpuSurface = dynamic_cast<CGpuSurface *>(surface.get());
    return gpuSurface ? gpuSurface->getTexture() : 0;
}

// The fixed blend of a draw onto a target of format 1.
void setBlendFactorsFor(platform::GpuDevice &device, int mode) {
    switch (mode) {
    case BLEND_NORMAL:
    case BLEND_COLORKEY:
        device.setBlendFactors(GpuBlendFactor::SrcAlpha, GpuBlendFactor::InvSrcAlpha);
        break;
    case BLEND_ADD:
        device.setBlendFactors(GpuBlendFactor::SrcAlpha, GpuBlendFactor::One);
        break;
    case BLEND_MULTIPLY:
        device.setBlendFactors(GpuBlendFactor::Zero, GpuBlendFactor::SrcColor);
        break;
    case BLEND_SCREEN:
        device.setBlendFactors(GpuBlendFactor::InvDestColor, GpuBlendFactor::One);
        break;
    default:
        break; // other modes keep the factors of the previous draw
    }
}

} // namespace

CGpuLayer::EffectParameters CGpuLayer::takeEffectParameters(float layerAlpha) {
    EffectParameters p;
    // Getting the textures may upload changed pixels, which onRender detects through the upload
    // statistics. Shader textures and constants are taken only for a custom shader. Colour and
    // mask values become 0 to 1: colorMultiply 0xFF8000 gives 1, 128/255 and 0, and a vague of 255
    // gives 1.
    p.fore = textureOf(surface);
    p.hasMask = maskSurface != nullptr;
    if (maskSurface)
        p.mask = textureOf(maskSurface);
    if (!shader.empty()) {
        for (const auto &entry : shaderTextures)
            p.textures.emplace_back(entry.first, textureOf(entry.second));
        p.constants = shaderConstants;
    }
    p.alpha = layerAlpha;
    p.vague = static_cast<float>(maskTransitionVague) / 255.0f;
    p.step = static_cast<float>(maskTransitionStep) / 255.0f;
    p.multiply[0] = static_cast<float>((colorMultiply >> 16) & 0xFF) / 255.0f;
    p.multiply[1] = static_cast<float>((colorMultiply >> 8) & 0xFF) / 255.0f;
    p.multiply[2] = static_cast<float>(colorMultiply & 0xFF) / 255.0f;
    return p;
}

void CGpuLayer::EffectParameters::apply(platform::GpuEffect &effect) const {
    effect.setTexture("textureFore", fore);
    // textureMask is set only for a layer with a mask; the shader's own textures and constants go
    // under their own names after the fixed ones.
    if (hasMask)
        effect.setTexture("textureMask", mask);
    for (const auto &entry : textures)
        effect.setTexture(entry.first, entry.second);
    effect.setFloat("alpha", alpha);
    effect.setFloat("maskTransitionVague", vague);
    effect.setFloat("maskTransitionStep", step);
    effect.setFloatArray("colorMultiply", multiply, 3);
    for (const auto &entry : constants)
        effect.setFloatArray(entry.first, entry.second.data(), static_cast<int>(entry.second.size()));
}

namespace {
template <class T> void appendBytes(std::string &out, const T &value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}
} // namespace

std::string CGpuLayer::screenDrawSignature(const EffectParameters &p, const std::string &effectName,
                                           int pass) {
    // Builds a byte string of everything that decides what the screen draw makes, so a change in
    // any of it makes the renderer draw again. Each name ends in a zero byte so that splits like
    // ab+c and a+bc differ, and the quad makes a moved or transformed layer differ. Values go in
    // as raw bytes, so floats match only when their bits do.
    std::string out = effectName;
    out.push_back('\0');
    appendBytes(out, pass);
    appendBytes(out, blendMode);
    appendBytes(out, p.fore);
    appendBytes(out, p.mask);
    // A render target's pixels change without a new texture when something draws into it.
    appendBytes(out, gpuRenderer->getTargetGeneration(surface.get()));
    appendBytes(out, gpuRenderer->getTargetGeneration(maskSurface.get()));
    for (const auto &entry : p.textures) {
        out += entry.first;
        out.push_back('\0');
        appendBytes(out, entry.second);
    }
    for (const auto &entry : shaderTextures)
        appendBytes(out, gpuRenderer->getTargetGeneration(entry.second.get()));
    appendBytes(out, p.alpha);
    appendBytes(out, p.vague);
    appendBytes(out, p.step);
    out.append(reinterpret_cast<const char *>(p.multiply), sizeof p.multiply);
    for (const auto &entry : p.constants) {
        out += entry.first;
        out.push_back('\0');
        out.append(reinterpret_cast<const char *>(entry.second.data()), entry.second.size() * sizeof(float));
    }
    out.append(reinterpret_cast<const char *>(quad), sizeof quad);
    return out;
}

void CGpuLayer::onRender(CMatrix2D &world, float layerAlpha, int dirty) {
    if (!surface)
        return;
    ISurface *target = gpuRenderer->getRenderTarget();
    // A pending clear runs before this layer draws, and only when a render target is set.
    if (target && gpuRenderer->isClearPending()) {
        gpuRenderer->clear();
        gpuRenderer->setClearPending(false);
    }
    // The key is written into the image's alpha only on a frame that marks the key dirty, and
    // handledFlags records that it was done.
    if ((dirty & DIRTY_COLORKEY) && blendMode == BLEND_COLORKEY) {
        applyColorKey(*surface, colorKey);
        handledFlags |= DIRTY_COLORKEY;
    }

    const bool argbTarget = target && target->getFormat() != SURFACE_RGB32;
    int pass = 0;
    // A custom shader draws with pass 0; without one, the built-in effect's pass follows the
    // blend, the target format, the mask and the options.
    if (!shader.empty()) {
        gpuRenderer->selectEffect(shader);
    } else {
        gpuRenderer->resetEffect();
        pass = choosePass(blendMode, argbTarget, maskSurface != nullptr, maskTransitionVague, negative,
                          grayscale, colorMultiply);
    }
    if (!gpuRenderer->getCurrentEffect())
        return;
    // Textures whose pixels changed are uploaded here: the draw's pixels may differ then.
    const uint64_t uploaded = layerDevice->stats.bytesUploaded;
    EffectParameters parameters = takeEffectParameters(layerAlpha);
    // texturesChanged feeds the screen draw's sourceChanged, so an upload alone forces the draw to
    // run again.
    const bool texturesChanged = layerDevice->stats.bytesUploaded != uploaded;

    // Source rectangle inside the image.
    const float w = static_cast<float>(surface->getWidth()), h = static_cast<float>(surface->getHeight());
    const float tw = static_cast<float>(surface->getTextureWidth()),
                th = static_cast<float>(surface->getTextureHeight());
    float cx = 0, cy = 0, W = w, H = h;
    // The clip's right and bottom are inclusive. On a 100-pixel-wide image, left 10 and right 19
    // give cx 10 and W 10, while a right of 150 is cut at the image edge, giving W 90. A clip
    // wholly outside the image draws nothing.
    if (clipRect.width > 0 && clipRect.height > 0) {
        if (!(w > clipRect.left && h > clipRect.top && clipRect.right >= 0 && clipRect.bottom >= 0))
            return;
        cx = clipRect.left >= 0 ? clipRect.left : 0;
        cy = clipRect.top >= 0 ? clipRect.top : 0;
        W = (w > clipRect.right ? clipRect.right + 1 : w) - cx;
        H = (h > clipRect.bottom ? clipRect.bottom + 1 : h) - cy;
    }
    if (tw <= 0 || th <= 0)
        return;

    // Corners through the world matrix; positions keep pixel centres on integers.
    const float corners[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    TPoint<float> mapped[4];
    for (int i = 0; i < 4; ++i) {
        mapped[i] = world.transformPoint(corners[i][0], corners[i][1]);
        quad[i].x = mapped[i].x - 0.5f;
        quad[i].y = mapped[i].y - 0.5f;
        quad[i].z = 1.0f;
        quad[i].rhw = 1.0f;
        // Texture coordinates divide by the texture's size, which may exceed the image's: a
        // 100-pixel image in a 128-pixel texture reaches u 100/128 at its right edge.
        quad[i].u1 = (cx + corners[i][0]) / tw;
        quad[i].v1 = (cy + corners[i][1]) / th;
    }

    auto *gpuTarget = dynamic_cast<CGpuSurface *>(target);
    platform::GpuEffect *effect = gpuRenderer->getCurrentEffect();
    lastPass = shader.empty() ? pass : -1;
    if (!target) {
        // Onto the screen: recorded, and drawn at the end of the frame when the frame changed.
        const std::string effectName = gpuRenderer->getCurrentEffectName();
        auto *image = dynamic_cast<CGpuSurface *>(surface.get());
        // An RGB32 image counts as opaque unless it keeps the alpha that a colour key wrote.
        bool opaqueImage = surface->getFormat() == SURFACE_RGB32 && !(image && image->keepsAlpha());
        float minX = mapped[0].x, maxX = mapped[0].x, minY = mapped[0].y, maxY = mapped[0].y;
        for (const TPoint<float> &m : mapped) {
            minX = std::min(minX, m.x);
            maxX = std::max(maxX, m.x);
            minY = std::min(minY, m.y);
            maxY = std::max(maxY, m.y);
        }
        // The corners must keep axis-aligned edges in their order, so the bounds are the quad
        // itself. The 1e9 limits keep those bounds within int range.
        bool upright = mapped[0].y == mapped[1].y && mapped[1].x == mapped[2].x &&
                       mapped[2].y == mapped[3].y && mapped[3].x == mapped[0].x;
        // An opaque image at full strength in normal blending replaces the pixels under it.
        CGpuRenderer::ScreenArea replaced;
        // Taking the ceiling of the minimum and the floor of the maximum limits the replaced area
        // to whole pixels the quad covers.
        if (effectName.empty() && blendMode == BLEND_NORMAL && opaqueImage && !maskSurface &&
            layerAlpha >= 1.0f && upright && minX > -1e9f && maxX < 1e9f && minY > -1e9f && maxY < 1e9f)
            replaced = CGpuRenderer::ScreenArea{
                static_cast<int>(std::ceil(minX)), static_cast<int>(std::ceil(minY)),
                static_cast<int>(std::floor(maxX)), static_cast<int>(std::floor(maxY))};
        std::string signature = screenDrawSignature(parameters, effectName, pass);
        platform::GpuVertex corners[4];
        std::memcpy(corners, quad, sizeof quad);
        // The images stay alive until the draw has run.
        std::vector<std::shared_ptr<ISurface>> images = {surface, maskSurface};
        for (const auto &entry : shaderTextures)
            images.push_back(entry.second);
        CGpuRenderer *owner = gpuRenderer.get();
        platform::GpuDevice *device = layerDevice;
        const int mode = blendMode;
        // The deferred draw holds copies of everything it needs and selects its effect again by
        // name, since other draws may change the current effect before it runs.
        gpuRenderer->drawOnScreen(this, std::move(signature), texturesChanged || (dirty & DIRTY_REDRAW) != 0,
                                  replaced,
                                  [owner, device, effectName, pass, mode, parameters = std::move(parameters),
                                   images = std::move(images), corners]() mutable {
                                      if (effectName.empty())
                                          owner->resetEffect();
                                      else
                                          owner->selectEffect(effectName);
                                      platform::GpuEffect *drawEffect = owner->getCurrentEffect();
                                      if (!drawEffect)
                                          return;
                                      parameters.apply(*drawEffect);
                                      setBlendFactorsFor(*device, mode);
                                      if (drawEffect->beginPass(pass)) {
                                          device->drawQuad(corners);
                                          drawEffect->endPass();
                                      }
                                  });
        return;
    }
    parameters.apply(*effect);
    if (argbTarget) {
        // Onto an ARGB target the effect does the blending itself, using the target's own texture
        // as textureBack. beginBackCopy returning true stops the draw, and u0 and v0 place each
        // corner within that texture.
        if (!gpuTarget || gpuTarget->beginBackCopy())
            return;
        effect->setTexture("textureBack", gpuTarget->getTexture());
        const float rtw = static_cast<float>(gpuTarget->getTextureWidth());
        const float rth = static_cast<float>(gpuTarget->getTextureHeight());
        for (int i = 0; i < 4; ++i) {
            quad[i].u0 = mapped[i].x / rtw;
            quad[i].v0 = mapped[i].y / rth;
        }
        if (effect->beginPass(pass)) {
            layerDevice->drawQuad(quad);
            effect->endPass();
        }
        gpuTarget->endBackCopy();
        return;
    }
    setBlendFactorsFor(*layerDevice, blendMode);
    if (effect->beginPass(pass)) {
        layerDevice->drawQuad(quad);
        effect->endPass();
    }
}

} // namespace veltane
