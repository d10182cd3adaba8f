// The engine's own boxes laid out and painted with the engine's fonts: a Japanese face that the
// engine finds installed (never a face a game's scripts or saves set: the boxes speak for the
// engine), in the colours of the engine's input dialog. Text wraps to the box's width between
// characters of Japanese text and between words of Latin text, never putting closing
// punctuation at a line's start; its own line breaks stay.
#pragma once
#include "platform/DialogBox.h"
#include "platform/FontLookup.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltane {

class CCanvas;
class COverlayFont;

class CDialogBoxPainter : public platform::IDialogBoxPainter {
public:
    // A face (UTF-8: an installed family or one of the aliases of platform/FontLookup.h) that
    // the program installing the painter chooses for the text, asked whenever a box is laid
    // out; empty for the Japanese face. The Japanese face draws what it lacks.
    using FaceSource = std::function<std::string()>;

    // The text's pixel size when the box fits, and the smallest it shrinks to when it does not.
    static constexpr int32_t kTextSize = 16;
    static constexpr int32_t kSmallestTextSize = 10;
    // The widest the text grows, in characters of the text's size, before it wraps.
    static constexpr int32_t kWidestTextInCharacters = 32;

    // japaneseFace: the installed family that draws the engine's Japanese text (by default
    // the one platform/FontLookup.h finds); empty where there is none, and then no box is laid
    // out.
    explicit CDialogBoxPainter(std::string japaneseFace = findJapaneseFamily());
    ~CDialogBoxPainter() override;

    void setFaceSource(FaceSource source) { faceSource = std::move(source); }

    // The largest text size from kTextSize down whose box fits (else kSmallestTextSize, cut
    // off). True when there is no Japanese face, or no face opens.
    bool layOut(const platform::DialogBoxContent &content, int32_t maxWidth, int32_t maxHeight,
                platform::DialogBoxLayout &layout) override;
    void paint(const platform::DialogBoxContent &content, const platform::DialogBoxLayout &layout,
               int32_t focused, int32_t pressed, uint8_t *pixels, int32_t pitch) override;

private:
    // Opens the face at a size unless it is open at that size. True when no face opens.
    bool openFont(int32_t size);
    // Lays the content out with the open face at its size. compact: for a room too small for
    // the box as it is usually drawn, without a caption bar and with narrow margins.
    void layOutAt(const platform::DialogBoxContent &content, int32_t size, bool compact, int32_t maxWidth,
                  platform::DialogBoxLayout &layout);
    void paintButton(CCanvas &canvas, const platform::WindowRect &rect, const std::string &caption,
                     bool focused, bool pressed);

    FaceSource faceSource;
    std::string japaneseFace;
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
