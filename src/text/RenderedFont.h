// The font of pre-rendered glyph images, decoded with the game's image loaders.
// INCOMPLETE: holds its image loaders and file factory only; it reads no font description
// and draws nothing until the text subsystem is built.
#pragma once

#include <memory>

#include "text/Font.h"

namespace veltane {

class CFileFactory;
class CImageLoaders;

class CRenderedFont : public CFont {
public:
    CRenderedFont(std::shared_ptr<CImageLoaders> imageLoaders, std::shared_ptr<CFileFactory> fileFactory);

    const std::shared_ptr<CImageLoaders> &getImageLoaders() const { return imageLoaders; }
    const std::shared_ptr<CFileFactory> &getFileFactory() const { return fileFactory; }

private:
    std::shared_ptr<CImageLoaders> imageLoaders;
    std::shared_ptr<CFileFactory> fileFactory;
};

std::shared_ptr<CRenderedFont> makeRenderedFont(std::shared_ptr<CImageLoaders> imageLoaders,
                                                std::shared_ptr<CFileFactory> fileFactory);

} // namespace veltane
