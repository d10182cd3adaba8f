// Layout, line breaking and painting of the engine's own boxes.
#include "text/DialogBoxPainter.h"

#include <algorithm>
#include <cstring>

#include "display/Canvas.h"
#include "display/Surface.h"
#include "text/DialogColors.h"
#include "text/OverlayFont.h"
#include "text/Utf8Text.h"

namespace veltane {

using platform::DialogBoxContent;
using platform::DialogBoxLayout;
using platform::WindowRect;

namespace {


// Sizes in pixels, for a text size (all grow with it).
struct Metrics {
    int32_t border = 1;
    int32_t margin;
    int32_t lineHeight;
    int32_t captionHeight;
    int32_t buttonHeight;
    int32_t buttonMinWidth;
    int32_t buttonPadding;
    int32_t buttonGap;
    int32_t focusThickness;
    int32_t minTextWidth;

    explicit Metrics(int32_t size)
        : margin(size), lineHeight(size + size / 4), captionHeight(size + 10), buttonHeight(size + 12),
          buttonMinWidth(size * 11 / 2), buttonPadding(size), buttonGap(size * 3 / 4), focusThickness(2),
          minTextWidth(size * 15) {}
};

WindowRect rectAt(int32_t left, int32_t top, int32_t width, int32_t height) {
    return WindowRect{left, top, left + width, top + height};
}

bool isSpace(uint32_t code) {
    return code == 0x20 || code == 0x09 || code == 0x3000;
}

// Japanese (and other East Asian) text breaks between any two of its characters.
bool isWide(uint32_t code) {
    return code >= 0x2E80 && code != 0xFEFF;
}

bool isIn(uint32_t code, const char *list) {
    for (size_t pos = 0, size = std::strlen(list); pos < size;)
        if (decodeUtf8(list, pos) == code)
            return true;
    return false;
}

// Characters that must not start a line (closing punctuation, small kana, the long vowel mark)
// and that must not end one (opening brackets).
bool mayNotStartLine(uint32_t code) {
    return isIn(code, "、。，．・：；？！ー―‐～…‥’”）〕］｝〉》」』】〟ゝゞヽヾ々"
                      "ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ),.:;!?%]}");
}

bool mayNotEndLine(uint32_t code) {
    return isIn(code, "‘“（〔［｛〈《「『【〝([{");
}

bool mayBreakBetween(uint32_t before, uint32_t after) {
    if (isSpace(after))
        return false; // spaces stay on the line they follow
    if (isSpace(before))
        return true;
    if (mayNotStartLine(after) || mayNotEndLine(before))
        return false;
    return isWide(before) || isWide(after);
}

struct Character {
    size_t begin;
    size_t end;
    uint32_t code;
    int32_t advance;
};

// The line from first to last (exclusive), without the spaces it ends with.
std::string lineOf(const std::string &text, const std::vector<Character> &chars, size_t first, size_t last) {
    while (last > first && isSpace(chars[last - 1].code))
        --last;
    return last > first ? text.substr(chars[first].begin, chars[last - 1].end - chars[first].begin)
                        : std::string();
}

void wrapParagraph(COverlayFont &font, const std::string &text, int32_t width,
                   std::vector<std::string> &lines) {
    std::vector<Character> chars;
    for (size_t pos = 0; pos < text.size();) {
        const size_t begin = pos;
        const uint32_t code = decodeUtf8(text, pos);
        chars.push_back(Character{begin, pos, code, font.measure(text.substr(begin, pos - begin))});
    }
    size_t first = 0;
    int32_t lineWidth = 0;
    size_t lastBreak = 0; // where the next line may start (0: nowhere yet on this line)
    for (size_t i = 0; i < chars.size(); ++i) {
        if (i > first && mayBreakBetween(chars[i - 1].code, chars[i].code))
            lastBreak = i;
        // A space may hang over the edge: the break comes after it, and it goes with the break.
        while (i > first && !isSpace(chars[i].code) && lineWidth + chars[i].advance > width) {
            const size_t cut = lastBreak > first ? lastBreak : i;
            lines.push_back(lineOf(text, chars, first, cut));
            first = cut;
            while (first < i && isSpace(chars[first].code))
                ++first;
            lineWidth = 0;
            for (size_t k = first; k < i; ++k)
                lineWidth += chars[k].advance;
            lastBreak = 0;
        }
        lineWidth += chars[i].advance;
    }
    lines.push_back(lineOf(text, chars, first, chars.size()));
}

} // namespace

std::vector<std::string> wrapText(COverlayFont &font, const std::string &text, int32_t width) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        std::string paragraph =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == '\r')
            paragraph.pop_back();
        if (paragraph.empty())
            lines.emplace_back();
        else
            wrapParagraph(font, paragraph, std::max(1, width), lines);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

