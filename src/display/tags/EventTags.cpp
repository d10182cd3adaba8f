// Handler tags: the seton/delon pairs that install and remove scenario reactions to layer
// pointer events, keys, mode changes, window buttons, the screen direction and the end of a
// video or sound; lyevent for finer control of layer events, and lydrag.
#include <cstring>

#include "display/VeltaneLayer.h"
#include "media/SoundManager.h"
#include "platform/Numbers.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

namespace veltane {

namespace {

// One layer event a tag can name. suffix is both the tag name after seton/delon and the value of
// lyevent's type attribute.
struct LayerEventTag {
    const char *suffix;
    ILayer::EVENT_TYPE type;
    // Clicks and rollovers may be limited to one handled event per frame.
    bool usesPenetration;
};

// Six events in all; only click and rollover read the penetration attribute.
const LayerEventTag kLayerEventTags[] = {
    {"click", ILayer::EVENT_CLICK, true},      {"rollover", ILayer::EVENT_ROLLOVER, true},
    {"rollout", ILayer::EVENT_ROLLOUT, false}, {"dragin", ILayer::EVENT_DRAGIN, false},
    {"drag", ILayer::EVENT_DRAG, false},       {"dragout", ILayer::EVENT_DRAGOUT, false},
};

// Linear search by exact suffix. null means the kind is not a layer event.
const LayerEventTag *findLayerEventTag(const std::string &suffix) {
    for (const LayerEventTag &tag : kLayerEventTags)
        if (suffix == tag.suffix)
            return &tag;
    return nullptr;
}

// Example: penetration="1" gives true, while "0" or no attribute gives false. Events that do not
// use penetration always get true.
bool penetrationOf(const CScriptBlock &block, bool usesPenetration) {
    if (!usesPenetration)
        return true;
    auto it = block.attributes.find("penetration");
    return it != block.attributes.end() && it->second != "0";
}

// The block stored for a mode tag's kind, or null for another name.
CScriptBlock *modeHandler(CVeltane &v, const std::string &kind) {
    // Pointers to members, so one table can return the address of the matching CVeltane field for
    // both seton and delon.
    struct Entry {
        const char *kind;
        CScriptBlock CVeltane::*block;
    };
    // Each kind appears once, and an unlisted kind gives null.
    static const Entry entries[] = {
        {"automodein", &CVeltane::onAutoModeIn},
        {"automodeout", &CVeltane::onAutoModeOut},
        {"commandskipin", &CVeltane::onCommandSkipIn},
        {"commandskipout", &CVeltane::onCommandSkipOut},
        {"controlskipin", &CVeltane::onControlSkipIn},
        {"controlskipout", &CVeltane::onControlSkipOut},
        {"hidein", &CVeltane::onHideIn},
        {"hideout", &CVeltane::onHideOut},
        {"backlogin", &CVeltane::onBackLogIn},
        {"backlogout", &CVeltane::onBackLogOut},
    };
    for (const Entry &entry : entries)
        if (kind == entry.kind)
            return &(v.*entry.block);
    return nullptr;
}

// The tag name without its "seton"/"delon" prefix.
std::string eventKind(const std::string &name, const char *prefix) {
    // Example: "setonclick" with prefix "seton" gives "click". A name without the prefix gives an
    // empty kind, which matches no branch of the callers.
    size_t length = std::strlen(prefix);
    return name.compare(0, length, prefix) == 0 ? name.substr(length) : std::string();
}

} // namespace

std::function<void()> CVeltane::makeLayerEventCallback(ILayer::EVENT_TYPE type, bool penetration,
                                                       const CScriptBlock &handler) {
    // Shared by every copy of the callback (a layer's pages each hold one).
    auto kept = std::make_shared<CScriptBlock>(handler);
    // keepReaction may refuse the block. The empty function then tells callers to install and
    // record nothing.
    if (!keepReaction(*kept))
        return nullptr;
    // The lambda holds this and fixes type and penetration at install time. Each event runs
    // onLayerEvent with the shared block.
    return [this, type, penetration, kept] { onLayerEvent(type, penetration, *kept); };
}

namespace {

// Sets the reaction stored in handlers under key to block, kept as a reaction; one the account
// refuses is not stored.
template <typename Key>
void storeReaction(CVeltane &v, std::map<Key, CScriptBlock> &handlers, const Key &key,
                   const CScriptBlock &block) {
    // handlers[key] overwrites any earlier reaction before the check, so a refused block leaves no
    // reaction under key at all. keepReaction is given the stored copy, not block.
    CScriptBlock &stored = handlers[key];
    stored = block;
    if (!v.keepReaction(stored))
        handlers.erase(key);
}

// Same rule for a single slot: a refusal leaves it as an empty block.
void storeReaction(CVeltane &v, CScriptBlock &handler, const CScriptBlock &block) {
    handler = block;
    if (!v.keepReaction(handler))
        handler = CScriptBlock();
}

} // namespace

void CVeltane::tagSetOnEvent(CScriptBlock &original, bool replay) {
    // A label without a file goes into the file of the tag, whatever file runs later.
    CScriptBlock block = original;
    // Only the copy gains the file attribute, and original is unchanged.
    if (findAttribute(block, "label") && !findAttribute(block, "file"))
        block.attributes["file"] = caret.fileName;
    const std::string kind = eventKind(block.name, "seton");
    // A marked reaction, and its record, are objects of the foreign session: past their bound
    // the reaction in place stays.
    if (!trust::CMarkedObjects::mayMake(trust::objectCost(trust::ObjectKind::Reaction, &block) +
                                            trust::objectCost(trust::ObjectKind::Record, &block),
                                        trust::ObjectKind::Reaction))
        return;

    // Layer events need the layer named by id. A missing layer or a refused reaction installs
    // nothing and records nothing. Only this branch records the seton tag in the save data.
    if (const LayerEventTag *tag = findLayerEventTag(kind)) {
        std::shared_ptr<CVeltaneLayer> layer = findLayer(getAttribute(block, "id"));
        if (!layer)
            return;
        std::function<void()> callback =
            makeLayerEventCallback(tag->type, penetrationOf(block, tag->usesPenetration), block);
        if (!callback)
            return;
        layer->setEventHandler(tag->type, std::move(callback));
        if (!replay)
            saveData->appendLayerTag(block);
        return;
    }
    // The key attribute is read as a number and stored as an int key.
    if (kind == "push") {
        int key = atoi32(getAttribute(block, "key").c_str());
        const std::string *repeat = findAttribute(block, "keyrepeat");
        // keyrepeat absent or "0" stores into pushHandlers. Any other value, for example "1",
        // stores into pushRepeatHandlers.
        storeReaction(*this, !repeat || *repeat == "0" ? pushHandlers : pushRepeatHandlers, key, block);
        return;
    }
    if (kind == "videofinish") {
        std::shared_ptr<CVeltaneLayer> layer = findLayer(getAttribute(block, "id"));
        // A missing layer, or a layer without a video, leaves the request unanswered.
        if (layer && layer->getAnimation()) {
            // Videos end while the stage draws them: the handler waits for the next frame, so
            // that it may delete the layer whose drawing reported the end.
            std::function<void()> handler = makeLayerEventCallback(ILayer::EVENT_CLICK, true, block);
            if (handler)
                layer->getAnimation()->setEndCallback([this, handler] { defer(handler); });
        }
        return;
    }
    // The callback is built first, so a refused reaction changes no end callback.
    if (kind == "soundfinish") {
        std::function<void()> handler = makeLayerEventCallback(ILayer::EVENT_CLICK, true, block);
        if (!handler)
            return;
        // Without an id: the music that plays now.
        if (const std::string *id = findAttribute(block, "id")) {
            // An id that names no sound effect channel, or a missing seManager, sets nothing.
            auto channel = seChannels.find(*id);
            if (channel != seChannels.end() && seManager)
                seManager->setEndCallback(channel->second, handler);
        } else if (bgmManager) {
            bgmManager->setEndCallback(currentMusicId, handler);
        }
        return;
    }
    // With button, the handler for that number is set. Without it, the default handler used for
    // other buttons is set.
    if (kind == "windowbutton") {
        if (const std::string *button = findAttribute(block, "button"))
            storeReaction(*this, windowButtonHandlers, atoi32(button->c_str()), block);
        else
            storeReaction(*this, defaultWindowButtonHandler, block);
        return;
    }
    if (kind == "dirchg") {
        storeReaction(*this, directionHandler, block);
        return;
    }
    // Every other kind goes to the mode table, and an unknown kind is ignored.
    if (CScriptBlock *handler = modeHandler(*this, kind))
        storeReaction(*this, *handler, block);
}

void CVeltane::tagDelOnEvent(CScriptBlock &block, bool replay) {
    const std::string kind = eventKind(block.name, "delon");

    if (const LayerEventTag *tag = findLayerEventTag(kind)) {
        std::shared_ptr<CVeltaneLayer> layer = findLayer(getAttribute(block, "id"));
        if (!layer)
            return;
        layer->setEventHandler(tag->type, nullptr);
        // Recorded, so that a restored game removes the handler again after installing it.
        if (!replay)
            saveData->appendLayerTag(block);
        return;
    }
    if (kind == "push") {
        // The key is removed from both maps, whichever keyrepeat value it was set with.
        int key = atoi32(getAttribute(block, "key").c_str());
        pushHandlers.erase(key);
        pushRepeatHandlers.erase(key);
        return;
    }
    if (kind == "videofinish") {
        std::shared_ptr<CVeltaneLayer> layer = findLayer(getAttribute(block, "id"));
        if (layer && layer->getAnimation())
            layer->getAnimation()->setEndCallback(nullptr);
        return;
    }
    if (kind == "soundfinish") {
        // Mirrors the soundfinish lookup in tagSetOnEvent, so the same id reaches the same
        // channel.
        if (const std::string *id = findAttribute(block, "id")) {
            auto channel = seChannels.find(*id);
            if (channel != seChannels.end() && seManager)
                seManager->clearEndCallback(channel->second);
        } else if (bgmManager) {
            bgmManager->clearEndCallback(currentMusicId);
        }
        return;
    }
    if (kind == "windowbutton") {
        if (const std::string *button = findAttribute(block, "button"))
            windowButtonHandlers.erase(atoi32(button->c_str()));
        else
            defaultWindowButtonHandler = CScriptBlock();
        return;
    }
    if (kind == "dirchg") {
        directionHandler = CScriptBlock();
        return;
    }
    if (CScriptBlock *handler = modeHandler(*this, kind))
        *handler = CScriptBlock();
}

void CVeltane::tagLyevent(CScriptBlock &block, bool replay) {
    const std::string id = getAttribute(block, "id");
    std::shared_ptr<CVeltaneLayer> layer = findLayer(id);
    if (!layer)
        return;
    // type selects the event, for example type="click". An unknown type or a missing layer does
    // nothing.
    const LayerEventTag *tag = findLayerEventTag(getAttribute(block, "type"));
    if (!tag)
        return;
    const std::string type = getAttribute(block, "type");
    const std::string mode = getAttribute(block, "mode");
    // Only wrappers are re-enabled by init and reset. On a container those modes change the
    // handler alone.
    const bool wrapper = layer->getKind() == CLayerSet::KIND_WRAPPER;

    if (mode == "init") {
        std::function<void()> callback =
            makeLayerEventCallback(tag->type, penetrationOf(block, tag->usesPenetration), block);
        if (!callback)
            return;
        layer->setEventHandler(tag->type, std::move(callback));
        if (wrapper)
            layer->setEventEnabled(tag->type, true);
        if (!replay) {
            // Earlier lyevent records of this type for id are removed before the append, so a
            // restore installs only the latest init of each type.
            saveData->removeLayerTag(id, "lyevent", {{"type", type}}, true);
            saveData->appendLayerTag(block);
        }
    } else if (mode == "reset") {
        // The handler is removed and its records dropped, while a wrapper's event stays enabled.
        layer->setEventHandler(tag->type, nullptr);
        if (wrapper)
            layer->setEventEnabled(tag->type, true);
        if (!replay)
            saveData->removeLayerTag(id, "lyevent", {{"type", type}}, true);
    } else if (mode == "enable") {
        // For a container, setEventEnabled reaches the children. The save data drops disable
        // records for the layer and for every CVeltaneLayer below it, under the names id + "." +
        // dotted path.
        layer->setEventEnabled(tag->type, true);
        if (!replay) {
            saveData->removeLayerTag(id, "lyevent", {{"mode", "disable"}, {"type", type}}, true);
            VeltaneLayerMap below;
            layer->collectChildren(below);
            for (const auto &entry : below)
                saveData->removeLayerTag(id + "." + entry.first, "lyevent",
                                         {{"mode", "disable"}, {"type", type}}, true);
        }
    } else if (mode == "disable") {
        // An unknown mode falls past this branch and does nothing.
        layer->setEventEnabled(tag->type, false);
        if (!replay) {
            const std::vector<std::string> keys{"mode", "type"};
            saveData->recordLayerTag(block, keys, true);
            VeltaneLayerMap below;
            layer->collectChildren(below);
            // Each descendant gets its own record. Example: id "g" with child "a" holding "b"
            // records copies for "g.a" and "g.a.b".
            for (const auto &entry : below) {
                CScriptBlock copy = block;
                copy.attributes["id"] = id + "." + entry.first;
                saveData->recordLayerTag(copy, keys, true);
            }
        }
    }
}

// The replay flag is ignored and nothing is recorded. A missing layer is reported, and otherwise
// beginDrag is called on it.
void CVeltane::tagLydrag(CScriptBlock &block, bool) {
    std::shared_ptr<CVeltaneLayer> layer = findLayer(getAttribute(block, "id"));
    if (!layer) {
        reportError(1, block, "%s", "指定されたレイヤーが見つかりません。");
        return;
    }
    layer->beginDrag();
}

} // namespace veltane
