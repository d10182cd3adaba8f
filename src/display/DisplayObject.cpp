// Display-tree nodes: properties, world matrix and the per-frame passes.
#include "display/DisplayObject.h"

#include <cmath>

#include "display/BlitRegion.h"

namespace veltane {

// The copy is always a plain CDisplayObject. Without copyState it keeps default values, including
// the initial matrix and redraw flags.
std::shared_ptr<IDisplayObject> CDisplayObject::clone(bool copyState) {
    auto copy = std::make_shared<CDisplayObject>();
    if (copyState)
        copy->copyFrom(*this);
    return copy;
}

// The dirty and mask bookkeeping is copied as well, so the copy asks for the same pending work as
// the original.
void CDisplayObject::copyFrom(const CDisplayObject &o) {
    x = o.x;
    y = o.y;
    alpha = o.alpha;
    anchorX = o.anchorX;
    anchorY = o.anchorY;
    scaleX = o.scaleX;
    scaleY = o.scaleY;
    rotation = o.rotation;
    reverseX = o.reverseX;
    reverseY = o.reverseY;
    visible = o.visible;
    dirtyFlags = o.dirtyFlags;
    renderedMask = o.renderedMask;
    visitedMask = o.visitedMask;
    handledFlags = o.handledFlags;
    worldMatrix = o.worldMatrix;
    parentMatrix = o.parentMatrix;
}

void CDisplayObject::update(const CMatrix2D &parent, float parentAlpha) { traverse(parent, parentAlpha, false); }

void CDisplayObject::render(const CMatrix2D &parent, float parentAlpha) { traverse(parent, parentAlpha, true); }

// Any other flag is still reported at alpha 0, so a change such as DIRTY_ALPHA that fades an
// object out still produces a frame.
int CDisplayObject::getDirtyFlags() {
    // A fully transparent object whose only change is its look needs no frame.
    if (alpha == 0.0f && (dirtyFlags & ~DIRTY_REDRAW) == 0)
        return 0;
    return dirtyFlags;
}

// Each setter raises flags only on a real change, so assigning the current value does not force a
// frame.
void CDisplayObject::setX(float value) {
    if (x != value) {
        x = value;
        markDirty(DIRTY_MATRIX);
    }
}

void CDisplayObject::setY(float value) {
    if (y != value) {
        y = value;
        markDirty(DIRTY_MATRIX);
    }
}

void CDisplayObject::setAlpha(float value) {
    if (alpha != value) {
        alpha = value;
        markDirty(DIRTY_ALPHA);
    }
}

void CDisplayObject::setAnchorX(float value) {
    if (anchorX != value) {
        anchorX = value;
        markDirty(DIRTY_MATRIX);
    }
}

void CDisplayObject::setAnchorY(float value) {
    if (anchorY != value) {
        anchorY = value;
        markDirty(DIRTY_MATRIX);
    }
}

// Scale, rotation and mirroring raise DIRTY_REDRAW as well. Position and anchor raise only
// DIRTY_MATRIX.
void CDisplayObject::setScaleX(float value) {
    if (scaleX != value) {
        scaleX = value;
        markDirty(DIRTY_MATRIX | DIRTY_REDRAW);
    }
}

void CDisplayObject::setScaleY(float value) {
    if (scaleY != value) {
        scaleY = value;
        markDirty(DIRTY_MATRIX | DIRTY_REDRAW);
    }
}

void CDisplayObject::setRotation(float degrees) {
    // Keep the angle strictly inside (-360, 360) while keeping its fraction.
    float whole = std::trunc(degrees);
    // Example: 725.5 gives whole 725, trunc(725/360) = 2, so the value is 5.5. -400 gives -40, and
    // exactly 360 gives 0.
    float value = degrees - 360.0f * std::trunc(whole / 360.0f);
    if (rotation != value) {
        rotation = value;
        markDirty(DIRTY_MATRIX | DIRTY_REDRAW);
    }
}

void CDisplayObject::setReverseX(bool value) {
    if (reverseX != value) {
        reverseX = value;
        markDirty(DIRTY_MATRIX | DIRTY_REDRAW);
    }
}

void CDisplayObject::setReverseY(bool value) {
    if (reverseY != value) {
        reverseY = value;
        markDirty(DIRTY_MATRIX | DIRTY_REDRAW);
    }
}

void CDisplayObject::setVisible(bool value) {
    if (visible != value) {
        visible = value;
        markDirty(DIRTY_VISIBLE);
    }
}

void CDisplayObject::addDirtyFlags(int flags) { markDirty(flags); }

// Only flags whose consumers ran this frame are dropped. A flag raised after that had its handled
// bit removed by markDirty, so it stays for the next frame.
void CDisplayObject::clearDirtyFlags() {
    dirtyFlags &= ~handledFlags;
    handledFlags = 0;
}

// The anchor translation brackets rotation, scaling and mirroring. With all of those at identity,
// the two anchor offsets cancel.
void CDisplayObject::applyTransform(CMatrix2D &m) {
    m.translate(x, y);
    m.translate(anchorX, anchorY);
    m.rotate(rotation);
    m.scale(scaleX, scaleY);
    if (reverseX)
        m.scale(-1.0f, 1.0f);
    if (reverseY)
        m.scale(1.0f, -1.0f);
    m.translate(-anchorX, -anchorY);
}

// The world matrix is rebuilt from the parent matrix cached by traverse, then DIRTY_MATRIX is
// marked as handled.
void CDisplayObject::updateMatrix() {
    worldMatrix = parentMatrix;
    applyTransform(worldMatrix);
    handledFlags |= DIRTY_MATRIX;
}

namespace {
// Comparing within kMatrixEpsilon keeps float noise in the parent from counting as a change.
bool differs(float a, float b) { return std::fabs(a - b) >= kMatrixEpsilon; }
} // namespace

void CDisplayObject::traverse(const CMatrix2D &parent, float parentAlpha, bool renderPass) {
    // A zero or negative scale skips the whole node: no matrix update, no flags handled and no
    // callbacks.
    if (scaleX <= 0.0f || scaleY <= 0.0f)
        return;
    // Parent-caused flags go into this local copy only. They reach the callbacks without being
    // stored in dirtyFlags.
    int dirty = dirtyFlags;
    // A change in a, b, c or d reshapes the content, so it adds DIRTY_REDRAW. A parent that only
    // moved, say 3 px, adds just DIRTY_MATRIX.
    bool linear = differs(parent.a, parentMatrix.a) || differs(parent.b, parentMatrix.b) ||
                  differs(parent.c, parentMatrix.c) || differs(parent.d, parentMatrix.d);
    bool moved = differs(parent.tx, parentMatrix.tx) || differs(parent.ty, parentMatrix.ty);
    if (linear || moved) {
        dirty |= linear ? (DIRTY_MATRIX | DIRTY_REDRAW) : DIRTY_MATRIX;
        parentMatrix = parent;
    }
    if (dirty & DIRTY_MATRIX)
        updateMatrix();
    // Visibility is marked handled before the visible test, so hiding an object still consumes its
    // DIRTY_VISIBLE.
    handledFlags |= DIRTY_VISIBLE;
    if (!visible)
        return;
    float a = alpha * parentAlpha;
    if (!renderPass) {
        onUpdate(worldMatrix, a, dirty);
        return;
    }
    // A combined alpha below the epsilon is not rendered. renderedMask then stays unhandled, so
    // DIRTY_REDRAW survives the end-of-frame clear.
    if (a >= kMatrixEpsilon) {
        onRender(worldMatrix, a, dirty);
        handledFlags |= renderedMask;
    }
    // visitedMask is handled whenever the render pass reaches a visible node, even one too
    // transparent to draw.
    handledFlags |= visitedMask;
}

void CDisplayObject::onUpdate(CMatrix2D &, float, int) {}

void CDisplayObject::onRender(CMatrix2D &, float, int) {}

// Zero-size objects add nothing. In this base class getWidth returns 0, so a plain CDisplayObject
// never grows rect.
void CDisplayObject::addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) {
    float w = getWidth();
    float h = getHeight();
    if (w == 0.0f || h == 0.0f)
        return;
    CMatrix2D m(matrix);
    // The local transform is applied to a copy, so the caller's matrix is left unchanged.
    if (!matrixIsFinal)
        applyTransform(m);
    // The corners are the first and last pixel positions, 0 and w - 1. addBoundingPolygon instead
    // uses the full size w and h.
    const float xs[4] = {0.0f, w - 1, w - 1, 0.0f};
    const float ys[4] = {0.0f, 0.0f, h - 1, h - 1};
    for (int i = 0; i < 4; ++i) {
        TPoint<float> p = m.transformPoint(xs[i], ys[i]);
        rect.growBy(p.x, p.y);
    }
}

void CDisplayObject::addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) {
    float w = getWidth();
    float h = getHeight();
    if (w == 0.0f || h == 0.0f)
        return;
    CMatrix2D m(matrix);
    if (!matrixIsFinal)
        applyTransform(m);
    TRect<float> rect(0.0f, 0.0f, w, h);
    polygons.push_back(transformRectToPolygon(m, rect));
}

} // namespace veltane
