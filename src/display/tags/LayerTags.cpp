// The scenario tags that create, delete, rename and configure layers: lyc, lydel (animedel),
// lyrename, lyprop and lyshader, with the layer tag records that a restored game replays.
#include <algorithm>
#include <cstring>
#include <vector>

#include "display/ImageLoaders.h"
#include "display/LayerAttributes.h"
#include "display/LayerColor.h"
#include "display/MarkedDecode.h"
#include "display/SurfaceManager.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/StringFunctions.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/LinkableTextLayer.h"

namespace veltane {

namespace {

// Reported on each of lyc's failure paths: no usable file and an incomplete width/height/color
// fallback, a colour surface that could not be made, and a mask that failed to load or is not
// 8-bit alpha.
const char *const kFileNotUsable = "指定されたファイルは見つからないか、非対応形式です。";
// lyprop reports this only after the '~' message-layer lookup has also failed.
const char *const kLayerNotFound = "指定されたレイヤーが見つかりません。";

// Only presence is tested, so an attribute written with an empty value still counts as given.
bool hasAttribute(const CScriptBlock &block, const char *name) {
    return block.attributes.count(name) != 0;
}

// Splits with the current charset code. lyprop uses it for its shadertexture list, where each part
// names another attribute of the same block.
std::vector<std::string> splitAtCommas(const std::string &text) {
    std::vector<std::string> parts;
    splitString(text, parts, ",", getCharsetCode());
    return parts;
}

// Stops the tweens recorded for a message-layer name and forgets them.
void stopMessageLayerTweens(CStage &stage, const std::string &name) {
    // Each recorded id is looked up again in the registry, and ids whose tween no longer exists
    // are skipped. The entry is erased in every case, so a later call for the same name finds
    // nothing to stop.
    auto &tweens = stage.getMessageLayerTweens();
    auto found = tweens.find(name);
    if (found == tweens.end())
        return;
    for (int id : found->second)
        if (ITween *tween = findTween(id))
            tween->stop();
    tweens.erase(found);
}

} // namespace

// Returns null when either the renderer's surface or the loaders are missing. Unmarked names load
// directly. Marked names go through decodeMarkedPicture, which charges markedSpending.
std::shared_ptr<ISurface> CVeltane::decodePicture(const std::string &name, bool marked) {
    const std::shared_ptr<CImageLoaders> &loaders = stage->getImageLoaders();
    std::shared_ptr<ISurface> surface = stage->getRenderer()->createSurface();
    if (!surface || !loaders)
        return nullptr;
    if (!marked)
        return loaders->loadImage(surface, name) ? nullptr : surface;
    RefusedPicture refused;
    std::shared_ptr<ISurface> kept = decodeMarkedPicture(*loaders, surface, name, markedSpending, refused);
    // A refusal is reported here, but the result is still returned as decodeMarkedPicture produced
    // it, and callers test it for null.
    if (refused.refusal != PictureRefusal::None)
        reportPictureFromElsewhere(refused);
    return kept;
}

// Unmarked requests make the surface straight away. Marked ones are charged like a decoded picture
// of the same size before any pixels exist.
std::shared_ptr<ISurface> CVeltane::makeColourSurface(int width, int height, const std::string &colour,
                                                      bool marked, const std::string &what) {
    const std::shared_ptr<IGraphicsRenderer> &renderer = stage->getRenderer();
    if (!marked)
        return makePlainSurface(*renderer, width, height, colour);
    // Its pixels are made as a decoded picture's are, and count as one.
    CMarkedDecode made(markedSpending);
    // The admission check runs before allocation, so a refused size makes no surface. The report
    // carries the tag text passed as what, e.g. "[lyc id=bg]", together with the requested size.
    if (!made.admit(width, height, SURFACE_ARGB32)) {
        reportPictureFromElsewhere(RefusedPicture{what, made.refusal(), width, height});
        return nullptr;
    }
    std::shared_ptr<ISurface> surface = makePlainSurface(*renderer, width, height, colour);
    // keep is reached only for a surface that was actually made; a failed make returns null
    // without charging it.
    return surface ? made.keep(surface) : nullptr;
}

// Gives null when there is no root. It also gives null when the child at path is not a
// CVeltaneLayer, because of the dynamic cast.
std::shared_ptr<CVeltaneLayer> CVeltane::findLayer(const std::string &path) const {
    const std::shared_ptr<CVeltaneLayer> &root = stage->getRootLayer();
    if (!root)
        return nullptr;
    return std::dynamic_pointer_cast<CVeltaneLayer>(root->findChild(path));
}

// "!" falls back to the root only when no layer is actually named "!".
std::shared_ptr<CVeltaneLayer> CVeltane::findLayerOrRoot(const std::string &path) const {
    std::shared_ptr<CVeltaneLayer> layer = findLayer(path);
    if (!layer && path == "!")
        layer = stage->getRootLayer();
    return layer;
}

// The charge is the layer's bytes, plus the block's record cost when not replaying. A replay adds
// no record, because resetLayerTags runs only when replay is false.
bool CVeltane::mayMakeLayerFor(const CScriptBlock &block, bool replay) {
    return trust::CMarkedObjects::mayMake(
        trust::kLayerObjectBytes + (replay ? 0 : trust::objectCost(trust::ObjectKind::Record, &block)),
        trust::ObjectKind::Layer);
}

void CVeltane::tagLyc(CScriptBlock &block, bool replay) {
    if (!mayMakeLayerFor(block, replay))
        return;
    const std::string id = getAttribute(block, "id");
    const std::shared_ptr<IGraphicsRenderer> &renderer = stage->getRenderer();
    const std::shared_ptr<CSurfaceManager> &surfaces = stage->getSurfaceManager();
    // New layers give their images back to the lender the stage's layers use.
    const std::shared_ptr<ISurfaceLender> lender = stage->getRootLayer()->getSurfaceManager();

    // The placeholder is a bare renderer layer with no image, so tags that need pixels fail on it
    // until the skip run ends.
    if (debugSkipTarget != 0) {
        // A debug skip run only needs the name to exist: the state is rebuilt when it ends.
        tagLydel(block, replay);
        auto placeholder = std::make_shared<CVeltaneLayer>(renderer, lender, renderer->createLayer());
        stage->getRootLayer()->setChild(id, placeholder);
    } else {
        // A bound surface is a loan from the surface manager. Each failure path below releases
        // every loan it took.
        std::shared_ptr<ISurface> image = surfaces->bindSurface(getAttribute(block, "file"), block.marked);
        if (!image) {
            // The fallback needs all three attributes. A missing file with only width and height
            // given is an error.
            if (!hasAttribute(block, "width") || !hasAttribute(block, "height") ||
                !hasAttribute(block, "color")) {
                reportError(1, block, "%s", kFileNotUsable);
                return;
            }
            image = makeColourSurface(atoi32(getAttribute(block, "width").c_str()),
                                      atoi32(getAttribute(block, "height").c_str()), getAttribute(block, "color"),
                                      block.marked, "[lyc id=" + id + "]");
            if (!image) {
                // A size beyond the surface caps (or below 1) cannot be made.
                reportError(1, block, "%s", kFileNotUsable);
                return;
            }
        }
        std::shared_ptr<ISurface> mask;
        if (hasAttribute(block, "mask")) {
            mask = surfaces->bindSurface(getAttribute(block, "mask"), block.marked);
            // A mask that loads in any format other than 8-bit alpha is still bound, so it is
            // released along with the image.
            if (!mask || mask->getFormat() != SURFACE_ALPHA8) {
                reportError(1, block, "%s", kFileNotUsable);
                if (mask)
                    surfaces->releaseSurface(mask.get());
                surfaces->releaseSurface(image.get());
                return;
            }
        }
        std::shared_ptr<ILayer> page = renderer->createLayer();
        page->setSurface(image);
        if (mask) {
            page->setMaskSurface(mask);
            // A mask of another size is not kept; its loan ends here.
            if (page->getMaskSurface() != mask)
                surfaces->releaseSurface(mask.get());
        }
        // The anchor is the image centre: an 800×600 image anchors at (400, 300).
        page->setAnchorX(0.5f * page->getWidth());
        page->setAnchorY(0.5f * page->getHeight());
        // The old layer is removed only after the image and mask are ready. Because of that, a
        // failed load above leaves the existing layer of that name in place.
        tagLydel(block, replay);
        stage->getRootLayer()->setChild(id, std::make_shared<CVeltaneLayer>(renderer, lender, page));
    }
    if (!replay)
        saveData->resetLayerTags(id, block);
}

// removeLayer fills names with every layer it took away. During a replay those layers' records are
// being rebuilt, so they are not dropped.
void CVeltane::tagLydel(CScriptBlock &block, bool replay) {
    std::vector<std::string> names;
    stage->removeLayer(getAttribute(block, "id"), &names);
    if (replay)
        return;
    for (const std::string &name : names)
        saveData->dropLayerTags(name);
}

void CVeltane::tagLyrename(CScriptBlock &block, bool replay) {
    const std::string id = getAttribute(block, "id");
    const std::string to = getAttribute(block, "to");
    std::shared_ptr<CVeltaneLayer> layer = findLayer(id);
    if (!layer) {
        reportError(1, block, "%s", kLayerNotFound);
        return;
    }
    // Onto itself or into its own subtree the layer would remove itself: nothing changes.
    if (to == id || (to.size() > id.size() && to.compare(0, id.size(), id) == 0 && to[id.size()] == '.'))
        return;
    // Every record that moves takes the new name: marked work asks first for what that adds.
    if (to.size() > id.size()) {
        // Map keys sharing the prefix id are contiguous, so the scan starts at lower_bound(id) and
        // stops at the first key without it. Only id itself, or id followed by '.', counts: "a.bx"
        // is skipped for id "a.b". Example: "a" with 2 records and "a.x" with 1 renamed to "abc"
        // asks for 3 × 2 = 6.
        uint64_t moving = 0;
        for (auto entry = saveData->layerTags.lower_bound(id);
             entry != saveData->layerTags.end() && entry->first.compare(0, id.size(), id) == 0; ++entry)
            if (entry->first.size() == id.size() || entry->first[id.size()] == '.')
                moving += entry->second.size();
        if (!trust::CMarkedObjects::mayMake(moving * (to.size() - id.size()), trust::ObjectKind::Record))
            return;
    }

    const std::shared_ptr<CVeltaneLayer> &root = stage->getRootLayer();
    // What the layer at `to` holds goes away with it, except the renamed layer itself when
    // `to` lies above it.
    VeltaneLayerMap replaced;
    // replaced is gathered while the tree still shows what sits at to, before anything moves.
    root->collectLayers(to, replaced);
    std::vector<std::string> names;
    // The same layer object is detached and reattached. names lists it and the layers that came
    // off with it, under their old names.
    stage->removeLayer(id, &names);
    root->setChild(to, layer);
    // A replay only rebuilds the tree; records and message tables are left as they are.
    if (replay)
        return;

    auto &messageLayers = stage->getMessageLayers();
    auto &messageTweens = stage->getMessageLayerTweens();
    for (const auto &entry : replaced) {
        // This case arises when to lies above id. For id "a.b" and to "a", replaced holds "a.b",
        // which is in names and moves instead of being dropped.
        if (std::find(names.begin(), names.end(), entry.first) != names.end())
            continue;
        saveData->dropLayerTags(entry.first);
        auto message = messageLayers.find(entry.first);
        // Only attached message layers are dropped with the replaced layer; unattached entries of
        // that name stay.
        if (message != messageLayers.end() && message->second.attached) {
            stopMessageLayerTweens(*stage, entry.first);
            messageLayers.erase(message);
            // Nothing of it may come back: a restore would write its page into a window of
            // that name made anew.
            forgetMessageLayer(entry.first);
        }
    }

    // All moves are worked out and taken out first, then inserted, so that a move never lands
    // on an entry that is still waiting to move.
    struct MessageMove {
        std::string from;
        std::string to;
        CStage::MessageLayerEntry entry;
        bool hasTweens = false;
        std::set<int> tweens;
    };
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<MessageMove> messageMoves;
    for (const std::string &name : names) {
        const bool recorded = saveData->layerTags.count(name) != 0;
        auto message = messageLayers.find(name);
        // A message window shown as a layer is what moved, whether or not a layer tag ever
        // touched it: its page and its state go with it.
        const bool window =
            message != messageLayers.end() && message->second.layer && (recorded || message->second.attached);
        if (!recorded && !window)
            continue;
        // The old name's suffix below id is kept: with id "a" and to "b", the name "a.x" becomes
        // "b.x".
        const std::string newName = to + name.substr(id.size());
        moves.emplace_back(name, newName);
        if (!window)
            continue;
        MessageMove move{name, newName, message->second, false, {}};
        messageLayers.erase(message);
        auto tweens = messageTweens.find(name);
        if (tweens != messageTweens.end()) {
            move.hasTweens = true;
            // The window's tweens move with it, so stopMessageLayerTweens later finds them under
            // the new name.
            move.tweens = std::move(tweens->second);
            messageTweens.erase(tweens);
        }
        messageMoves.push_back(std::move(move));
    }
    // Records move in one call, after every name has been worked out.
    saveData->moveLayerTags(moves);
    std::vector<std::pair<std::string, std::string>> renamedWindows;
    for (MessageMove &move : messageMoves) {
        renamedWindows.emplace_back(move.from, move.to);
        // Assignment replaces any entry already held under the new name.
        messageLayers[move.to] = move.entry;
        if (move.hasTweens)
            messageTweens[move.to] = std::move(move.tweens);
    }
    // The window records and the window names are renamed with the same from/to pairs, the records
    // first.
    saveData->moveMessageWindowTags(renamedWindows);
    renameMessageLayers(renamedWindows);
}

void CVeltane::tagLyprop(CScriptBlock &block, bool replay) {
    const std::string id = getAttribute(block, "id");
    // A null target leads on to the '~' message-layer path below.
    std::shared_ptr<CVeltaneLayer> target = findLayerOrRoot(id);
    if (target) {
        target->applyAttributes(block);
        // Each comma-separated name is both the texture name and the key of an attribute holding a
        // layer path. Example: shadertexture="tex0" with tex0="fg.a" binds fg.a's surface as tex0.
        // Names without such an attribute, and layers without a surface, are skipped. The list is
        // set even when it ends up empty.
        if (const std::string *names = findAttribute(block, "shadertexture")) {
            ShaderTextures textures;
            for (const std::string &name : splitAtCommas(*names)) {
                const std::string *path = findAttribute(block, name);
                if (!path)
                    continue;
                std::shared_ptr<CLayerSet> source = stage->getRootLayer()->findChild(*path);
                if (source && source->getSurface())
                    textures.emplace_back(name, source->getSurface());
            }
            target->setShaderTextures(textures);
        }
        if (const std::string *value = findAttribute(block, "clickablethreshold"))
            target->setClickableThreshold(atoi32(value->c_str()));
        if (const std::string *value = findAttribute(block, "draggable"))
            target->setDraggable(attributeSwitch(*value));
        if (const std::string *value = findAttribute(block, "dragarea")) {
            std::vector<std::string> parts;
            // Backslash escapes let a part contain a comma. Any part count other than four leaves
            // the drag area as it was.
            splitStringEx(*value, parts, ",", "\\", getCharsetCode());
            if (parts.size() == 4) {
                float left = static_cast<float>(attributeNumber(parts[0]));
                float top = static_cast<float>(attributeNumber(parts[1]));
                float right = static_cast<float>(attributeNumber(parts[2]));
                float bottom = static_cast<float>(attributeNumber(parts[3]));
                // Right and bottom are inclusive: left 10 and right 109 give a width of 100.
                target->setDragArea(TRect<float>(left, top, right - left + 1, bottom - top + 1));
            }
        }
        if (const std::string *value = findAttribute(block, "intermediate_render")) {
            target->setIntermediateRender(attributeSwitch(*value));
            // "1" selects ARGB32 and "2" selects RGB32. Any other value sets only the switch and
            // leaves the format as it was.
            if (*value == "1")
                target->setIntermediateFormat(SURFACE_ARGB32);
            else if (*value == "2")
                target->setIntermediateFormat(SURFACE_RGB32);
        }
        if (const std::string *value = findAttribute(block, "intermediate_render_mask")) {
            const std::shared_ptr<CSurfaceManager> &surfaces = stage->getSurfaceManager();
            std::shared_ptr<ISurface> previous = target->getMaskSurface();
            std::shared_ptr<ISurface> mask = surfaces->bindSurface(*value, block.marked);
            target->setMaskSurface(mask);
            // The replaced mask's loan ends; so does that of a mask the layer did not keep.
            if (previous)
                surfaces->releaseSurface(previous.get());
            if (mask && target->getMaskSurface() != mask)
                surfaces->releaseSurface(mask.get());
        }
        if (const std::string *value = findAttribute(block, "alpha"))
            target->setBaseAlpha(static_cast<float>(attributeNumber(*value) / 255.0));
        if (!replay)
            saveData->mergeLayerTag(block);
        return;
    }
    // "~name" looks up the message layer "name". There, only the generic layer attributes apply,
    // not the extras handled above.
    if (!id.empty() && id[0] == '~') {
        auto &messageLayers = stage->getMessageLayers();
        auto found = messageLayers.find(id.substr(1));
        if (found != messageLayers.end() && found->second.layer) {
            applyLayerAttributes(block.attributes, *found->second.layer);
            if (!replay)
                saveData->mergeLayerTag(block);
            return;
        }
    }
    reportError(1, block, "%s", kLayerNotFound);
}

void CVeltane::tagLyshader(CScriptBlock &block, bool) {
    CVeltanePackFile file;
    // A nonzero result from open means failure.
    if (file.open(getAttribute(block, "file"))) {
        reportError(1, block, "%s", "指定されたファイルが見つかりません。");
        return;
    }
    std::string text;
    int64_t size = file.getSize();
    if (size > 0) {
        // The text is trimmed to the bytes actually read, so a short read compiles only what
        // arrived. An empty file compiles empty text.
        text.resize(static_cast<size_t>(size));
        uint32_t read = file.read(&text[0], static_cast<uint32_t>(size));
        text.resize(read);
    }
    file.close();
    // An empty error string means the effect compiled. Nothing is recorded, so the replay flag is
    // not used.
    std::string error = stage->getRenderer()->compileEffect(getAttribute(block, "id"), text);
    if (!error.empty())
        reportError(1, block, "シェーダーのコンパイルに失敗しました。\n%s", error.c_str());
}

} // namespace veltane
