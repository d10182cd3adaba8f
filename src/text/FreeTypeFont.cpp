// FreeType font (incomplete: keeps what it is made with).
#include "text/FreeTypeFont.h"

#include "platform/Charset.h"

namespace veltane {

CFreeTypeFont::CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory)
    : fileFactory(std::move(fileFactory)), charsetCode(getCharsetCode()) {}

std::shared_ptr<CFreeTypeFont> makeFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory) {
    return std::make_shared<CFreeTypeFont>(std::move(fileFactory));
}

} // namespace veltane
