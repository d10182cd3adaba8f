// Pre-rendered glyph font (incomplete: keeps what it is made with).
#include "text/RenderedFont.h"

namespace veltane {

CRenderedFont::CRenderedFont(std::shared_ptr<CImageLoaders> imageLoaders,
                             std::shared_ptr<CFileFactory> fileFactory)
    : imageLoaders(std::move(imageLoaders)), fileFactory(std::move(fileFactory)) {}

std::shared_ptr<CRenderedFont> makeRenderedFont(std::shared_ptr<CImageLoaders> imageLoaders,
                                                std::shared_ptr<CFileFactory> fileFactory) {
    return std::make_shared<CRenderedFont>(std::move(imageLoaders), std::move(fileFactory));
}

} // namespace veltane
