// The double-buffered layer tree: every node forwards the layer interface to a page, keeps its
// children in name order, and prepares edits on a back page and back child list that
// swapPages turns into the shown ones.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "display/Layer.h"
#include "trust/KeptObject.h"

namespace veltane {

class CLayerSet;

// Not empty, and only decimal digits, a '-' being allowed first.
bool isIntegerName(const std::string &name);
// The order of child names: integer-like names first, by value (equal values are the same
// child), then all other names by their bytes. A strict weak ordering, so that a mix such as
// "2", "10" and "1bg" keeps one place per name.
bool compareChildNames(const std::string &a, const std::string &b);

struct ChildNameLess {
    bool operator()(const std::string &a, const std::string &b) const { return compareChildNames(a, b); }
};

using LayerChildren = std::map<std::string, std::shared_ptr<CLayerSet>, ChildNameLess>;

class CLayerSet : public virtual ILayer {
public:
    enum { KIND_CONTAINER = 0, KIND_WRAPPER = 1 };

    // The page of a container: draws nothing itself and hands both passes and its bounds to
    // the children of its set.
    class CPropertyHolder : public CLayer {
    public:
        explicit CPropertyHolder(CLayerSet *owner) : CLayer(nullptr), owner(owner) {}

        std::shared_ptr<IDisplayObject> clone(bool copyState) override;
        void addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) override;
        void addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) override;
        void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
        void onRender(CMatrix2D &world, float alpha, int dirty) override;

        CLayerSet *getOwner() const { return owner; }
        void setOwner(CLayerSet *value) { owner = value; }

