// The slider display object: configuration from a property map, dragging and drawing.
#include "display/UISlider.h"

#include <cmath>
#include <limits>

#include "input/InputBase.h"
#include "platform/Numbers.h"

namespace veltane {

// Both layers exist only when a renderer is given; without them configure reports failure and
// onUpdate does nothing.
CUISlider::CUISlider(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> imageLoaders)
    : renderer(std::move(renderer)), imageLoaders(std::move(imageLoaders)),
      lastCoordinate(std::numeric_limits<float>::quiet_NaN()) {
    if (this->renderer) {
        backgroundLayer = this->renderer->createLayer();
        controllerLayer = this->renderer->createLayer();
    }
}

// Without copyState the copy gets fresh, empty layers. With it, the copy shares the same layer
// objects, so moving either slider's knob moves both. The picture decoder is never copied.
std::shared_ptr<IDisplayObject> CUISlider::clone(bool copyState) {
    auto copy = std::make_shared<CUISlider>(renderer, imageLoaders);
    if (copyState) {
        copy->copyFrom(*this);
        copy->vertical = vertical;
        copy->backgroundLayer = backgroundLayer;
        copy->controllerLayer = controllerLayer;
        copy->trackLength = trackLength;
        copy->minimum = minimum;
        copy->range = range;
        copy->slideCallback = slideCallback;
        copy->dragging = dragging;
        copy->lastCoordinate = lastCoordinate;
    }
    return copy;
}

namespace {

// Null both when the name is missing and when the stored type differs from T. For example, "x"
// stored as an int yields null, so configure fails.
template <typename T> const T *property(const SliderProperties &properties, const char *name) {
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : std::any_cast<T>(&it->second);
}

// Truncation toward zero that stays within 32 bits whatever the range and track give.
int32_t truncateToInt32(double value) {
    if (std::isnan(value))
        return 0;
    if (value <= -2147483648.0)
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

} // namespace

// A decoder set with setPictureDecoder replaces the loaders entirely. On the loaders' path, a true
// result from loadImage counts as failure and gives null.
std::shared_ptr<ISurface> CUISlider::loadImage(const std::string &path) {
    if (decodePicture)
        return decodePicture(path);
    std::shared_ptr<ISurface> surface = renderer ? renderer->createSurface() : nullptr;
    if (!surface || !imageLoaders || imageLoaders->loadImage(surface, path))
        return nullptr;
    return surface;
}

// Only the presence of "width" or "height" matters, and "width" wins when both are given. Their
// values are never read.
bool CUISlider::configure(const SliderProperties &properties) {
    if (properties.count("width"))
        vertical = false;
    else if (properties.count("height"))
        vertical = true;
    else
        return true;
    const float *x = property<float>(properties, "x");
    const float *y = property<float>(properties, "y");
    const std::string *backgroundPath = property<std::string>(properties, "background_path");
    const std::string *controllerPath = property<std::string>(properties, "controller_path");
    const int32_t *varMin = property<int32_t>(properties, "var_min");
    const int32_t *varMax = property<int32_t>(properties, "var_max");
    const int32_t *varNow = property<int32_t>(properties, "var_now");
    const SlideCallback *onSlide = property<SlideCallback>(properties, "onslide");
    if (!x || !y || !backgroundPath || !controllerPath || !varMin || !varMax || !varNow || !onSlide)
        return true;
    if (!backgroundLayer || !controllerLayer)
        return true;
    // The range and callback are stored before the images load, so a later failure leaves them
    // set.
    minimum = *varMin;
    // var_max below var_min gives a negative range, which the signed divisions below turn into a
    // knob and values moving the other way.
    range = wrapSub(*varMax, *varMin);
    slideCallback = *onSlide;

    std::shared_ptr<ISurface> background = loadImage(*backgroundPath);
    if (!background)
        return true;
    backgroundLayer->setX(*x);
    backgroundLayer->setY(*y);
    backgroundLayer->setSurface(background);
    std::shared_ptr<ISurface> controller = loadImage(*controllerPath);
    if (!controller)
        return true;
    controllerLayer->setSurface(controller);

    // The knob's travel is the track length minus its own length. For example, a 200-wide track
    // with a 20-wide knob gives 180.
    trackLength = vertical ? backgroundLayer->getHeight() - controllerLayer->getHeight()
                           : backgroundLayer->getWidth() - controllerLayer->getWidth();
    // Both divide the placement and the value: an empty range or a knob as long as the
    // track (or longer) leaves nothing to slide.
    if (range == 0 || !(trackLength > 0.0f))
        return true;
    // With var_min 0, var_max 100 and var_now 50 on a 180 track, the offset is 50 × 180 / 100 = 90
    // from the track's start.
    float offset =
        (static_cast<float>(*varNow) - static_cast<float>(minimum)) * trackLength / static_cast<float>(range);
    if (vertical) {
        controllerLayer->setX(*x);
        controllerLayer->setY(*y + offset);
    } else {
        controllerLayer->setX(*x + offset);
        controllerLayer->setY(*y);
    }
    return false;
}

// The exact comparison marks the slider for redraw only when the knob really moved.
void CUISlider::moveController(float position) {
    float before = vertical ? controllerLayer->getY() : controllerLayer->getX();
    if (vertical)
        controllerLayer->setY(position);
    else
        controllerLayer->setX(position);
    if (before != position)
        addDirtyFlags(DIRTY_REDRAW);
}

void CUISlider::onUpdate(CMatrix2D &world, float, int) {
    CInputBase *input = currentInput;
    // Letting go of button 1 ends any drag at once.
    if (!input || !input->isKeyDown(1)) {
        dragging = false;
        return;
    }
    if (!backgroundLayer || !controllerLayer || !(trackLength > 0.0f))
        return;
    // The pointer at its pixel's centre, in the slider's own coordinates; the knob is centred
    // on it along the axis.
    TPoint<int32_t> client = input->getPointerClientPosition();
    CMatrix2D toLocal(world, CMatrix2D::Inverse());
    TPoint<float> point =
        toLocal.transformPoint(static_cast<float>(client.x) + 0.5f, static_cast<float>(client.y) + 0.5f);
    if (vertical)
        point.y -= controllerLayer->getHeight() * 0.5f;
    else
        point.x -= controllerLayer->getWidth() * 0.5f;

    // A drag starts only on the frame the button goes down with the shifted point inside the track
    // image. That frame does not move the knob or report a value.
    if (!dragging) {
        if (input->isKeyPressed(1) && backgroundLayer->getX() <= point.x &&
            point.x <= backgroundLayer->getRight() && backgroundLayer->getY() <= point.y &&
            point.y <= backgroundLayer->getBottom())
            dragging = true;
        return;
    }
    float c = vertical ? point.y : point.x;
    // The same coordinate as last time reports nothing. lastCoordinate is kept when a drag ends,
    // so a new drag whose first move lands there stays silent until the pointer moves.
    if (c == lastCoordinate)
        return;
    lastCoordinate = c;
    float start = vertical ? backgroundLayer->getY() : backgroundLayer->getX();
    float end = vertical ? backgroundLayer->getBottom() : backgroundLayer->getRight();
    float knob = vertical ? controllerLayer->getHeight() : controllerLayer->getWidth();
    float position;
    // With start 10, track 180 and knob 20: c 100 places the knob at 100, c 5 at 10, and c at or
    // past 190 at end − 20 + 1.
    if (start <= c && c < start + trackLength)
        position = c;
    else if (c < start)
        position = start;
    else
        position = end - knob + 1.0f;
    moveController(position);
    // Continuing the example, position 100 gives 100 × (100 − 10) / 180 = 50, so the reported
    // value is var_min + 50. truncateToInt32 keeps a huge range within 32 bits, and wrapAdd adds
    // the minimum.
    float moved = static_cast<float>(range) * (position - start) / trackLength;
    int32_t value = wrapAdd(minimum, truncateToInt32(moved));
    if (slideCallback)
        slideCallback(value);
}

// The knob is drawn after the track, so it appears on top.
void CUISlider::onRender(CMatrix2D &world, float alpha, int) {
    if (backgroundLayer)
        backgroundLayer->render(world, alpha);
    if (controllerLayer)
        controllerLayer->render(world, alpha);
}

} // namespace veltane
