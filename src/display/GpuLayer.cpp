// GPU layers: pass choice, effect parameters, clip, the quad and the back copy.
#include "display/GpuLayer.h"

#include <cstring>

#include "display/GpuRenderer.h"
#include "display/GpuSurface.h"
#include "platform/GpuEffect.h"

namespace veltane {

using platform::GpuBlendFactor;

std::shared_ptr<CGpuLayer> makeGpuLayer(std::shared_ptr<CGpuRenderer> renderer) {
    return std::make_shared<CGpuLayer>(std::move(renderer));
}

CGpuLayer::CGpuLayer(std::shared_ptr<CGpuRenderer> owner)
    : CLayer(owner), gpuRenderer(std::move(owner)), layerDevice(gpuRenderer->getDevice()) {
    for (auto &vertex : quad)
        vertex = platform::GpuVertex{0, 0, 1, 1, 0, 0, 0, 0};
    gpuRenderer->addDeviceListener(this, [this](bool reset) { onDeviceEvent(reset); });
}

CGpuLayer::~CGpuLayer() {
    gpuRenderer->removeDeviceListener(this);
}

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
    if (reset && surface && (surface->getFlags() & SURFACE_RENDER_TARGET))
        markDirty(DIRTY_REDRAW);
}

int CGpuLayer::choosePass(int mode, bool argbTarget, bool hasMask, int vague, bool negative, bool grayscale,
                          int colorMultiply) {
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
    if (image.getFormat() == SURFACE_ALPHA8)
        return;
    image.lock();
    if (!image.getLine(0))
        return;
    // Without this a format-1 image would sample its new alpha as 1 and show the key colour.
    if (auto *gpuImage = dynamic_cast<CGpuSurface *>(&image))
        gpuImage->setKeepAlpha(true);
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

} // namespace

void CGpuLayer::setEffectParameters(float layerAlpha) {
    platform::GpuEffect *effect = gpuRenderer->getCurrentEffect();
    effect->setTexture("textureFore", textureOf(surface));
    if (maskSurface)
        effect->setTexture("textureMask", textureOf(maskSurface));
    if (!shader.empty())
        for (const auto &entry : shaderTextures)
            effect->setTexture(entry.first, textureOf(entry.second));
    effect->setFloat("alpha", layerAlpha);
    effect->setFloat("maskTransitionVague", static_cast<float>(maskTransitionVague) / 255.0f);
    effect->setFloat("maskTransitionStep", static_cast<float>(maskTransitionStep) / 255.0f);
    const float multiply[3] = {static_cast<float>((colorMultiply >> 16) & 0xFF) / 255.0f,
                               static_cast<float>((colorMultiply >> 8) & 0xFF) / 255.0f,
                               static_cast<float>(colorMultiply & 0xFF) / 255.0f};
    effect->setFloatArray("colorMultiply", multiply, 3);
    if (!shader.empty())
        for (const auto &entry : shaderConstants)
            effect->setFloatArray(entry.first, entry.second.data(), static_cast<int>(entry.second.size()));
}

void CGpuLayer::onRender(CMatrix2D &world, float layerAlpha, int dirty) {
    if (!surface)
        return;
    ISurface *target = gpuRenderer->getRenderTarget();
    if (target && gpuRenderer->isClearPending()) {
        gpuRenderer->clear();
        gpuRenderer->setClearPending(false);
    }
    if ((dirty & DIRTY_COLORKEY) && blendMode == BLEND_COLORKEY) {
        applyColorKey(*surface, colorKey);
        handledFlags |= DIRTY_COLORKEY;
    }

    const bool argbTarget = target && target->getFormat() != SURFACE_RGB32;
    int pass = 0;
    if (!shader.empty()) {
        gpuRenderer->selectEffect(shader);
    } else {
        gpuRenderer->resetEffect();
        pass = choosePass(blendMode, argbTarget, maskSurface != nullptr, maskTransitionVague, negative,
                          grayscale, colorMultiply);
    }
    if (!gpuRenderer->getCurrentEffect())
        return;
    setEffectParameters(layerAlpha);

    // Source rectangle inside the image.
    const float w = static_cast<float>(surface->getWidth()), h = static_cast<float>(surface->getHeight());
    const float tw = static_cast<float>(surface->getTextureWidth()),
                th = static_cast<float>(surface->getTextureHeight());
    float cx = 0, cy = 0, W = w, H = h;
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
        quad[i].u1 = (cx + corners[i][0]) / tw;
        quad[i].v1 = (cy + corners[i][1]) / th;
    }

    auto *gpuTarget = dynamic_cast<CGpuSurface *>(target);
    platform::GpuEffect *effect = gpuRenderer->getCurrentEffect();
    lastPass = shader.empty() ? pass : -1;
    if (argbTarget) {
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
    switch (blendMode) {
    case BLEND_NORMAL:
    case BLEND_COLORKEY:
        layerDevice->setBlendFactors(GpuBlendFactor::SrcAlpha, GpuBlendFactor::InvSrcAlpha);
        break;
    case BLEND_ADD:
        layerDevice->setBlendFactors(GpuBlendFactor::SrcAlpha, GpuBlendFactor::One);
        break;
    case BLEND_MULTIPLY:
        layerDevice->setBlendFactors(GpuBlendFactor::Zero, GpuBlendFactor::SrcColor);
        break;
    case BLEND_SCREEN:
        layerDevice->setBlendFactors(GpuBlendFactor::InvDestColor, GpuBlendFactor::One);
        break;
    default:
        break; // other modes keep the factors of the previous draw
    }
    if (effect->beginPass(pass)) {
        layerDevice->drawQuad(quad);
        effect->endPass();
    }
}

} // namespace veltane
