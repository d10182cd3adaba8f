// The sound loaders of the engine in one: finds the loader whose format a named file has and
// opens the sound with it. Names without a known extension are tried with each loader's.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "media/SoundLoader.h"

namespace veltane {

class CFileFactory;

class CSoundLoaders : public ISoundLoader {
public:
    // fileFactory makes the file objects that load opens (the archive-aware one in the engine).
    explicit CSoundLoaders(std::shared_ptr<CFileFactory> fileFactory);
    ~CSoundLoaders() override;

    // Leaves the list as it is: the composite has no extension of its own.
    void getExtensions(std::vector<std::string> &extensions) override;
    // Each loader in order tries the file (rewound between tries); true when none can.
    bool create(std::shared_ptr<ISound> &sound, std::shared_ptr<CFile> file) override;
    // Appends a loader (the same object only once); true for a null loader.
    bool addLoader(std::shared_ptr<ISoundLoader> loader);
    // Finds, opens and decodes the named sound: the name itself (by its extension first, then
    // by every loader), else the name with each loader's extensions. True on failure, with
    // sound emptied.
    bool load(std::shared_ptr<ISound> &sound, const std::string &name);

    size_t getLoaderCount() const { return loaders.size(); }

private:
    std::shared_ptr<CFileFactory> fileFactory;
    std::vector<std::shared_ptr<ISoundLoader>> loaders;
};

} // namespace veltane