CDialogBoxPainter::CDialogBoxPainter(std::string japaneseFace)
    : japaneseFace(std::move(japaneseFace)), font(std::make_unique<COverlayFont>()) {}

CDialogBoxPainter::~CDialogBoxPainter() = default;

bool CDialogBoxPainter::openFont(int32_t size) {
    // Without a face for Japanese the engine's words cannot be drawn: the caller falls back to
    // the system's box.
    if (japaneseFace.empty())
        return true;
    std::string wanted = faceSource ? faceSource() : std::string();
    if (wanted.empty())
        wanted = japaneseFace;
    if (fontSize == size && face == wanted)
        return false;
    face = wanted;
    fontSize = 0;
    // A face that does not open, or lacks a character, leaves it to the Japanese face.
    if (font->open(face, size, japaneseFace))
        return true;
    fontSize = size;
    return false;
}

void CDialogBoxPainter::layOutAt(const DialogBoxContent &content, int32_t size, bool compact, int32_t maxWidth,
                                 DialogBoxLayout &layout) {
    Metrics m(size);
    if (compact) {
        m.margin = std::max(2, size / 4);
        m.buttonMinWidth = 0;
        m.buttonPadding = size / 2;
        m.buttonGap = std::max(2, size / 4);
        m.minTextWidth = 0;
    }
    const int32_t frame = m.border + m.margin;
    const int32_t widest = std::max(1, std::min(kWidestTextInCharacters * size, maxWidth - 2 * frame));
    layout = DialogBoxLayout();
    layout.face = face;
    layout.textSize = size;
    layout.lineHeight = m.lineHeight;
    layout.lines = wrapText(*font, content.text, widest);
    // Line breaks at the end of a text (as the start-up messages have) add no room.
    while (layout.lines.size() > 1 && layout.lines.back().empty())
        layout.lines.pop_back();

    int32_t textWidth = 0;
    for (const std::string &line : layout.lines)
        textWidth = std::max(textWidth, font->measure(line));
    const int32_t count = static_cast<int32_t>(content.buttons.size());
    int32_t buttonWidth = m.buttonMinWidth;
    for (const std::string &caption : content.buttons)
        buttonWidth = std::max(buttonWidth, font->measure(caption) + 2 * m.buttonPadding);
    // The buttons share a room too narrow for them as they are: each stays in it, reachable.
    const int32_t gaps = std::max(0, count - 1) * m.buttonGap;
    if (count > 0 && count * buttonWidth + gaps > maxWidth - 2 * frame)
        buttonWidth = std::max(1, (maxWidth - 2 * frame - gaps) / count);
    const int32_t rowWidth = count * buttonWidth + gaps;
    const bool captionBar = content.captionBar && !content.caption.empty() && !compact;
    const int32_t captionWidth = captionBar ? font->measure(content.caption) + 2 * m.margin : 0;
    const int32_t inner =
        std::min(std::max({textWidth, rowWidth, captionWidth, std::min(m.minTextWidth, widest)}), widest);

    const int32_t captionHeight = captionBar ? m.captionHeight : 0;
    const int32_t textHeight = static_cast<int32_t>(layout.lines.size()) * m.lineHeight;
    layout.width = std::max(1, std::min(maxWidth, inner + 2 * frame));
    layout.height =
        m.border + captionHeight + m.margin + textHeight + m.margin + m.buttonHeight + m.margin + m.border;
    if (captionBar)
        layout.captionBar = rectAt(m.border, m.border, layout.width - 2 * m.border, m.captionHeight);
    layout.text = rectAt(frame, m.border + captionHeight + m.margin, inner, textHeight);
    const int32_t buttonTop = layout.text.bottom + m.margin;
    const int32_t rowLeft = std::max(frame, (layout.width - rowWidth) / 2);
    for (int32_t i = 0; i < count; ++i)
        layout.buttons.push_back(
            rectAt(rowLeft + i * (buttonWidth + m.buttonGap), buttonTop, buttonWidth, m.buttonHeight));
}

