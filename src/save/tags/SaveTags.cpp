// The save tags: autosave chooses when the engine saves by itself, save writes a slot save and
// the global files, load restores a save, with a transition from the picture before it when
// the tag names one.
#include "display/VeltaneLayer.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

namespace veltane {

void CVeltane::tagAutosave(CScriptBlock &block, bool) {
    const std::string allow = getAttribute(block, "allow");
    if (allow == "0" || allow == "1" || allow == "2")
        autosaveMode = allow[0] - '0';
}

void CVeltane::tagSave(CScriptBlock &block, bool) {
    saveData->save(true, true, getAttribute(block, "file"));
}

void CVeltane::tagLoad(CScriptBlock &block, bool replay) {
    // The load replaces the root layer; the picture shown before it is kept as the first
    // picture of the transition.
    std::shared_ptr<CVeltaneLayer> before = stage->getRootLayer();
    CScriptBlock request = block;
    if (saveData->load(getAttribute(request, "file"), true, block.marked))
        return;
    // What loaded ends the frame's run of blocks (a failed load changed nothing).
    loadEndsFrame = true;
    if (!findAttribute(request, "type"))
        return;
    stage->setTransitionSource(before);
    tagTrans(request, replay);
    if (stage->getTransitionState() == CStage::TRANSITION_NONE)
        stage->setTransitionSource(nullptr);
}

} // namespace veltane
