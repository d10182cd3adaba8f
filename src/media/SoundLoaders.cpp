// Finding the loader of a named sound.
#include "media/SoundLoaders.h"

#include <algorithm>

#include "media/Sound.h"
#include "resource/File.h"
#include "resource/FileName.h"

namespace veltane {

CSoundLoaders::CSoundLoaders(std::shared_ptr<CFileFactory> fileFactory)
    : fileFactory(std::move(fileFactory)) {}

CSoundLoaders::~CSoundLoaders() = default;

void CSoundLoaders::getExtensions(std::vector<std::string> &) {}

// The first loader that succeeds ends the walk with false. A failed try may have moved the file
// position, so the file is rewound to 0 before the next loader reads it.
bool CSoundLoaders::create(std::shared_ptr<ISound> &sound, std::shared_ptr<CFile> file) {
    for (const auto &loader : loaders) {
        if (!loader->create(sound, file))
            return false;
        file->seek(0, 0);
    }
    sound.reset();
    return true;
}

bool CSoundLoaders::addLoader(std::shared_ptr<ISoundLoader> loader) {
    // A null loader is refused. Adding the same object twice is treated as success, because
    // identity is compared by pointer.
    if (!loader)
        return true;
    if (std::find(loaders.begin(), loaders.end(), loader) == loaders.end())
        loaders.push_back(std::move(loader));
    return false;
}

bool CSoundLoaders::load(std::shared_ptr<ISound> &sound, const std::string &name) {
    sound.reset();
    // Without a factory, or without a file object from it, there is nothing to open the name with.
    std::shared_ptr<CFile> file = fileFactory ? fileFactory->create() : nullptr;
    if (!file)
        return true;
    std::vector<std::string> extensions;
    // open returns false on success. Only a name that opens as it stands is tried here, before any
    // extension is appended.
    if (!file->open(name)) {
        // The loader of the name's extension first (exact case), then every loader.
        const std::string extension = CFileName(name).getExtension();
        if (!extension.empty()) {
            for (const auto &loader : loaders) {
                loader->getExtensions(extensions);
                if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
                    continue;
                if (!loader->create(sound, file))
                    return false;
                file->seek(0, 0);
            }
        }
        // If the loaders of the extension fail, or the name has no extension, every loader tries
        // again, including those already tried.
        if (!create(sound, file))
            return false;
    }
    for (const auto &loader : loaders) {
        loader->getExtensions(extensions);
        for (const std::string &extension : extensions) {
            // For example, "se/click" with a loader that lists "wav" opens "se/click.wav". A file
            // that does not open moves on to the next extension.
            if (file->open(name + "." + extension))
                continue;
            if (!loader->create(sound, file))
                return false;
        }
    }
    sound.reset();
    return true;
}

} // namespace veltane
