// Nodes of the display tree: transform properties, dirty flags and the update and draw passes.
#pragma once

#include <memory>
#include <vector>

#include "geometry/Matrix2D.h"
#include "geometry/Rect.h"

namespace veltane {

// These are bit flags meant to be ORed together. DIRTY_BLEND and DIRTY_COLORKEY are raised by none
// of the setters here, only through addDirtyFlags.
enum DirtyFlag {
    DIRTY_MATRIX = 0x01,
    DIRTY_ALPHA = 0x02,
    DIRTY_REDRAW = 0x04,
    DIRTY_VISIBLE = 0x08,
    DIRTY_BLEND = 0x10,
    DIRTY_COLORKEY = 0x20,
};

using Polygon = std::vector<TPoint<float>>;
using PolygonList = std::vector<Polygon>;

// Every property getter and setter is virtual, so a subclass can replace how any property is
// stored or reacts to a change.
class IDisplayObject {
public:
    virtual ~IDisplayObject() = default;
    // A new object of the same class; with copyState it carries all state of this one.
    virtual std::shared_ptr<IDisplayObject> clone(bool copyState) = 0;
    // Both passes take the parent's world matrix and the alpha accumulated from ancestors.
    virtual void update(const CMatrix2D &parentMatrix, float parentAlpha) = 0;
    virtual void render(const CMatrix2D &parentMatrix, float parentAlpha) = 0;
    virtual float getX() = 0;
    virtual float getY() = 0;
    virtual float getRight() = 0;
    virtual float getBottom() = 0;
    virtual float getWidth() = 0;
    virtual float getHeight() = 0;
    virtual float getAlpha() = 0;
    virtual float getAnchorX() = 0;
    virtual float getAnchorY() = 0;
    virtual float getScaleX() = 0;
    virtual float getScaleY() = 0;
    virtual float getRotation() = 0;
    virtual bool getReverseX() = 0;
    virtual bool getReverseY() = 0;
    virtual bool isVisible() = 0;
    virtual int getDirtyFlags() = 0;
    virtual void setX(float value) = 0;
    virtual void setY(float value) = 0;
    virtual void setAlpha(float value) = 0;
    virtual void setAnchorX(float value) = 0;
    virtual void setAnchorY(float value) = 0;
    virtual void setScaleX(float value) = 0;
    virtual void setScaleY(float value) = 0;
    virtual void setRotation(float degrees) = 0;
    virtual void setReverseX(bool value) = 0;
    virtual void setReverseY(bool value) = 0;
    virtual void setVisible(bool value) = 0;
    // Flags passed here are treated like a property change and survive until their consumer runs.
    virtual void addDirtyFlags(int flags) = 0;
    // Grows rect by this object's transformed corners; matrix is the parent's unless
    // matrixIsFinal.
    virtual void addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) = 0;
    virtual void addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) = 0;
    // End of frame: drops the flags whose consumers ran in this frame.
    virtual void clearDirtyFlags() = 0;
};

// IDisplayObject is inherited virtually, so a class reaching the interface through another base as
// well shares one interface subobject.
class CDisplayObject : public virtual IDisplayObject {
public:
    CDisplayObject() = default;
    ~CDisplayObject() override = default;

    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    void update(const CMatrix2D &parentMatrix, float parentAlpha) override;
    void render(const CMatrix2D &parentMatrix, float parentAlpha) override;
    float getX() override { return x; }
    float getY() override { return y; }
    // The base node has no content. Right, bottom, width and height are 0, so both bounding
    // functions add nothing for it.
    float getRight() override { return 0.0f; }
    float getBottom() override { return 0.0f; }
    float getWidth() override { return 0.0f; }
    float getHeight() override { return 0.0f; }
    float getAlpha() override { return alpha; }
    float getAnchorX() override { return anchorX; }
    float getAnchorY() override { return anchorY; }
    float getScaleX() override { return scaleX; }
    float getScaleY() override { return scaleY; }
    float getRotation() override { return rotation; }
    bool getReverseX() override { return reverseX; }
    bool getReverseY() override { return reverseY; }
    bool isVisible() override { return visible; }
    int getDirtyFlags() override;
    void setX(float value) override;
    void setY(float value) override;
    void setAlpha(float value) override;
    void setAnchorX(float value) override;
    void setAnchorY(float value) override;
    void setScaleX(float value) override;
    void setScaleY(float value) override;
    void setRotation(float degrees) override;
    void setReverseX(bool value) override;
    void setReverseY(bool value) override;
    void setVisible(bool value) override;
    void addDirtyFlags(int flags) override;
    void addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) override;
    void addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) override;
    void clearDirtyFlags() override;

    // Multiplies m by this object's local transform.
    virtual void applyTransform(CMatrix2D &m);
    // update and render both go through this method; renderPass decides whether onUpdate or
    // onRender is called.
    virtual void traverse(const CMatrix2D &parentMatrix, float parentAlpha, bool renderPass);
    virtual void updateMatrix();
    // The hooks receive the world matrix, the combined alpha and the dirty flags, including those
    // caused by the parent. The base versions do nothing.
    virtual void onUpdate(CMatrix2D &world, float alpha, int dirty);
    virtual void onRender(CMatrix2D &world, float alpha, int dirty);

    // Only fields of CDisplayObject are copied; subclass state is not touched.
    void copyFrom(const CDisplayObject &other);
    const CMatrix2D &getWorldMatrix() const { return worldMatrix; }

protected:
    // Raises flags. A flag raised again after its consumer ran this frame must survive the
    // end-of-frame clear, so it also leaves handledFlags.
    void markDirty(int flags) {
        dirtyFlags |= flags;
        handledFlags &= ~flags;
    }

    float x = 0.0f;
    float y = 0.0f;
    float alpha = 1.0f;
    float anchorX = 0.0f;
    float anchorY = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float rotation = 0.0f;
    bool reverseX = false;
    bool reverseY = false;
    bool visible = true;
    // New objects start with matrix and redraw pending, so the first traversal builds worldMatrix
    // and the first frame draws them.
    int dirtyFlags = DIRTY_MATRIX | DIRTY_REDRAW;
    // These flags are marked handled only when onRender actually runs.
    int renderedMask = DIRTY_REDRAW;
    // These flags are marked handled whenever the render pass reaches a visible node.
    int visitedMask = DIRTY_ALPHA;
    // This holds the flags whose consumers ran this frame; clearDirtyFlags removes them from
    // dirtyFlags and resets this field.
    int handledFlags = 0;
    CMatrix2D worldMatrix;
    // This is the parent matrix at the last change seen by traverse. It is compared within the
    // epsilon to detect parent changes.
    CMatrix2D parentMatrix;
};

} // namespace veltane
