// The font of the engine's own controls (the text field of the ime tag, the input dialog): an
// installed system font by the face name a game's platform had (mapped to an installed
// family), with a Japanese face for the characters that face lacks, as the platform's own
// font linking did. Text is UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltane {

class CCanvas;
class CSystemFont;

class COverlayFont {
public:
    COverlayFont();
    ~COverlayFont();

    // Opens the face (UTF-8) with cells of the given pixel height, and the fallback face for
    // the characters it lacks (by default the Japanese alias, which stands for IPAGothic). True
    // when no face opens; the font then draws nothing and measures 0.
    bool open(const std::string &face, int pixelHeight, const std::string &fallback = std::string());
    int getHeight() const { return height; }
    // The pen advance of the text in pixels.
    int measure(const std::string &text);
    // Draws the text with the top of its cells at y and returns the pen position after it.
    // With underline a line is drawn under each glyph cell at the face's underline position.
    int draw(CCanvas &canvas, const std::string &text, int x, int y, uint32_t rgb, bool underline = false);

private:
    // The face that draws the character: the first that has it, else the first.
    CSystemFont *faceFor(int32_t code);
    // Draws (when canvas is given) or only measures the text.
    int run(CCanvas *canvas, const std::string &text, int x, int y, uint32_t rgb, bool underline);

    std::vector<std::shared_ptr<CSystemFont>> faces;
    int height = 0;
};

} // namespace veltane