bool CDialogBoxPainter::layOut(const DialogBoxContent &content, int32_t maxWidth, int32_t maxHeight,
                               DialogBoxLayout &layout) {
    for (int32_t size = kTextSize; size >= kSmallestTextSize; --size) {
        if (openFont(size))
            return true;
        layOutAt(content, size, false, maxWidth, layout);
        if (layout.height <= maxHeight)
            return false;
    }
    // Text taller than the room is cut off at its bottom, so that the buttons stay in view. A
    // room too small even for the box without its text takes it without its caption bar and
    // most of its margins (in a room too small even for that, the box is cut off at the
    // window's edge).
    if (layout.height - layout.text.height() > maxHeight)
        layOutAt(content, kSmallestTextSize, true, maxWidth, layout);
    if (layout.height > maxHeight) {
        const int32_t over = std::min(layout.height - maxHeight, layout.text.height());
        layout.height -= over;
        layout.text.bottom -= over;
        for (WindowRect &button : layout.buttons) {
            button.top -= over;
            button.bottom -= over;
        }
        layout.cut = over > 0;
    }
    return false;
}

void CDialogBoxPainter::paintButton(CCanvas &canvas, const WindowRect &rect, const std::string &caption,
                                    bool focused, bool pressed) {
    const Metrics m(fontSize);
    canvas.fillRect(rect.left, rect.top, rect.width(), rect.height(),
                    pressed ? dialogcolors::kButtonPressed : dialogcolors::kButton);
    if (focused)
        canvas.frameRect(rect.left, rect.top, rect.width(), rect.height(), m.focusThickness, dialogcolors::kFocus);
    else
        canvas.frameRect(rect.left, rect.top, rect.width(), rect.height(), m.border, dialogcolors::kButtonBorder);
    canvas.setClip(rect.left, rect.top, rect.width(), rect.height());
    font->draw(canvas, caption, rect.left + (rect.width() - font->measure(caption)) / 2,
               rect.top + (rect.height() - fontSize) / 2, dialogcolors::kText);
    canvas.resetClip();
}

void CDialogBoxPainter::paint(const DialogBoxContent &content, const DialogBoxLayout &layout, int32_t focused,
                              int32_t pressed, uint8_t *pixels, int32_t pitch) {
    if (!pixels || layout.width < 1 || layout.height < 1)
        return;
    std::shared_ptr<CSurface> surface = makeSurface();
    if (surface->create(layout.width, layout.height, SURFACE_RGB32, 0))
        return;
    surface->lock();
    CCanvas canvas(*surface);
    // The layout's size decides the font's.
    if (fontSize != layout.textSize)
        openFont(layout.textSize);
    const Metrics m(layout.textSize);

    canvas.fillRect(0, 0, layout.width, layout.height, dialogcolors::kFace);
    if (layout.captionBar.width() > 0) {
        const WindowRect &bar = layout.captionBar;
        canvas.fillRect(bar.left, bar.top, bar.width(), bar.height(), dialogcolors::kTitle);
        canvas.setClip(bar.left + m.margin / 2, bar.top, bar.width() - m.margin, bar.height());
        font->draw(canvas, content.caption, bar.left + m.margin / 2, bar.top + (bar.height() - fontSize) / 2,
                   dialogcolors::kTitleText);
        canvas.resetClip();
    }
    canvas.setClip(layout.text.left, layout.text.top, layout.text.width(), layout.text.height());
    for (size_t i = 0; i < layout.lines.size(); ++i)
        font->draw(canvas, layout.lines[i], layout.text.left,
                   layout.text.top + static_cast<int32_t>(i) * layout.lineHeight, dialogcolors::kText);
    canvas.resetClip();
    for (size_t i = 0; i < layout.buttons.size() && i < content.buttons.size(); ++i)
        paintButton(canvas, layout.buttons[i], content.buttons[i], static_cast<int32_t>(i) == focused,
                    static_cast<int32_t>(i) == pressed);
    canvas.frameRect(0, 0, layout.width, layout.height, m.border, dialogcolors::kBorder);

    for (int32_t y = 0; y < layout.height; ++y) {
        const uint8_t *from = surface->getLine(y);
        uint8_t *to = pixels + static_cast<ptrdiff_t>(y) * pitch;
        std::memcpy(to, from, static_cast<size_t>(layout.width) * 4);
        for (int32_t x = 0; x < layout.width; ++x)
            to[x * 4 + 3] = 0xFF;
    }
}

} // namespace veltane
