// Path aliases in front of the pack archive, and the factory of engine files.
#include "resource/VeltanePackFile.h"

#include "platform/Charset.h"

#include <mutex>

namespace veltane {

namespace {
// The loader thread reads the table while the main thread may change it.
std::mutex aliasMutex;
// Each entry maps an alias name (the text between ':' and the first separator) to the prefix that
// replaces ":alias"; every accessor below holds aliasMutex while it touches the table.
std::map<std::string, std::string> packAliasMap;
} // namespace

void setPackAlias(const std::string &alias, const std::string &prefix) {
    std::lock_guard<std::mutex> lock(aliasMutex);
    if (prefix.empty())
        packAliasMap.erase(alias);
    else
        packAliasMap[alias] = prefix;
}

// The prefix is copied out under the lock, so a later setPackAlias cannot change what the caller
// got; prefix is left untouched when the alias is absent.
bool lookupPackAlias(const std::string &alias, std::string &prefix) {
    std::lock_guard<std::mutex> lock(aliasMutex);
    auto found = packAliasMap.find(alias);
    if (found == packAliasMap.end()) return false;
    prefix = found->second;
    return true;
}

std::map<std::string, std::string> getPackAliasMap() {
    std::lock_guard<std::mutex> lock(aliasMutex);
    return packAliasMap;
}

CVeltanePackFile::CVeltanePackFile() = default;

CVeltanePackFile::~CVeltanePackFile() = default;

// copyPackStateTo runs only when copy is true.
std::shared_ptr<CFile> CVeltanePackFile::clone(bool copy) {
    auto file = makeVeltanePackFile();
    if (copy) copyPackStateTo(*file);
    return file;
}

// With the alias "dat" set to "data", ":dat/a.png" stops at the '/' at offset 4, looks up "dat"
// and yields "data" + "/a.png"; expanded is not set on either true return.
bool expandPackAlias(const std::string &name, int code, std::string &expanded) {
    if (name.empty() || name[0] != ':') {
        expanded = name;
        return false;
    }
    if (name.size() < 2 || name[1] == '/' || name[1] == '\\') return true;
    size_t end = 1;
    while (end < name.size()) {
        // Only a one-byte character splits the name, so a byte inside a multibyte character that
        // equals '/' or '\\' does not end the alias.
        size_t n = characterLengthAt(name.data(), name.size(), end, code);
        if (n == 1 && (name[end] == '/' || name[end] == '\\')) break;
        end += n;
    }
    std::string prefix;
    if (!lookupPackAlias(name.substr(1, end - 1), prefix)) return true;
    expanded = prefix + name.substr(end);
    return false;
}

bool CVeltanePackFile::open(const std::string &newName) {
    if (newName.empty() || newName[0] != ':') return CPackFile::open(newName);
    // An open entry is closed first, so a name whose alias fails leaves the file closed.
    if (isEntryOpen()) close();
    std::string expanded;
    if (expandPackAlias(newName, charset, expanded)) return true;
    return CPackFile::open(expanded);
}

std::shared_ptr<CVeltanePackFile> makeVeltanePackFile() { return std::make_shared<CVeltanePackFile>(); }

std::shared_ptr<CFile> CVeltanePackFileFactory::create() { return makeVeltanePackFile(); }

} // namespace veltane
