// The FreeType font of message layers: opens its font files through the game's file factory.
// INCOMPLETE: holds its file factory and character-set code only; it rasterises nothing until
// the text subsystem is built.
#pragma once

#include <memory>

#include "text/Font.h"

namespace veltane {

class CFileFactory;

class CFreeTypeFont : public CFont {
public:
    // Takes the process character-set code now; font files open through fileFactory.
    explicit CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory);

    const std::shared_ptr<CFileFactory> &getFileFactory() const { return fileFactory; }
    int getCharsetCode() const { return charsetCode; }

private:
    std::shared_ptr<CFileFactory> fileFactory;
    int charsetCode;
};

std::shared_ptr<CFreeTypeFont> makeFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory);

} // namespace veltane
