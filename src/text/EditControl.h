// The engine's edit control, drawn with its own fonts: either one line of editable text (a
// caret, horizontal scrolling, the arrow, Home, End, Backspace and Delete keys, and the input
// method's composition shown underlined at the caret) or several lines shown read-only, which
// the arrow, page and Home/End keys scroll. Its owner hands it the keys and characters it
// receives and paints it where it lies. All text is UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/OverlayFont.h"

namespace veltane {

class CCanvas;

class CEditControl {
public:
    enum Mode { SINGLE_LINE, READ_ONLY_LINES };
    // Room between the control's left and right edges and its text, so that a caret at the
    // start shows.
    static constexpr int kTextMargin = 1;

    explicit CEditControl(Mode mode);

    Mode getMode() const { return mode; }
    // Opens the font (a UTF-8 face) with cells of the given height; true when none opens (the
    // control then shows no text but still edits).
    bool setFont(const std::string &face, int pixelHeight);
    int getFontHeight() const { return font.getHeight(); }
    // The size of the whole control in pixels, scroll bars included.
    void setSize(int width, int height);
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // Read-only lines: which scroll bars take room (thickness in pixels).
    void setScrollBars(bool horizontal, bool vertical, int thickness);

    // One line: the most characters it holds (0: no limit). Typing beyond it is refused, and
    // longer text (given now or later) is cut to it.
    void setLimit(size_t characters);
    size_t getLimit() const { return limit; }

    // Replaces the text. One line keeps only what can be typed (no control characters), at
    // most the limit, and puts the caret after it; read-only lines split at line breaks.
    void setText(const std::string &text);
    // The text; read-only lines joined by "\r\n".
    std::string getText() const;
    const std::vector<std::string> &getLines() const { return lines; }
    // The caret as a byte offset into the text (always at a character boundary).
    size_t getCaret() const { return caret; }
    int getScrollX() const { return scrollX; }
    int getScrollY() const { return scrollY; }

    void setFocused(bool focused);
    bool isFocused() const { return focused; }
    // The input method's text being composed, shown at the caret until it is committed or
    // given up ("" ends it).
    void setComposition(const std::string &text);
    const std::string &getComposition() const { return composition; }

    // A key press (virtual-key code); true when the control used the key.
    bool handleKey(uint32_t key);
    // A typed character: its code point and its UTF-8 bytes (empty: made from the code).
    // Backspace (8) removes the character before the caret; other control characters are
    // not text. True when the control used it.
    bool handleChar(uint32_t code, const std::string &bytes);

    // Paints the control with its top-left corner at x, y on the background colour (0xRRGGBB).
    void paint(CCanvas &canvas, int x, int y, uint32_t background);

    // Called whenever something the control shows changed (text, caret, scrolling, focus,
    // composition), so that its owner paints it again.
    std::function<void()> onChange;

private:
    void changed();
    void insert(const std::string &text);
    // Scrolls the single line so that the caret is in view.
    void revealCaret();
    // Read-only lines: keeps the scroll positions inside the text.
    void clampScroll();
    int textAreaWidth() const;
    int textAreaHeight() const;
    int visibleLineCount() const;
    int widestLine();

    Mode mode;
    COverlayFont font;
    int width = 0;
    int height = 0;
    bool horizontalBar = false;
    bool verticalBar = false;
    int barThickness = 0;
    std::string text;
    size_t limit = 0;
    std::vector<std::string> lines;
    size_t caret = 0;
    int scrollX = 0;
    int scrollY = 0; // read-only lines: the first line shown
    bool focused = false;
    std::string composition;
};

} // namespace veltane
