// The judgement of a marked block by its tag's reach.
#include "trust/TagReach.h"

#include <cstring>
#include <unordered_set>

#include "resource/SaveFolder.h"
#include "trust/GamePaths.h"
#include "trust/SaveTrust.h"

namespace veltane {
namespace trust {

// Judges a marked block by its tag's reach: isFileAttribute picks the attribute names that name
// files, mayMarkedRun refuses an Outside tag, a var file query or any file attribute mayMarkedRead
// refuses, and for a tag that writes asks CSaveTrust::mayMarkedWrite about the name
// markedWriteName gives.
bool isFileAttribute(const std::string &name) {
    const auto endsWith = [&name](const char *end) {
        const size_t length = std::strlen(end);
        return name.size() >= length && name.compare(name.size() - length, length, end) == 0;
    };
    // A name starting with "file" is judged by this rule alone: "file" and "file12" pass, but
    // "filemask" or "file_path" never reach the endings below.
    if (name.compare(0, 4, "file") == 0)
        return name.find_first_not_of("0123456789", 4) == std::string::npos;
    return endsWith("mask") || name == "rule" || endsWith("_path") || name == "face" || name == "rubyface";
}

namespace {

// Null for a missing attribute, so callers can tell it from an empty value.
const std::string *findAttribute(const CScriptBlock &block, const char *name) {
    auto found = block.attributes.find(name);
    return found == block.attributes.end() ? nullptr : &found->second;
}

} // namespace

bool mayMarkedRun(TagReach reach, const CScriptBlock &block, CSaveTrust &trust, int charset) {
    if (reach == TagReach::Outside)
        return false;
    // Only the var tag's system value is looked at here; its file attributes are still judged
    // below.
    if (reach == TagReach::InsideButFileQueries) {
        static const std::unordered_set<std::string> fileQueries = {"file_exists", "file_exist",
                                                                    "file_update_time", "file_crc"};
        const std::string *system = findAttribute(block, "system");
        if (system && fileQueries.count(*system) != 0)
            return false;
    }
    // Runs for every reach but Outside, writing tags included.
    for (const auto &[name, value] : block.attributes)
        if (isFileAttribute(name) && !mayMarkedRead(value, charset))
            return false;
    if (reach != TagReach::WritesSave && reach != TagReach::WritesPicture)
        return true;
    return trust.mayMarkedWrite(markedWriteName(reach, block),
                                reach == TagReach::WritesSave ? MarkedWrite::Save : MarkedWrite::Picture,
                                charset);
}

std::string markedWriteName(TagReach reach, const CScriptBlock &block) {
    const std::string *file = findAttribute(block, "file");
    if (!file || file->empty())
        return std::string();
    if (reach == TagReach::WritesSave)
        return *file;
    // Any reach other than the two writing ones gives "".
    return reach == TagReach::WritesPicture ? withPngExtension(*file) : std::string();
}

} // namespace trust
} // namespace veltane
