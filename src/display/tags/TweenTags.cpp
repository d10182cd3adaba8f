// Tween tags: lytween starts one tween on a layer property, lytweendel ends a layer's tweens at
// their end values, and tweenset ... /tweenset runs the tweens started between them one after
// another.
#include "display/TweenTags.h"

#include "display/LayerAttributes.h"

#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "platform/Numbers.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/LinkableTextLayer.h"

namespace veltane {

namespace {

const char *const kEasingNames[] = {
    "easein_quad",     "easeout_quad",      "easeinout_quad", "easein_cubic",    "easeout_cubic",
    "easeinout_cubic", "easein_quart",      "easeout_quart",  "easeinout_quart", "easein_quint",
    "easeout_quint",   "easeinout_quint",   "easein_expo",    "easeout_expo",    "easeinout_expo",
    "easein_circ",     "easeout_circ",      "easeinout_circ", "easein_sine",     "easeout_sine",
    "easeinout_sine",  "easein_back",       "easeout_back",   "easeinout_back",  "easein_elastic",
    "easeout_elastic", "easeinout_elastic", "easein_bounce",  "easeout_bounce",  "easeinout_bounce",
};

// What lytween resolved its id to. Targets are held weakly: a tween may outlive the layer it
// was made for (a queued tween whose layer was deleted, a message layer replaced by a copy).
struct TweenTarget {
    std::shared_ptr<CVeltaneLayer> layer;
    std::shared_ptr<CLinkableTextLayer> messageLayer;
    std::string messageName;
    IDisplayObject *object() const {
        return layer ? static_cast<IDisplayObject *>(layer.get())
                     : static_cast<IDisplayObject *>(messageLayer.get());
    }
    std::weak_ptr<IDisplayObject> weak() const {
        if (layer)
            return std::static_pointer_cast<IDisplayObject>(layer);
        return std::static_pointer_cast<IDisplayObject>(messageLayer);
    }
};

TweenTarget resolveTarget(CVeltane &v, const std::string &id, bool messageLayers) {
    TweenTarget target;
    target.layer = v.findLayerOrRoot(id);
    if (target.layer || !messageLayers || id.empty() || id[0] != '~')
        return target;
    auto &layers = v.stage->getMessageLayers();
    auto found = layers.find(id.substr(1));
    if (found != layers.end() && found->second.layer) {
        target.messageLayer = found->second.layer;
        target.messageName = found->first;
    }
    return target;
}

} // namespace

int easingByName(const std::string &name) {
    for (int i = 0; i < 30; ++i)
        if (name == kEasingNames[i])
            return i + 1;
    return 0;
}

std::function<void(float)> makePropertySetter(const std::string &param,
                                              std::weak_ptr<IDisplayObject> target) {
    void (IDisplayObject::*setter)(float) = nullptr;
    if (param == "left")
        setter = &IDisplayObject::setX;
    else if (param == "top")
        setter = &IDisplayObject::setY;
    else if (param == "alpha")
        setter = &IDisplayObject::setAlpha;
    else if (param == "xscale")
        setter = &IDisplayObject::setScaleX;
    else if (param == "yscale")
        setter = &IDisplayObject::setScaleY;
    else if (param == "rotate")
        setter = &IDisplayObject::setRotation;
    else
        return nullptr;
    return [target = std::move(target), setter](float value) {
        if (std::shared_ptr<IDisplayObject> object = target.lock())
            ((*object).*setter)(value);
    };
}

float propertyTweenValue(const std::string &param, float value) {
    if (param == "alpha")
        return value / 255.0f;
    if (param == "xscale" || param == "yscale")
        return value / 100.0f;
    return value;
}

void CVeltane::tagLytween(CScriptBlock &block, bool replay) {
    const std::string id = getAttribute(block, "id");
    TweenTarget target = resolveTarget(*this, id, true);
    if (!target.object()) {
        reportError(1, block, "%s", "指定されたレイヤーが見つかりません。");
        return;
    }
    int easing = 0;
    if (const std::string *ease = findAttribute(block, "ease"))
        easing = easingByName(*ease);
    float from = static_cast<float>(attributeNumber(getAttribute(block, "from")));
    float to = static_cast<float>(attributeNumber(getAttribute(block, "to")));
    uint32_t delay = static_cast<uint32_t>(atoi32(getAttribute(block, "delay").c_str()));
    const std::string *msec = findAttribute(block, "msec");
    const std::string *time = findAttribute(block, "time");
    uint32_t duration =
        static_cast<uint32_t>(atoi32((!time && msec ? *msec : getAttribute(block, "time")).c_str()));

    const std::string param = getAttribute(block, "param");
    from = propertyTweenValue(param, from);
    to = propertyTweenValue(param, to);
    std::function<void(float)> setter = makePropertySetter(param, target.weak());
    if (!setter)
        return;
    // A marked tween, what its end runs and its record are objects of the foreign session:
    // past their bound nothing starts.
    const bool endRuns = findAttribute(block, "delete") || findAttribute(block, "file") ||
                         findAttribute(block, "label") || findAttribute(block, "handler");
    if (!trust::CMarkedObjects::mayMake(
            trust::kTweenObjectBytes +
                (endRuns ? trust::objectCost(trust::ObjectKind::Reaction, &block) : 0) +
                (replay ? 0 : trust::objectCost(trust::ObjectKind::Record, &block)),
            trust::ObjectKind::Tween))
        return;
    auto tween = std::make_unique<TTween<float>>(setter, from, to, duration, delay);
    // Outside a tween set the layer shows the start value before the next frame.
    if (!openTweenQueue)
        setter(from);
    tween->easing = easing;
    const std::string *deleteText = findAttribute(block, "delete");
    const bool deleteLayer = deleteText && *deleteText != "0";
    if (const std::string *loop = findAttribute(block, "loop"))
        tween->loopCount = atoi32(loop->c_str());
    else if (const std::string *repeat = findAttribute(block, "repeat"))
        tween->loopCount = atoi32(repeat->c_str());
    else if (const std::string *yoyo = findAttribute(block, "yoyo"))
        tween->yoyoCount = atoi32(yoyo->c_str());
    if (const std::string *loopDelay = findAttribute(block, "loopdelay"))
        tween->loopDelay = static_cast<uint32_t>(atoi32(loopDelay->c_str()));
    const int loopCount = tween->loopCount;
    const int yoyoCount = tween->yoyoCount;

    const std::string *syncText = findAttribute(block, "sync");
    const bool sync = syncText && *syncText != "0";
    std::shared_ptr<int32_t> waitId;
    if (sync) {
        if (openTweenQueue) {
            if (!openTweenSetWait)
                openTweenSetWait = std::make_shared<int32_t>(0);
            waitId = openTweenSetWait;
        } else {
            waitId = std::make_shared<int32_t>(0);
        }
        // Only the wait for this tween ends: a script that jumped away from it meanwhile may
        // be waiting for something else by now.
        tween->setOnComplete([this, waitId] {
            if (*waitId == 0 || caret.waitTweenId != *waitId)
                return;
            caret.waitTweenId = 0;
            caret.setStatus(STATUS_RUN);
        });
    } else if (deleteLayer) {
        // What the end runs is kept, as a reaction's block is, while the tween holds it.
        auto kept = std::make_shared<CScriptBlock>(block);
        if (!keepReaction(*kept))
            return;
        tween->setOnComplete([this, kept, replay] {
            CScriptBlock copy = *kept;
            tagLydel(copy, replay);
        });
    } else if (findAttribute(block, "file") || findAttribute(block, "label") ||
               findAttribute(block, "handler")) {
        std::function<void()> handler = makeLayerEventCallback(ILayer::EVENT_CLICK, true, block);
        if (!handler)
            return;
        tween->setOnComplete(std::move(handler));
    }

    if (openTweenQueue) {
        openTweenQueue->push(tween.release());
        openTweenLayerIds.insert(id);
    } else {
        int tweenId = registerTween(tween.release());
        if (target.layer)
            target.layer->addTween(tweenId);
        else
            stage->getMessageLayerTweens()[target.messageName].insert(tweenId);
        if (sync)
            waitForTween(tweenId, *waitId);
    }

    if (replay)
        return;
    if (loopCount != -1 && yoyoCount != -1 && !deleteLayer) {
        // A restored game sets the property to where the tween ends.
        CScriptBlock record("lyprop", block.line);
        record.file = block.file;
        record.marked = block.marked;
        record.attributes["id"] = id;
        record.attributes[param] = getAttribute(block, loopCount == 0 && yoyoCount % 2 != 0 ? "from" : "to");
        saveData->mergeLayerTag(record);
    } else {
        // An endless tween, or one that deletes its layer, is started again.
        saveData->appendLayerTag(block);
    }
}

void CVeltane::tagLytweendel(CScriptBlock &block, bool replay) {
    const std::string id = getAttribute(block, "id");
    if (std::shared_ptr<CVeltaneLayer> layer = findLayerOrRoot(id)) {
        layer->completeTweens();
    } else if (!id.empty() && id[0] == '~') {
        auto &tweens = stage->getMessageLayerTweens();
        auto found = tweens.find(id.substr(1));
        if (found != tweens.end()) {
            // Completing may run callbacks that change the set: walk a copy.
            std::set<int> ids = found->second;
            for (int tweenId : ids)
                if (ITween *tween = findTween(tweenId))
                    tween->complete();
        }
    }
    if (!replay)
        saveData->removeLayerTag(id, "lytween", {}, true);
}

void CVeltane::tagTweenset(CScriptBlock &, bool) {
    if (!openTweenQueue)
        openTweenQueue = std::make_unique<CTweenQueue>();
}

void CVeltane::tagTweensetEnd(CScriptBlock &, bool) {
    if (!openTweenQueue)
        return;
    int tweenId = registerTween(openTweenQueue.release());
    for (const std::string &id : openTweenLayerIds) {
        TweenTarget target = resolveTarget(*this, id, true);
        if (target.layer)
            target.layer->addTween(tweenId);
        else if (target.messageLayer)
            stage->getMessageLayerTweens()[target.messageName].insert(tweenId);
    }
    openTweenLayerIds.clear();
    if (openTweenSetWait) {
        std::shared_ptr<int32_t> waitId = std::move(openTweenSetWait);
        openTweenSetWait.reset();
        waitForTween(tweenId, *waitId);
    }
}

void CVeltane::waitForTween(int tweenId, int32_t &completionId) {
    setStatus(STATUS_WAIT);
    // While a saved state is restored the state stays as it is, and so does the wait.
    if (caret.status != STATUS_WAIT)
        return;
    caret.waitTweenId = tweenId;
    completionId = tweenId;
}

} // namespace veltane
