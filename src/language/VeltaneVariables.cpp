// The interpreter's variable store.
#include "language/VeltaneVariables.h"

#include <algorithm>
#include <vector>

#include "trust/GlobalValues.h"

namespace veltane {

namespace {
// Compares only the first two characters, so a name shorter than two characters never matches.
bool hasPrefix(const std::string &name, const char (&prefix)[3]) {
    return name.compare(0, 2, prefix) == 0;
}
} // namespace

CVeltaneVariables::CVeltaneVariables() = default;

CVeltaneVariables::~CVeltaneVariables() {
    // The scopes give back what they were charged while the store's account is still here.
    scopes_.clear();
    // Each scope's destructor gives its charges back through owner_->account_, which is why
    // scopes_ is cleared first. This call then returns what this table itself still holds.
    giveBackAll();
}

// The charges are returned to the old account before the switch, so the new account is never asked
// to let go of bytes it did not keep.
void CVeltaneVariables::countMarkedWritesIn(std::shared_ptr<trust::CMarkedSpending> account) {
    giveBackAll();
    account_ = std::move(account);
}

// For example, name "x" holding "abc" takes 128+1+3 = 132 bytes, and holding an integer it takes
// 128+1 = 129.
uint64_t CVeltaneVariables::keptBytesOf(const std::string &name, const CVariant &value) {
    return kVariableEntryBytes + name.size() + (value.isString() ? value.getString().size() : 0);
}

bool CVeltaneVariables::chargeWrite(const std::string &name, uint64_t oldBytes, uint64_t newBytes,
                                    bool counted) {
    // A shrink is returned whether or not the write is counted. giveBack limits the return to what
    // marked writes charged for this name. For example, going from 135 to 132 bytes returns 3.
    if (newBytes <= oldBytes) {
        giveBack(name, oldBytes - newBytes);
        return true;
    }
    // Uncounted growth, as from the game's own writes or engine writes, is allowed and charges
    // nothing.
    if (!counted)
        return true;
    // counted is only true when countsWrites() held, so the account is non-null here. For example,
    // growing from 132 to 135 bytes keeps 3 more.
    if (owner_->account_->keep(trust::KeptKind::Variables, newBytes - oldBytes)) {
        chargedByName_[name] += newBytes - oldBytes;
        charged_ += newBytes - oldBytes;
        return true;
    }
    // A counted write implies writesMarked(), so writers_ is not empty. The flag limits reports to
    // one per open writer.
    Writer &writer = owner_->writers_.back();
    if (!writer.overBoundReported) {
        writer.overBoundReported = true;
        if (owner_->onWriteOverBound)
            owner_->onWriteOverBound(name);
    }
    return false;
}

void CVeltaneVariables::giveBack(const std::string &name, uint64_t bytes) {
    const auto found = chargedByName_.find(name);
    if (found == chargedByName_.end())
        return;
    // The clamp means a variable nobody charged gives back nothing, and an entry that reaches 0 is
    // dropped so the map only holds live charges.
    bytes = std::min(bytes, found->second);
    found->second -= bytes;
    if (found->second == 0)
        chargedByName_.erase(found);
    charged_ -= bytes;
    if (bytes != 0 && owner_->account_)
        owner_->account_->letGo(trust::KeptKind::Variables, bytes);
}

void CVeltaneVariables::giveBackAll() {
    chargedByName_.clear();
    // Clears every per-name charge and returns the whole total at once.
    if (charged_ != 0 && owner_->account_)
        owner_->account_->letGo(trust::KeptKind::Variables, charged_);
    charged_ = 0;
}

CVariant *CVeltaneVariables::find(const std::string &name) {
    // Calls the base find on the top scope only, so deeper scopes are never searched. A miss falls
    // back to the global table.
    if (!scopes_.empty())
        if (CVariant *local = scopes_.back()->CVariables::find(name))
            return local;
    return CVariables::find(name);
}

int32_t CVeltaneVariables::getInt(const std::string &name) {
    CVariant *value = find(name);
    return value ? value->getInt() : 0;
}

std::string CVeltaneVariables::getString(const std::string &name) {
    CVariant *value = find(name);
    return value ? value->getString() : std::string();
}

void CVeltaneVariables::assignInt(const std::string &name, int32_t value, bool counted) {
    CVariant *existing = CVariables::find(name);
    // Only the global table is compared. An equal value returns early, so the kind, the charge and
    // globalDirty all stay as they were.
    if (existing && existing->equalsInt(value))
        return;
    // Charging comes before any change, so a write the account refuses leaves both the variable
    // and globalDirty untouched.
    if (!chargeWrite(name, existing ? keptBytesOf(name, *existing) : 0, keptBytesOf(name, CVariant(value)),
                     counted))
        return;
    if (hasPrefix(name, "g."))
        globalDirty = true;
    if (existing)
        existing->setInt(value);
    else
        variables_[name].setInt(value);
}

void CVeltaneVariables::assignString(const std::string &name, const std::string &value, bool counted) {
    CVariant *existing = CVariables::find(name);
    if (existing && existing->getString() == value)
        return;
    // Same sum as keptBytesOf, taken from the new text directly without building a CVariant.
    if (!chargeWrite(name, existing ? keptBytesOf(name, *existing) : 0,
                     kVariableEntryBytes + name.size() + value.size(), counted))
        return;
    if (hasPrefix(name, "g."))
        globalDirty = true;
    if (existing)
        existing->setString(value);
    else
        variables_[name].setString(value);
}

bool CVeltaneVariables::refusesWrite(const std::string &name, bool erasing) {
    // Unmarked writes are never judged. Only marked writes to names the trust rule rejects are
    // refused and reported.
    if (!writesMarked() || trust::mayMarkedWriteVariable(name, erasing))
        return false;
    if (onRefusedWrite)
        onRefusedWrite(name, erasing);
    return true;
}

bool CVeltaneVariables::setInt(const std::string &name, int32_t value) {
    // countsWrites() is evaluated per write, so it follows the innermost writer and whether an
    // account is set.
    if (!refusesWrite(name, false))
        assignInt(name, value, countsWrites());
    return false;
}

bool CVeltaneVariables::setString(const std::string &name, const std::string &value) {
    if (!refusesWrite(name, false))
        assignString(name, value, countsWrites());
    return false;
}

bool CVeltaneVariables::setEngineInt(const std::string &name, int32_t value) {
    // counted is false, so an engine write never charges. A shrink still returns up to what marked
    // writes charged.
    assignInt(name, value, false);
    return false;
}

bool CVeltaneVariables::setEngineString(const std::string &name, const std::string &value) {
    assignString(name, value, false);
    return false;
}

CVeltaneVariables::CWriter::CWriter(CVeltaneVariables &store, bool marked) : store(store) {
    // Each writer starts with overBoundReported false, so it can report one refused growth. The
    // destructor pops it again, so writers must be destroyed in reverse order of creation.
    store.writers_.push_back(Writer{marked, false});
}

CVeltaneVariables::CWriter::~CWriter() {
    store.writers_.pop_back();
}

void CVeltaneVariables::erase(const std::string &name) {
    if (refusesWrite(name, true))
        return;
    // As CVariables::erase, giving back what marked writes charged for each variable that goes.
    const auto gone = [this](const std::string &key, const CVariant &value) {
        // Every variable that goes returns its full kept size, limited by giveBack to what was
        // charged for it.
        giveBack(key, keptBytesOf(key, value));
    };
    if (name.empty())
        eraseUnless([](const std::string &key) { return hasPrefix(key, "s."); }, gone);
    else
        eraseNamed(name, gone);
}

void CVeltaneVariables::clearGameVariables() {
    // The predicate keeps "g." and "s." names. Every other variable is erased with its charge
    // returned.
    eraseUnless(
        [](const std::string &key) { return hasPrefix(key, "g.") || hasPrefix(key, "s."); },
        [this](const std::string &key, const CVariant &value) { giveBack(key, keptBytesOf(key, value)); });
}

CVeltaneVariables *CVeltaneVariables::pushLocalScope() {
    scopes_.push_back(std::make_unique<CVeltaneVariables>());
    // A scope writes through its owner_, which is the store, so its charges use the store's
    // account and writer stack while its own account_ stays null.
    scopes_.back()->owner_ = owner_;
    return scopes_.back().get();
}

void CVeltaneVariables::popLocalScope() {
    // Popping an empty stack does nothing. The destroyed scope gives back its own charges.
    if (!scopes_.empty())
        scopes_.pop_back();
}

void CVeltaneVariables::listAsText(std::map<std::string, std::string> &out) const {
    for (const auto &[name, value] : variables_)
        out[name] = value.getString();
}

void CVeltaneVariables::writePrefixed(CSerializer &serializer, uint32_t key,
                                      const std::string &prefix) const {
    std::map<std::string, std::string> saved;
    // Integers are written as their text, so they come back as strings through readPrefixed.
    for (const auto &[name, value] : variables_)
        if (name.compare(0, prefix.size(), prefix) == 0)
            saved.emplace(name, value.getString());
    serializer.writeStringMap(saved, key);
}

void CVeltaneVariables::readPrefixed(CSerializer &serializer, uint32_t key, const std::string &prefix,
                                     std::vector<std::string> *dropped) {
    std::map<std::string, std::string> saved;
    serializer.readStringMap(saved, key);
    // The setString calls below may raise globalDirty for "g." names. Restoring it afterwards
    // means a load does not count as a change.
    const bool dirty = globalDirty;
    for (const auto &[name, value] : saved) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            setString(name, value);
        else if (dropped)
            dropped->push_back(name);
    }
    globalDirty = dirty;
}

