// The tween registry. Main thread only (or the modal-loop thread while the main thread is parked).
#include "display/TweenRegistry.h"

#include <memory>
#include <unordered_map>

namespace veltane {

namespace {

using TweenTable = std::unordered_map<int, std::unique_ptr<ITween>>;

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
    (r.sweeping ? r.pending : r.active)[id].reset(tween);
    return id;
}

ITween *findTween(int id) {
    Registry &r = registry();
    auto found = r.active.find(id);
    if (found != r.active.end() && found->second)
        return found->second.get();
    found = r.pending.find(id);
    if (found != r.pending.end())
        return found->second.get();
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
        if (!entry->second || entry->second->update(now))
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
