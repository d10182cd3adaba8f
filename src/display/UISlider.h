// A draggable slider on the screen: a track image and a knob image bound to a value range.
// The knob follows the primary button along the track and every new value is reported
// through a callback (the slider tag writes it into a script variable).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "display/DisplayObject.h"
#include "display/GraphicsRenderer.h"
#include "display/ImageLoaders.h"
#include "display/Layer.h"

namespace veltane {

// Names to values of the types configure expects: "width"/"height" int32_t, "x"/"y" float,
// the paths std::string, "var_min"/"var_max"/"var_now" int32_t, "onslide" SlideCallback.
using SliderProperties = std::map<std::string, std::any>;

class CUISlider : public CDisplayObject {
public:
    using SlideCallback = std::function<void(int32_t)>;

    // Keeps both and makes the two layers with the renderer.
    CUISlider(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> imageLoaders);
    ~CUISlider() override = default;

    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    // Follows the primary button of the current input object; see the source for the rules.
    void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
    // The track, then the knob, with the world matrix and alpha given.
    void onRender(CMatrix2D &world, float alpha, int dirty) override;
    // Orientation ("width" horizontal, else "height" vertical), position, images, value range,
    // initial value and callback. True on failure: a missing or mistyped property, an image
    // that cannot be loaded, an empty range (var_max equal to var_min) or a knob that leaves
    // no track to slide along.
    virtual bool configure(const SliderProperties &properties);
    // Decodes the images configure loads with decode from now on (a marked slider's are bounded
    // and counted as marked work's: CVeltane::decodePicture); by default, with the loaders.
    using PictureDecoder = std::function<std::shared_ptr<ISurface>(const std::string &path)>;
    void setPictureDecoder(PictureDecoder decode) { decodePicture = std::move(decode); }

    bool isVertical() const { return vertical; }
    bool isDragging() const { return dragging; }
    float getTrackLength() const { return trackLength; }
    const std::shared_ptr<ILayer> &getBackgroundLayer() const { return backgroundLayer; }
    const std::shared_ptr<ILayer> &getControllerLayer() const { return controllerLayer; }

private:
    // A surface made by the renderer with the image loaded into it, or null.
    std::shared_ptr<ISurface> loadImage(const std::string &path);
    // Places the knob at a position on the axis, and redraws when it moved.
    void moveController(float position);

    std::shared_ptr<IGraphicsRenderer> renderer;
    std::shared_ptr<CImageLoaders> imageLoaders;
    PictureDecoder decodePicture;
    bool vertical = false;
    std::shared_ptr<ILayer> backgroundLayer;
    std::shared_ptr<ILayer> controllerLayer;
    float trackLength = 0.0f;
    int32_t minimum = 0;
    int32_t range = 0;
    SlideCallback slideCallback;
    bool dragging = false;
    // NaN until the first drag, so that drag always acts.
    float lastCoordinate;
};

} // namespace veltane
