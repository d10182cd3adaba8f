// The message layer the stage keeps per name: a text layer whose text may carry links.
// INCOMPLETE: a plain layer that holds its font renderer and draws nothing of its own; text,
// links and tweens come with the text subsystem. Enough for the stage to create, attach,
// copy and draw message layers.
#pragma once

#include <memory>

#include "text/TextLayer.h"

namespace veltane {

class CFontRenderer;

class CLinkableTextLayer : public CTextLayer {
public:
    // kind is the first constructor argument of the message-layer form (1).
    CLinkableTextLayer(int kind, std::shared_ptr<CFontRenderer> fontRenderer,
                       std::shared_ptr<IGraphicsRenderer> renderer);

    // With copyState a full copy: the layer state, the font renderer and the link state.
    std::shared_ptr<IDisplayObject> clone(bool copyState) override;

    virtual void enableLinks() { linksEnabled = true; }
    virtual void disableLinks() { linksEnabled = false; }
    bool areLinksEnabled() const { return linksEnabled; }
    int getKind() const { return kind; }
    const std::shared_ptr<CFontRenderer> &getFontRenderer() const { return fontRenderer; }

private:
    int kind;
    std::shared_ptr<CFontRenderer> fontRenderer;
    bool linksEnabled = true;
};

std::shared_ptr<CLinkableTextLayer> makeLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                                                          std::shared_ptr<IGraphicsRenderer> renderer);

} // namespace veltane
