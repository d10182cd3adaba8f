// The file class the engine opens game data with: a pack file whose names may start with a
// path alias (":alias/rest"), and the factory that hands such files to loaders.
#pragma once
#include "resource/PackFile.h"

#include <map>
#include <memory>
#include <string>

namespace veltane {

// The alias table. A non-empty prefix stores alias -> prefix (replacing an older one); an empty
// prefix removes the alias. Written on the main thread, read by opens on any thread.
void setPackAlias(const std::string &alias, const std::string &prefix);
// The prefix of an alias; false when absent.
bool lookupPackAlias(const std::string &alias, std::string &prefix);
// A copy of the whole table.
std::map<std::string, std::string> getPackAliasMap();
// The name a file of the engine opens: ":alias/rest" becomes prefix + "/rest" (split under
// the character-set code), other names stay as they are. True when the alias is unknown or
// the name has none (":" or ":/rest").
bool expandPackAlias(const std::string &name, int code, std::string &expanded);

class CVeltanePackFile : public CPackFile {
public:
    CVeltanePackFile();
    ~CVeltanePackFile() override;
    std::shared_ptr<CFile> clone(bool copy) override;
    // ":alias/rest" opens prefix + "/rest"; other names open as they are. True on failure.
    bool open(const std::string &name) override;
};

std::shared_ptr<CVeltanePackFile> makeVeltanePackFile();

class CVeltanePackFileFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> create() override;
};

} // namespace veltane
