// Message layer (incomplete: a layer with a font renderer and a link switch).
#include "text/LinkableTextLayer.h"

namespace veltane {

CLinkableTextLayer::CLinkableTextLayer(int kind, std::shared_ptr<CFontRenderer> fontRenderer,
                                       std::shared_ptr<IGraphicsRenderer> renderer)
    : CTextLayer(std::move(renderer)), kind(kind), fontRenderer(std::move(fontRenderer)) {}

std::shared_ptr<IDisplayObject> CLinkableTextLayer::clone(bool copyState) {
    auto copy = std::make_shared<CLinkableTextLayer>(kind, fontRenderer, renderer);
    if (copyState) {
        copy->copyLayerFrom(*this);
        copy->linksEnabled = linksEnabled;
    }
    return copy;
}

std::shared_ptr<CLinkableTextLayer> makeLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                                                          std::shared_ptr<IGraphicsRenderer> renderer) {
    return std::make_shared<CLinkableTextLayer>(1, std::move(fontRenderer), std::move(renderer));
}

} // namespace veltane
