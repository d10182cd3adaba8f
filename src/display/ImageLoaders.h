// The registry of image loaders: opens a file by name and lets the loaders try it, choosing by
// extension first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display/ImageLoader.h"

namespace veltane {

class CImageLoaders : public IImageLoader {
public:
    explicit CImageLoaders(std::shared_ptr<CFileFactory> fileFactory);

    // Leaves the list unchanged.
    void getExtensions(std::vector<std::string> &) override {}
    // Tries every registered loader in order on the file; false with the first success.
    bool load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;
    // An empty pointer: true. A loader already registered is not added twice.
    virtual bool addLoader(std::shared_ptr<IImageLoader> loader);
    // Opens name and decodes it into surface; when that fails, also tries name + "." + each
    // loader's extensions. True on failure.
    virtual bool loadImage(std::shared_ptr<ISurface> surface, const std::string &name);

private:
    bool tryLoaders(const std::shared_ptr<ISurface> &surface, const std::shared_ptr<CFile> &file,
                    const std::string &extension);

    std::shared_ptr<CFileFactory> fileFactory;
    std::vector<std::shared_ptr<IImageLoader>> loaders;
};

std::shared_ptr<CImageLoaders> makeImageLoaders(std::shared_ptr<CFileFactory> fileFactory);

} // namespace veltane
