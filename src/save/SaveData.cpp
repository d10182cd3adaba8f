// The layer tag records of the save data: which tags a restored game runs again per layer.
#include "save/SaveData.h"

namespace veltane {

namespace {

const std::string *attribute(const CScriptBlock &block, const std::string &name) {
    auto it = block.attributes.find(name);
    return it == block.attributes.end() ? nullptr : &it->second;
}

} // namespace

void CSaveData::recordLayerTag(const CScriptBlock &block, const std::vector<std::string> &keys, bool append) {
    const std::string *id = attribute(block, "id");
    if (!id)
        return;
    std::vector<CScriptBlock> &list = layerTags[*id];
    for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
        if (entry->name != block.name)
            continue;
        bool matches = true;
        for (const std::string &key : keys) {
            const std::string *mine = attribute(*entry, key);
            const std::string *theirs = attribute(block, key);
            if (!mine || !theirs || *mine != *theirs) {
                matches = false;
                break;
            }
        }
        if (!matches)
            continue;
        for (const auto &[name, value] : block.attributes)
            entry->attributes[name] = value;
        return;
    }
    if (append)
        list.push_back(block);
    else if (list.empty())
        layerTags.erase(*id);
}

void CSaveData::removeLayerTag(const std::string &name, const std::string &tagName, const AttributeMap &match,
                               bool all) {
    auto found = layerTags.find(name);
    if (found == layerTags.end())
        return;
    std::vector<CScriptBlock> &list = found->second;
    auto matches = [&](const CScriptBlock &entry) {
        if (entry.name != tagName)
            return false;
        for (const auto &[key, value] : match) {
            const std::string *text = attribute(entry, key);
            if (!text || *text != value)
                return false;
        }
        return true;
    };
    for (size_t i = list.size(); i-- > 0;) {
        if (!matches(list[i]))
            continue;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (!all)
            return;
    }
}

void CSaveData::appendLayerTag(const CScriptBlock &block) {
    const std::string *id = attribute(block, "id");
    if (id)
        layerTags[*id].push_back(block);
}

void CSaveData::resetLayerTags(const std::string &name, const CScriptBlock &block) {
    std::vector<CScriptBlock> &list = layerTags[name];
    list.clear();
    list.push_back(block);
}

void CSaveData::moveLayerTags(const std::vector<std::pair<std::string, std::string>> &moves) {
    std::vector<std::pair<std::string, std::vector<CScriptBlock>>> taken;
    for (const auto &[from, to] : moves) {
        auto it = layerTags.find(from);
        if (it == layerTags.end())
            continue;
        taken.emplace_back(to, std::move(it->second));
        layerTags.erase(it);
    }
    for (auto &[to, records] : taken) {
        for (CScriptBlock &block : records)
            block.attributes["id"] = to;
        layerTags[to] = std::move(records);
    }
}

} // namespace veltane
