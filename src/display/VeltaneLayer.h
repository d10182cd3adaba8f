// The layer class of the interpreter: a layer set that returns its borrowed images when it
// dies, drives an attached video, owns the tweens started on it, and applies tag attributes
// and pixel edits.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "display/LayerSet.h"
#include "display/SurfaceLender.h"
#include "display/VideoLayer.h"
#include "language/ScriptBlock.h"

namespace veltane {

class CVeltaneLayer;

// Dotted names to layers, filled by the collect operations.
using VeltaneLayerMap = std::unordered_map<std::string, std::shared_ptr<CVeltaneLayer>>;

class CVeltaneLayer : public CLayerSet {
public:
    // A container: the stage's root and the groups.
    CVeltaneLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                  std::shared_ptr<ISurfaceLender> surfaceManager);
    // A wrapper around page.
    CVeltaneLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ISurfaceLender> surfaceManager,
                  std::shared_ptr<ILayer> page);
    // A wrapper whose tag attributes go to the shown page (no back page is ever made).
    CVeltaneLayer(bool noBackPage, std::shared_ptr<IGraphicsRenderer> renderer,
                  std::shared_ptr<ISurfaceLender> surfaceManager, std::shared_ptr<ILayer> page);
    // A wrapper whose image is delivered by video.
    CVeltaneLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ISurfaceLender> surfaceManager,
                  std::shared_ptr<ILayer> page, std::shared_ptr<IVideoLayer> video);
    // Stops the layer's tweens and gives its images back to the surface manager.
    ~CVeltaneLayer() override;

    // map[path] = the node at path, and its subtree below path + "." (the prefix is unused).
    virtual void collectLayers(const std::string &path, VeltaneLayerMap &map, const std::string &prefix);
    // Every node below this one (back lists), named prefix + dotted path.
    virtual void collectChildren(VeltaneLayerMap &map, const std::string &prefix);
    virtual void collectLayers(const std::string &path, VeltaneLayerMap &map);
    virtual void collectChildren(VeltaneLayerMap &map);
    virtual std::shared_ptr<IVideoLayer> getAnimation() { return video; }
    // Tag attributes onto the back page (made on first use): they show from the next flip.
    virtual void applyAttributes(const CScriptBlock &block);
    virtual void addTween(int id) { tweenIds.insert(id); }
    virtual void stopTweens();
    virtual void completeTweens();
    virtual bool isAnimationRunning() { return video && video->isPlaying(); }
    // Clears draggable on the pages that have it (suspend) or sets it again on those that had
    // it (resume). Not counted: one resume undoes any number of suspends.
    virtual void suspendDragging(bool suspend);
    // The pixel edit of a tag on one surface; returns the error text, empty on success.
    virtual std::string processPixels(std::shared_ptr<ISurface> surface, const CScriptBlock &block);
    // processPixels on the layer's image (or every frame of an animation), after giving the
    // layer an image of its own when others share it. Returns the error text, empty on success.
    virtual std::string editPixels(const CScriptBlock &block);

    void render(const CMatrix2D &parentMatrix, float parentAlpha) override;
    void renderBackPage(const CMatrix2D &parentMatrix, float parentAlpha) override;
    std::shared_ptr<ILayer> getBackPage() override;
    bool hasDirtyChildren(bool back) override;
    void setEventEnabled(int type, bool enabled) override;
    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    void copyFrom(const CVeltaneLayer &other);

    float getBaseAlpha() const { return baseAlpha; }
    void setBaseAlpha(float value) { baseAlpha = value; }
    bool hasNoBackPage() const { return noBackPage; }
    const std::set<int> &getTweenIds() const { return tweenIds; }
    std::shared_ptr<ISurfaceLender> getSurfaceManager() const { return surfaceManager; }

private:
    // Gives the layer its own copy of its image when others still borrow it; returns the image
    // to edit, or empty when no copy could be made.
    std::shared_ptr<ISurface> takeImageForEditing(ILayer &layer, std::shared_ptr<ISurface> surface,
                                                  bool wholeSet);
    void releaseSurfaces();
    // Advances the video shown by the page when it is drawn, marking a new picture.
    void updateVideo(ILayer &page);

    float baseAlpha = 1.0f;
    std::shared_ptr<ISurfaceLender> surfaceManager;
    std::shared_ptr<IVideoLayer> video;
    bool noBackPage = false;
    std::set<int> tweenIds;
    bool dragSuspended[2] = {false, false};
};

} // namespace veltane
