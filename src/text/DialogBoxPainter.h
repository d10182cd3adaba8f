// The engine's own boxes laid out and painted with the engine's fonts: the game's default face
// where the game has one, the Japanese face for what that face lacks (and where there is none),
// in the colours of the engine's input dialog. Text wraps to the box's width between
// characters of Japanese text and between words of Latin text, never putting closing
// punctuation at a line's start; its own line breaks stay.
#pragma once
#include "platform/DialogBox.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltane {

class CCanvas;
class COverlayFont;

class CDialogBoxPainter : public platform::IDialogBoxPainter {
public:
    // The face (UTF-8: an installed family or one of the aliases of platform/FontLookup.h) the
    // game's text starts with, asked whenever a box is laid out; empty when there is none.
    using FaceSource = std::function<std::string()>;

    // The text's pixel size when the box fits, and the smallest it shrinks to when it does not.
    static constexpr int32_t kTextSize = 16;
    static constexpr int32_t kSmallestTextSize = 10;
    // The widest the text grows, in characters of the text's size, before it wraps.
    static constexpr int32_t kWidestTextInCharacters = 32;

    CDialogBoxPainter();
    ~CDialogBoxPainter() override;

    void setFaceSource(FaceSource source) { faceSource = std::move(source); }

    // The largest text size from kTextSize down whose box fits (else kSmallestTextSize, cut
    // off). True when neither the game's face nor the Japanese face opens.
    bool layOut(const platform::DialogBoxContent &content, int32_t maxWidth, int32_t maxHeight,
                platform::DialogBoxLayout &layout) override;
    void paint(const platform::DialogBoxContent &content, const platform::DialogBoxLayout &layout,
               int32_t focused, int32_t pressed, uint8_t *pixels, int32_t pitch) override;

private:
    // Opens the face at a size unless it is open at that size. True when no face opens.
    bool openFont(int32_t size);
    void paintButton(CCanvas &canvas, const platform::WindowRect &rect, const std::string &caption,
                     bool focused, bool pressed);

    FaceSource faceSource;
    std::unique_ptr<COverlayFont> font;
    std::string face;
    int32_t fontSize = 0;
};

// Breaks a text into lines no wider than width pixels as measured by the font: at its own
// line breaks ("\n", "\r\n"), then between words of Latin text and between characters of
// Japanese text, keeping closing punctuation off a line's start and opening punctuation off its
// end. Spaces at a break go. A word wider than a line is broken between characters; each line
// takes one character at least.
std::vector<std::string> wrapText(COverlayFont &font, const std::string &text, int32_t width);

} // namespace veltane
