// The save data's files and records: writing and reading containers below the save folder,
// and the layer tag records that a restored game replays.
#include "save/SaveData.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/Charset.h"
#include "platform/PlatformServices.h"
#include "resource/DynamicVariables.h"
#include "resource/File.h"
#include "resource/SaveFolder.h"
#include "resource/VeltanePackFile.h"
#include "text/TextLayer.h"

namespace veltane {

namespace {

// Hands back the pointer only when the any holds a non-const CTweenInfo pointer, because read
// writes through it; any other content, a const pointer included, gives null and read then returns
// false.
CTextLayer::CTweenInfo *tweenInfoOf(std::any &value) {
    if (auto *info = std::any_cast<CTextLayer::CTweenInfo *>(&value))
        return *info;
    return nullptr;
}

// Takes a const or a non-const pointer, since write only reads the fields.
const CTextLayer::CTweenInfo *tweenInfoOf(const std::any &value) {
    if (auto *info = std::any_cast<CTextLayer::CTweenInfo *>(&value))
        return *info;
    if (auto *info = std::any_cast<const CTextLayer::CTweenInfo *>(&value))
        return *info;
    return nullptr;
}

// Copies the float's four bytes into an integer with memcpy, so the difference is stored bit for
// bit under an unsigned key; floatOfBits below turns the same bits back into the float.
uint32_t floatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOfBits(uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A difference stored by the older integer format: alpha in 0..255, scales in 16.16 fixed
// point (percent), everything else as a whole number.
float convertOldDifference(int32_t param, int32_t v) {
    // Alpha 255 becomes 1.0 and 128 becomes about 0.502.
    if (param == CTextLayer::CTweenInfo::PARAM_ALPHA)
        return static_cast<float>(v / 255.0);
    if (param == CTextLayer::CTweenInfo::PARAM_SCALE_X || param == CTextLayer::CTweenInfo::PARAM_SCALE_Y) {
        // The fraction is taken below the floored whole part, so negative values keep their
        // value (a truncating remainder would count the fraction twice).
        const int64_t whole = static_cast<int64_t>(v >> 16) * 100;
        // Example: v = 0x18000 gives whole 100 and fraction (0x8000 * 100) >> 16 = 50, so 1.5; v =
        // -0x18000 shifts to -2, so whole is -200, and the low half 0x8000 again adds 50, giving
        // -1.5.
        const int64_t fraction = (static_cast<int64_t>(v & 0xFFFF) * 100) >> 16;
        return static_cast<float>((whole + fraction) / 100.0);
    }
    return static_cast<float>(v);
}

} // namespace

// Members are built in declaration order, so noSave and trustLog exist before saveTrust is given
// them.
CSaveData::CSaveData(CVeltane *owner, std::shared_ptr<trust::CMarkedSpending> markedSpending)
    : noSave(CDynamicVariables::instance().getBool("ini.NoSave")), owner(owner),
      markedSpending(std::move(markedSpending)), trustLog(owner), saveTrust(&trustLog, noSave) {
    // One for the process: every interpreter's saves share it.
    static std::once_flag registered;
    std::call_once(registered, [] { registerSerializerExtension(std::make_shared<CTweenInfoSerializer>()); });
}

// A value without a tween pointer writes nothing and returns false. The mark 1 under key 10 comes
// first and tells read that key 3 holds raw float bits.
bool CSaveData::CTweenInfoSerializer::write(CSerializer &serializer, const std::any &value) {
    const CTextLayer::CTweenInfo *info = tweenInfoOf(value);
    if (!info)
        return false;
    serializer.writeUInt32(1, 10);
    serializer.writeInt32(info->param, 5);
    serializer.writeBool(info->entire, 8);
    serializer.writeInt32(info->ease, 4);
    serializer.writeUInt32(floatBits(info->diff), 3);
    serializer.writeInt32(info->time, 7);
    serializer.writeInt32(info->delay, 6);
    serializer.writeBool(info->randomDelay, 9);
    serializer.writeInt32(info->yoyo, 2);
    serializer.writeBool(info->out, 1);
    return true;
}

// mark starts at 0, so a stream whose key 10 reads as 0 takes the older integer difference and
// converts it with the parameter read just before.
bool CSaveData::CTweenInfoSerializer::read(CSerializer &serializer, std::any &value) {
    CTextLayer::CTweenInfo *info = tweenInfoOf(value);
    if (!info)
        return false;
    uint32_t mark = 0;
    serializer.readUInt32(mark, 10);
    serializer.readInt32(info->param, 5);
    serializer.readBool(info->entire, 8);
    serializer.readInt32(info->ease, 4);
    if (mark == 0) {
        int32_t old = 0;
        serializer.readInt32(old, 3);
        info->diff = convertOldDifference(info->param, old);
    } else {
        // Seeded with the current difference's bits, so the read starts from the value already in
        // info.
        uint32_t bits = floatBits(info->diff);
        serializer.readUInt32(bits, 3);
        info->diff = floatOfBits(bits);
    }
    serializer.readInt32(info->time, 7);
    serializer.readInt32(info->delay, 6);
    serializer.readBool(info->randomDelay, 9);
    serializer.readInt32(info->yoyo, 2);
    serializer.readBool(info->out, 1);
    return true;
}

namespace {

// The pointer points into the block's map and holds only while that map is not changed.
const std::string *attribute(const CScriptBlock &block, const std::string &name) {
    auto it = block.attributes.find(name);
    return it == block.attributes.end() ? nullptr : &it->second;
}

// Reads a whole open file of at most SAVE_MAX_FILE_BYTES; true when it is larger or short.
bool readWhole(CFile &file, std::vector<uint8_t> &bytes) {
    // A negative size or one past SAVE_MAX_FILE_BYTES is refused; that limit is below 4 GiB, so
    // the uint32_t cast cannot cut the size. A size of 0 skips the read and succeeds with empty
    // bytes.
    const int64_t size = file.getSize();
    if (size < 0 || static_cast<uint64_t>(size) > SAVE_MAX_FILE_BYTES)
        return true;
    bytes.resize(static_cast<size_t>(size));
    const size_t read = size == 0 ? 0 : file.read(bytes.data(), static_cast<uint32_t>(size));
    return read != bytes.size();
}

} // namespace

CSaveData::~CSaveData() = default;

bool CSaveData::readFile(const std::string &name, std::vector<uint8_t> &bytes, bool *fromGameArchive) const {
    bytes.clear();
    if (fromGameArchive)
        *fromGameArchive = false;
    std::string path;
    // An empty name, or one that resolveBelowSaveFolder refuses, fails before any file is opened.
    if (name.empty() || resolveBelowSaveFolder(name, path))
        return true;
    const int code = getCharsetCode();
    {
        CFile loose;
        loose.setCharset(code);
        // open returns false on success, so a loose file below the save folder wins and the
        // archive is never tried.
        if (!loose.open(path))
            return readWhole(loose, bytes);
    }
    // Saves shipped with the game: an archive entry of the name. Loose files of the game
    // folder are not save files.
    CVeltanePackFile entry;
    entry.setCharset(code);
    if (entry.open(name))
        return true;
    std::string plain = name;
    std::replace(plain.begin(), plain.end(), '/', '\\');
    // An entry whose path equals the name with '/' turned into '\\' is refused like a failed open.
    if (entry.getPath() == plain)
        return true;
    if (fromGameArchive)
        *fromGameArchive = true;
    return readWhole(entry, bytes);
}

bool CSaveData::keepRecord(CScriptBlock &record) {
    return trust::keepBlock(markedSpending, trust::ObjectKind::Record, record);
}

// layerTags[*id] creates the list when it is missing; the erase at the end drops it again when no
// record matched and nothing was appended or kept.
void CSaveData::recordLayerTag(const CScriptBlock &block, const std::vector<std::string> &keys, bool append) {
    const std::string *id = attribute(block, "id");
    if (!id)
        return;
    std::vector<CScriptBlock> &list = layerTags[*id];
    // Newest first: only the latest record of the tag name whose key attributes match takes the
    // block's attributes. With empty keys that is simply the newest record of the tag name.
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
        // What a marked block gives the record is kept with it; what would pass the bound is
        // not given. What the game's own blocks give costs nothing.
        const AttributeMap before = block.marked ? entry->attributes : AttributeMap();
        const bool wasMarked = entry->marked;
        for (const auto &[name, value] : block.attributes)
            entry->attributes[name] = value;
        // What a marked block gave the record may not pass for the game's own.
        entry->marked = entry->marked || block.marked;
        if (block.marked && !keepRecord(*entry)) {
            entry->attributes = before;
            entry->marked = wasMarked;
        }
        return;
    }
    // When no record matched and append is false, nothing is recorded.
    if (append) {
        list.push_back(block);
        if (!keepRecord(list.back()))
            list.pop_back();
    }
    if (list.empty())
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
    // Counts down from the end, so without all only the newest match goes, and erasing index i
    // leaves the lower indices still to visit in place. For size 3 it visits 2, 1, 0; an empty
    // list visits none.
    for (size_t i = list.size(); i-- > 0;) {
        if (!matches(list[i]))
            continue;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (!all)
            return;
    }
}

// Always appends, with no search for a matching record, and drops the list again when the account
// refuses and it is left empty.
void CSaveData::appendLayerTag(const CScriptBlock &block) {
    const std::string *id = attribute(block, "id");
    if (!id)
        return;
    std::vector<CScriptBlock> &list = layerTags[*id];
    list.push_back(block);
    if (!keepRecord(list.back()))
        list.pop_back();
    if (list.empty())
        layerTags.erase(*id);
}

// The old records are cleared first, so a refused block leaves the layer with no records at all.
void CSaveData::resetLayerTags(const std::string &name, const CScriptBlock &block) {
    std::vector<CScriptBlock> &list = layerTags[name];
    list.clear();
    list.push_back(block);
    if (!keepRecord(list.back()))
        layerTags.erase(name);
}

// On refusal the copy is taken off again, but an empty list stays in the map.
void CSaveData::addMessageRecord(const std::string &name, const CScriptBlock &block) {
    std::vector<CScriptBlock> &list = messageRecords[name];
    list.push_back(block);
    if (!keepRecord(list.back()))
        list.pop_back();
}

// A refused rule is erased, leaving the layer without a pending rule of that map.
void CSaveData::setPendingRule(std::map<std::string, CScriptBlock> &rules, const std::string &name,
                               const CScriptBlock &block) {
    CScriptBlock &rule = rules[name];
    rule = block;
    if (!keepRecord(rule))
        rules.erase(name);
}

// A refused block clears both musicRecorded and the record, so no music is replayed for it.
void CSaveData::recordMusic(const CScriptBlock &block) {
    musicRecord = block;
    if (!keepRecord(musicRecord)) {
        musicRecorded = false;
        musicRecord = CScriptBlock();
    }
}

// A non-looping tag still leaves an entry; on refusal the channel's entry is erased.
void CSaveData::recordSoundEffect(const std::string &channel, const CScriptBlock &block, bool loops) {
    CScriptBlock &record = soundEffectRecords[channel];
    if (loops) {
        record = block;
    } else {
        // An empty record: the channel plays nothing to rebuild. The tag's own mark says whose.
        record = CScriptBlock();
        record.marked = block.marked;
    }
    if (!keepRecord(record))
        soundEffectRecords.erase(channel);
}

// An unmarked change is kept without asking the account, even on a record already marked. A
// refused marked change restores the old value, or removes the attribute when it was absent, and
// restores the mark.
bool CSaveData::setRecordAttribute(CScriptBlock &record, const std::string &name, const std::string &value,
                                   bool marked) {
    const auto found = record.attributes.find(name);
    const bool had = found != record.attributes.end();
    const std::string before = had ? found->second : std::string();
    const bool wasMarked = record.marked;
    record.attributes[name] = value;
    record.marked = record.marked || marked;
    // What the game's own tags set costs nothing.
    if (!marked || keepRecord(record))
        return true;
    if (had)
        record.attributes[name] = before;
    else
        record.attributes.erase(name);
    record.marked = wasMarked;
    return false;
}

// operator[] creates an empty record for a new channel; when the change is refused that new record
// is erased, while an existing one stays.
void CSaveData::setSoundEffectAttribute(const std::string &channel, const std::string &name,
                                        const std::string &value, bool marked) {
    const bool recorded = soundEffectRecords.count(channel) != 0;
    if (!setRecordAttribute(soundEffectRecords[channel], name, value, marked) && !recorded)
        soundEffectRecords.erase(channel);
}

// Only pairs whose source has layer tag records move in layerTags, so a pair without records does
// not erase what is already recorded under its target there; the other maps take every pair.
void CSaveData::moveLayerTags(const std::vector<std::pair<std::string, std::string>> &moves) {
    std::vector<std::pair<std::string, std::string>> recorded;
    for (const auto &move : moves)
        if (layerTags.count(move.first) != 0)
            recorded.push_back(move);
    moveMapEntries(layerTags, recorded);
    for (const auto &[from, to] : recorded)
        for (CScriptBlock &block : layerTags[to]) {
            block.attributes["id"] = to;
            // A marked record is kept at its new length; past the bound it keeps what it had.
            keepRecord(block);
        }
    moveMapEntries(messageRecords, moves);
    moveMapEntries(pageFontStacks, moves);
    moveMapEntries(pageProhibit, moves);
    moveMapEntries(pendingProhibit, moves);
    moveMapEntries(pageIndent, moves);
    moveMapEntries(pendingIndent, moves);
}

void CSaveData::moveMessageWindowTags(const std::vector<std::pair<std::string, std::string>> &moves) {
    std::vector<std::pair<std::string, std::string>> windows;
    for (const auto &[from, to] : moves)
        windows.emplace_back("~" + from, "~" + to);
    moveMapEntries(layerTags, windows);
    for (const auto &[from, to] : windows) {
        auto moved = layerTags.find(to);
        if (moved != layerTags.end())
            for (CScriptBlock &block : moved->second) {
                block.attributes["id"] = to;
                keepRecord(block);
            }
    }
}

void CSaveData::dropMessageWindow(const std::string &name) {
    messageRecords.erase(name);
    pageFontStacks.erase(name);
    pageProhibit.erase(name);
    pendingProhibit.erase(name);
    pageIndent.erase(name);
    pendingIndent.erase(name);
    // The window's own layer tags, under its plain name, are left alone; only the "~" entry goes.
    layerTags.erase("~" + name);
}

// musicRecorded is cleared along with the music block, so an emptied record is never replayed.
void CSaveData::clearRecords() {
    layerTags.clear();
    messageRecords.clear();
    soundEffectRecords.clear();
    musicRecorded = false;
    musicRecord = CScriptBlock();
    pageFontStacks.clear();
    pageProhibit.clear();
    pendingProhibit.clear();
    pageIndent.clear();
    pendingIndent.clear();
}

bool CSaveData::isReplayableTag(const std::string &name) {
    // Built once, on the first call.
    static const std::set<std::string> names = {
        // Message tags of the current page.
        "print", "rt", "scein", "sceout", "fontinit", "font", "/font", "prohibit", "indent", "indentmodify",
        "wordparts", "ruby", "/ruby", "link", "/link", "voice", "/voice",
        // Layer tags.
        "lyc", "anime", "video", "lyedit", "lyprop", "lytween", "lyevent", "setonclick", "setonrollover",
        "setonrollout", "setondragin", "setondrag", "setondragout", "delonclick", "delonrollover",
        "delonrollout", "delondragin", "delondrag", "delondragout",
        // Music and effects.
        "splay", "sfadein", "sxfade", "seplay", "sefadein"};
    return names.count(name) != 0;
}

} // namespace veltane
