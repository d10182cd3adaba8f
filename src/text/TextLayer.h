// The text layer: the operations of a message layer that the interpreter's waits and modes
// rely on. INCOMPLETE: a stand-in until the text subsystem is built. It holds no text, so all
// of it counts as shown and no tween ever runs. Tests replace it with a double that reports
// text still appearing.
#pragma once
#include <memory>
#include <vector>

#include "display/Layer.h"
#include "language/ScriptBlock.h"

namespace veltane {

class CTextLayer : public CLayer {
public:
    explicit CTextLayer(std::shared_ptr<IGraphicsRenderer> renderer) : CLayer(std::move(renderer)) {}

    // Starts the show tweens of the list on the printed characters not shown yet.
    virtual void startShowTweens(const std::vector<CScriptBlock> &tweens, bool animate) {
        (void)tweens;
        (void)animate;
    }
    // Starts a text tween set (the hide or show set of a message layer) on every character.
    virtual void startTextTween(const std::vector<CScriptBlock> &tweens, bool flag) {
        (void)tweens;
        (void)flag;
    }
    // Completes the show tweens at once: the whole text is visible.
    virtual void stopTextTweens() {}
    // Stops every text tween and marks the layout dirty.
    virtual void resetTextTweens() {}
    // True when every character has been shown.
    virtual bool isTextTweenDone() { return true; }
    // True when no clear tween runs.
    virtual bool isClearTweenDone() { return true; }
    // Appends a block carrying the layer to the current line (null removes the glyph block).
    virtual void addIndentBlock(std::shared_ptr<ILayer> layer) { (void)layer; }
};

} // namespace veltane