void CVeltaneVariables::serialize(CSerializer &serializer) {
    uint32_t quoteCount = 0;
    for (int c = 0; c < 256; ++c)
        quoteCount += quoteChars_[c] ? 1 : 0;
    serializer.writeUInt32(quoteCount, 1);
    // The byte list is the count from field 1 followed by one raw byte per enabled character, in
    // ascending order.
    for (int c = 0; c < 256; ++c) {
        if (quoteChars_[c]) {
            const uint8_t byte = static_cast<uint8_t>(c);
            serializer.getStream()->write(&byte, 1);
        }
    }
    std::map<std::string, std::string> saved;
    for (const auto &[name, value] : variables_)
        if (!hasPrefix(name, "g.") && !hasPrefix(name, "s.") && !hasPrefix(name, "t."))
            saved.emplace(name, value.getString());
    serializer.writeStringMap(saved, 2);
    serializer.writeUInt32(static_cast<uint32_t>(scopes_.size()), 3);
    for (const auto &scope : scopes_)
        serializer.writeObject(*scope, 0);
}

void CVeltaneVariables::deserialize(CSerializer &serializer) {
    const bool tagged = !serializer.isUntagged();
    readFromStream_ = !tagged || !serializer.seekField(1, false);
    if (readFromStream_) {
        std::vector<uint8_t> quotes;
        serializer.readByteList(quotes, 0);
        for (bool &on : quoteChars_)
            on = false;
        for (uint8_t c : quotes)
            quoteChars_[c] = true;
    }
    // Clearing first returns the charges of the game variables that are being replaced.
    clearGameVariables();
    std::map<std::string, std::string> saved;
    serializer.readStringMap(saved, 2);
    // "g." and "s." variables live in their own files and "t." ones are never saved: a slot
    // that holds such names was not written by the engine, and may not change them.
    for (const auto &[name, value] : saved)
        if (!hasPrefix(name, "g.") && !hasPrefix(name, "s.") && !hasPrefix(name, "t."))
            setString(name, value);
    scopes_.clear();
    if (tagged && serializer.seekField(3, false))
        return;
    uint32_t count = 0;
    serializer.readUInt32(count, 0);
    // At the depth bound the count has been read but no scope is, which stops nested saves from
    // recursing without limit.
    if (scopeDepth_ >= MAX_SCOPE_DEPTH)
        return;
    // Saves can come from outside: a scope takes at least its three counts of the data, and
    // once one cannot be entered (its key table is missing) neither can those after it.
    const auto &stream = serializer.getStream();
    // Assumes at least 12 bytes per scope. For example, 120 bytes of flat data allow at most 10
    // scopes, whatever count the save claims.
    count =
        serializer.takeElements(std::min<uint32_t>(count, static_cast<uint32_t>(stream->getFlatSize()) / 12));
    for (uint32_t i = 0; i < count; ++i) {
        if (!tagged && stream->remaining() < 12)
            break;
        auto scope = std::make_unique<CVeltaneVariables>();
        scope->owner_ = owner_;
        // The child reads its own nested scopes one level deeper, so the MAX_SCOPE_DEPTH check
        // above applies to it.
        scope->scopeDepth_ = scopeDepth_ + 1;
        serializer.readObject(*scope, 0);
        if (!scope->readFromStream_)
            break; // a nested object that could not be entered adds no scope
        // The depth only matters while reading, so a kept scope returns to 0.
        scope->scopeDepth_ = 0;
        scopes_.push_back(std::move(scope));
    }
}

} // namespace veltane