    private:
        // Not owned; cleared by the set when it dies, so a page kept elsewhere draws nothing.
        CLayerSet *owner;
    };

    // A container (kind 0).
    explicit CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer);
    // A wrapper (kind 1) around page.
    CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ILayer> page);
    CLayerSet(const CLayerSet &) = delete;
    CLayerSet &operator=(const CLayerSet &) = delete;
    ~CLayerSet() override;

    // IDisplayObject: getters read the fore page, setters reach both pages.
    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    void update(const CMatrix2D &parentMatrix, float parentAlpha) override;
    void render(const CMatrix2D &parentMatrix, float parentAlpha) override;
    float getX() override { return fore().getX(); }
    float getY() override { return fore().getY(); }
    float getRight() override { return fore().getRight(); }
    float getBottom() override { return fore().getBottom(); }
    float getWidth() override { return fore().getWidth(); }
    float getHeight() override { return fore().getHeight(); }
    float getAlpha() override { return fore().getAlpha(); }
    float getAnchorX() override { return fore().getAnchorX(); }
    float getAnchorY() override { return fore().getAnchorY(); }
    float getScaleX() override { return fore().getScaleX(); }
    float getScaleY() override { return fore().getScaleY(); }
    float getRotation() override { return fore().getRotation(); }
    bool getReverseX() override { return fore().getReverseX(); }
    bool getReverseY() override { return fore().getReverseY(); }
    bool isVisible() override { return fore().isVisible(); }
    int getDirtyFlags() override { return fore().getDirtyFlags(); }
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

    // ILayer
    std::shared_ptr<ISurface> getSurface() override;
    std::shared_ptr<ISurface> getMaskSurface() override;
    TRect<float> &getClipRect() override { return fore().getClipRect(); }
    int getBlendMode() override { return fore().getBlendMode(); }
    int getColorKey() override { return fore().getColorKey(); }
    bool isNegative() override { return fore().isNegative(); }
    bool isGrayscale() override { return fore().isGrayscale(); }
    int getColorMultiply() override { return fore().getColorMultiply(); }
    std::string getShader() override { return fore().getShader(); }
    ShaderConstants getShaderConstants() override { return fore().getShaderConstants(); }
    ShaderTextures getShaderTextures() override { return fore().getShaderTextures(); }
    void getMaskTransition(int &vague, int &step) override { fore().getMaskTransition(vague, step); }
    int getClickableThreshold() override { return fore().getClickableThreshold(); }
    bool isDraggable() override { return fore().isDraggable(); }
    TRect<float> getDragArea() override { return fore().getDragArea(); }
    LayerEventHandler getEventHandler(int type) override { return fore().getEventHandler(type); }
    bool isEventEnabled(int type) override { return fore().isEventEnabled(type); }
    void setSurface(std::shared_ptr<ISurface> surface) override;
    void setMaskSurface(std::shared_ptr<ISurface> mask) override;
    void setClipRect(const TRect<float> &rect) override;
    void setBlendMode(int mode) override;
    void setColorKey(int key) override;
    void setNegative(bool value) override;
    void setGrayscale(bool value) override;
    void setColorMultiply(int value) override;
    void setShader(const std::string &name) override;
    void setShaderConstants(const ShaderConstants &constants) override;
    void setShaderTextures(const ShaderTextures &textures) override;
    void setMaskTransition(int vague, int step) override;
    void setClickableThreshold(int threshold) override;
    void setDraggable(bool value) override;
    void setDragArea(const TRect<float> &area) override;
    void setEventHandler(int type, LayerEventHandler handler) override;
    void setEventEnabled(int type, bool enabled) override;
    void beginDrag() override;

    // The update and draw passes of the back page (children drawn from the back list).
    virtual void updateBackPage(const CMatrix2D &parentMatrix, float parentAlpha);
    virtual void renderBackPage(const CMatrix2D &parentMatrix, float parentAlpha);
    virtual int getKind() { return kind; }
    // The back page, or the fore page while there is no separate one.
    virtual std::shared_ptr<ILayer> peekBackPage() { return pages[backIndex]; }
    // The back page, cloned from the fore page on first use.
    virtual std::shared_ptr<ILayer> getBackPage();
    // The node at a dotted path below this one, looked up in the back lists; empty when absent
    // or when the path goes through a wrapper.
    virtual std::shared_ptr<CLayerSet> findChild(const std::string &path);
    virtual LayerChildren &getForeChildren() { return children[foreChildrenIndex]; }
    virtual LayerChildren &getBackChildren() { return children[backChildrenIndex]; }
    // Something below this node (fore or back lists) needs a frame.
    virtual bool hasDirtyChildren(bool back);
    virtual int getCharset() { return charset; }
    // Places layer at path in the back lists (containers on the way are created); an empty
    // layer removes the node. A layer, or a container on the way, that marked work made past
    // the bound of its objects is not placed.
    virtual void setChild(const std::string &path, std::shared_ptr<CLayerSet> layer);
    // Containers only: draw the children into a surface and show that as one layer.
    virtual void setIntermediateRender(bool on);
    virtual void setIntermediateFormat(int format);
    virtual void setCharset(int code) { charset = code; }
    virtual void addBoundingRectOfBack(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal);
    virtual void addBoundingPolygonOfBack(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal);
    // The back page and back lists become the shown ones, through the whole subtree.
    virtual void swapPages();
    virtual void updateChildren(const CMatrix2D &world, float alpha);
    virtual void renderChildren(const CMatrix2D &world, float alpha);
    virtual void addChildrenBoundingRect(TRect<float> &rect, const CMatrix2D &matrix);
    virtual void addChildrenBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix);

    // Shares the pages (a container gets holders of its own) and the child nodes of other.
    void copyFrom(const CLayerSet &other);

    std::shared_ptr<IGraphicsRenderer> getRenderer() const { return renderer; }
    bool hasSeparateBackPage() const { return foreIndex != backIndex; }
    bool hasSeparateBackChildren() const { return foreChildrenIndex != backChildrenIndex; }
    bool isDrawingBackPage() const { return drawingBackPage; }
    std::shared_ptr<ILayer> getForePage() const { return pages[foreIndex]; }
    std::shared_ptr<ILayer> getIntermediateLayer() const { return intermediateLayer; }
    int getIntermediateFormat() const { return intermediateFormat; }

protected:
    ILayer &fore() { return *pages[foreIndex]; }
    // Calls f on the fore page and on the back page when that is separate.
    template <typename F> void forEachPage(F f) {
        f(*pages[foreIndex]);
        if (backIndex != foreIndex)
            f(*pages[backIndex]);
    }
    // Splits at the first '.' that is a whole character under the set's character set.
    void splitPath(const std::string &path, std::string &head, std::string &rest, bool &hasRest) const;
    void makeBackChildrenSeparate();
    void drawChildList(LayerChildren &list, bool back, const CMatrix2D &matrix, float alpha);

    std::shared_ptr<IGraphicsRenderer> renderer;
    int kind;
    std::shared_ptr<ILayer> pages[2];
    LayerChildren children[2];
    int foreIndex = 0;
    int backIndex = 0;
    int foreChildrenIndex = 0;
    int backChildrenIndex = 0;
    std::shared_ptr<ILayer> intermediateLayer;
    std::shared_ptr<ILayer> backIntermediateLayer;
    int intermediateFormat = SURFACE_ARGB32;
    std::shared_ptr<ISurface> setMask;
    int charset;
    int intermediateStale = 0;
    bool drawingBackPage = false;
    // Each node is an object of the work that made it: marked work's is kept in the session's
    // account while the node lives. One made past the bound holds nothing, and no tree takes it.
    trust::CKeptObject kept;
    bool refusedByBound;
};

} // namespace veltane
