// The slider tags: slider puts a CUISlider bound to a script variable above the layers,
// uidel removes it.
#include "display/LayerAttributes.h"
#include "display/UISlider.h"
#include "language/VeltaneVariables.h"
#include "platform/Numbers.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

namespace veltane {

void CVeltane::tagSlider(CScriptBlock &block, bool) {
    auto slider = std::make_shared<CUISlider>(stage->getRenderer(), stage->getImageLoaders());
    // A marked slider's images are marked work's pictures; the decoder is used while the slider
    // is configured, here.
    if (block.marked)
        slider->setPictureDecoder([this](const std::string &path) { return decodePicture(path, true); });
    SliderProperties properties;
    properties["x"] = static_cast<float>(attributeNumber(getAttribute(block, "x")));
    properties["y"] = static_cast<float>(attributeNumber(getAttribute(block, "y")));
    if (const std::string *width = findAttribute(block, "width"))
        properties["width"] = atoi32(*width);
    if (const std::string *height = findAttribute(block, "height"))
        properties["height"] = atoi32(*height);
    properties["background_path"] = getAttribute(block, "background_path");
    properties["controller_path"] = getAttribute(block, "controller_path");
    properties["var_min"] = atoi32(getAttribute(block, "var_min"));
    properties["var_max"] = atoi32(getAttribute(block, "var_max"));
    const std::string name = getAttribute(block, "var_name");
    properties["var_now"] = variables->getInt(name);
    // The callback holds the store, whatever the order in which the interpreter ends, and
    // writes as the block that made the slider: a marked one writes as marked code.
    std::shared_ptr<CVeltaneVariables> store = variables;
    const bool marked = block.marked;
    properties["onslide"] = CUISlider::SlideCallback([store, name, marked](int32_t value) {
        CVeltaneVariables::CWriter writer(*store, marked);
        store->setInt(name, value);
    });
    const bool failed = slider->configure(properties);
    slider->setPictureDecoder(nullptr);
    if (failed) {
        reportError(1, block, "%s", "パラメータが不足しているか、間違っています。");
        return;
    }
    stage->getOverlayObjects()[getAttribute(block, "id")] = slider;
}

void CVeltane::tagUidel(CScriptBlock &block, bool) {
    stage->getOverlayObjects().erase(getAttribute(block, "id"));
}

} // namespace veltane
