// The tween registry. Main thread only (or the modal-loop thread while the main thread is parked).
#include "display/TweenRegistry.h"

#include <memory>
#include <unordered_map>

#include "trust/KeptObject.h"

namespace veltane {

namespace {

struct TweenEntry {
    std::unique_ptr<ITween> tween;
    trust::CKeptObject kept;
    // Made past the bound of marked work's objects: completed by the next sweep.
    bool refused = false;
};

using TweenTable = std::unordered_map<int, TweenEntry>;

struct Registry {
    TweenTable active;
    TweenTable pending;
    bool sweeping = false;
    int nextTweenId = 1;
};

Registry &registry() {
    static Registry instance;
    return instance;
}

} // namespace

int registerTween(ITween *tween) {
    Registry &r = registry();
    int id = r.nextTweenId++;
    TweenEntry &entry = (r.sweeping ? r.pending : r.active)[id];
    entry.tween.reset(tween);
    entry.refused = !trust::CMarkedObjects::charge(trust::ObjectKind::Tween, entry.kept);
    return id;
}

ITween *findTween(int id) {
    Registry &r = registry();
    auto found = r.active.find(id);
    if (found != r.active.end() && found->second.tween)
        return found->second.tween.get();
    found = r.pending.find(id);
    if (found != r.pending.end())
        return found->second.tween.get();
    return nullptr;
}

void completeTween(int id) {
    if (ITween *tween = findTween(id))
        tween->complete();
}

void updateTweens(uint32_t now) {
    Registry &r = registry();
    r.sweeping = true;
    for (auto entry = r.active.begin(); entry != r.active.end();) {
        ITween *tween = entry->second.tween.get();
        bool finished = !tween;
        if (tween && entry->second.refused) {
            tween->complete();
            finished = true;
        } else if (tween) {
            finished = tween->update(now);
        }
        if (finished)
            entry = r.active.erase(entry);
        else
            ++entry;
    }
    r.sweeping = false;
    for (auto &entry : r.pending)
        r.active[entry.first] = std::move(entry.second);
    r.pending.clear();
}

void deleteAllTweens() {
    Registry &r = registry();
    // Destroying a tween may run code that looks the registry up; empty the tables first.
    TweenTable active = std::move(r.active);
    TweenTable pending = std::move(r.pending);
    r.active.clear();
    r.pending.clear();
}

} // namespace veltane
