// The engine's edit control: the text model, the keys it answers and its painting.
#include "text/EditControl.h"

#include <algorithm>
#include <cstdint>

#include "display/Canvas.h"
#include "platform/Charset.h"
#include "platform/Message.h"
#include "resource/StringFunctions.h"
#include "text/Utf8Text.h"

namespace veltane {

namespace {

// Text is drawn black; the two scroll colours below are used only for the bars of the read-only
// lines mode.
constexpr uint32_t kTextColor = 0x000000;
constexpr uint32_t kScrollTrackColor = 0xE6E6E6;
constexpr uint32_t kScrollThumbColor = 0xA6A6A6;

// Only what can be typed: control characters (line breaks included) are dropped.
std::string typeable(const std::string &text) {
    // Decoding walks the sanitised copy, and each kept character's bytes are copied whole, from
    // where decoding started to where it left pos.
    const std::string clean = sanitizeUtf8(text);
    std::string out;
    for (size_t pos = 0; pos < clean.size();) {
        const size_t start = pos;
        const uint32_t code = decodeUtf8(clean, pos);
        // Keeps code points from 0x20 up except DEL, so tabs, "\r" and "\n" vanish and a
        // single-line text never holds a line break.
        if (code >= 0x20 && code != 0x7F)
            out.append(clean, start, pos - start);
    }
    return out;
}

// The first characters of the (well-formed UTF-8) text, at most count of them (all for 0).
std::string firstCharacters(const std::string &text, size_t count) {
    // 0 means no limit, as in the limit field, so the text comes back unchanged.
    if (count == 0)
        return text;
    // The count is clamped because extractSubstring takes an int.
    return extractSubstring(text, 0, static_cast<int>(std::min<size_t>(count, INT32_MAX)), CHARSET_UTF8);
}

// A scroll bar's thumb along a track of length track for a view of view out of total.
void thumbOf(int track, int view, int total, int offset, int &start, int &length) {
    // With nothing hidden (or nothing at all) the thumb fills the whole track.
    if (total <= 0 || view >= total) {
        start = 0;
        length = track;
        return;
    }
    // The thumb's length follows view/total, but is never under 8 pixels unless the track is
    // shorter; products go through 64 bits. Example: track 100, view 5, total 20 gives length 25;
    // offset 15 (the last) gives start 75*15/15 = 75, ending on the track's end.
    length = std::max(std::min(track, 8), static_cast<int>(static_cast<int64_t>(track) * view / total));
    start = static_cast<int>(static_cast<int64_t>(track - length) * offset / std::max(1, total - view));
}

} // namespace

CEditControl::CEditControl(Mode mode) : mode(mode) {}

// Called after each visible change; an unset onChange is skipped.
void CEditControl::changed() {
    if (onChange)
        onChange();
}

// Whatever font.open returns is passed on, but the scroll is re-derived for the new measures and
// observers are told even when it failed.
bool CEditControl::setFont(const std::string &face, int pixelHeight) {
    const bool failed = font.open(face, pixelHeight);
    if (mode == SINGLE_LINE)
        revealCaret();
    else
        clampScroll();
    changed();
    return failed;
}

// Negative sizes count as 0; the scroll is then re-derived for the new area.
void CEditControl::setSize(int w, int h) {
    width = std::max(0, w);
    height = std::max(0, h);
    if (mode == SINGLE_LINE)
        revealCaret();
    else
        clampScroll();
    changed();
}

void CEditControl::setScrollBars(bool horizontal, bool vertical, int thickness) {
    horizontalBar = horizontal;
    verticalBar = vertical;
    barThickness = std::max(0, thickness);
    clampScroll();
    changed();
}

// The vertical bar's room and kTextMargin on both sides come off the width.
int CEditControl::textAreaWidth() const {
    return std::max(0, width - (verticalBar ? barThickness : 0) - 2 * kTextMargin);
}

int CEditControl::textAreaHeight() const {
    return std::max(0, height - (horizontalBar ? barThickness : 0));
}

int CEditControl::visibleLineCount() const {
    // At least one line even in an area shorter than a line, and 1 when the font has no height,
    // which also keeps the division from being by zero.
    return font.getHeight() > 0 ? std::max(1, textAreaHeight() / font.getHeight()) : 1;
}

// Measured anew on each call, by clampScroll and by the horizontal bar.
int CEditControl::widestLine() {
    int widest = 0;
    for (const std::string &line : lines)
        widest = std::max(widest, font.measure(line));
    return widest;
}

// Only a single-line text is cut, and only when it holds more characters than the new limit; the
// caret is pulled back inside the shorter text.
void CEditControl::setLimit(size_t characters) {
    limit = characters;
    if (mode != SINGLE_LINE || limit == 0 || countCharacters(text, CHARSET_UTF8) <= limit)
        return;
    text = firstCharacters(text, limit);
    caret = std::min(caret, text.size());
    revealCaret();
    changed();
}

void CEditControl::setText(const std::string &value) {
    if (mode == SINGLE_LINE) {
        // Control characters go first, then the limit applies; the caret ends after the text and
        // any composition is dropped.
        text = firstCharacters(typeable(value), limit);
        caret = text.size();
        composition.clear();
        scrollX = 0;
        revealCaret();
    } else {
        // Read-only text splits at each "\n", losing a "\r" before it: "a\r\nb\n" gives "a", "b"
        // and an empty last line. No limit applies here.
        lines.clear();
        const std::string clean = sanitizeUtf8(value);
        size_t start = 0;
        for (;;) {
            const size_t end = clean.find('\n', start);
            std::string line =
                clean.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(typeable(line));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        scrollX = scrollY = 0;
    }
    changed();
}

std::string CEditControl::getText() const {
    if (mode == SINGLE_LINE)
        return text;
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines are joined with "\r\n" whatever breaks the text was given with.
        if (i != 0)
            joined += "\r\n";
        joined += lines[i];
    }
    return joined;
}

void CEditControl::setFocused(bool value) {
    if (focused == value)
        return;
    focused = value;
    changed();
}

// The composition is kept apart from the text; it is drawn and measured at the caret until the
// input method commits it through insert.
void CEditControl::setComposition(const std::string &value) {
    if (mode != SINGLE_LINE)
        return;
    std::string clean = typeable(value);
    if (clean == composition)
        return;
    composition = std::move(clean);
    revealCaret();
    changed();
}

void CEditControl::insert(const std::string &value) {
    std::string clean = typeable(value);
    // The limit counts the characters already in the text: with limit 5 and "abc", inserting
    // "defg" keeps "de", and with the text full nothing is inserted.
    if (limit != 0) {
        const size_t used = countCharacters(text, CHARSET_UTF8);
        clean = used < limit ? firstCharacters(clean, limit - used) : std::string();
    }
    if (clean.empty())
        return;
    text.insert(caret, clean);
    caret += clean.size();
    revealCaret();
    changed();
}

void CEditControl::revealCaret() {
    if (mode != SINGLE_LINE)
        return;
    const int area = textAreaWidth();
    // The composition is counted before the caret because it is drawn there. Example: area 100,
    // scrollX 0, caretX 150 sets scrollX 51, putting the caret on the area's last pixel.
    const int caretX = font.measure(text.substr(0, caret) + composition);
    const int total = font.measure(text) + font.measure(composition);
    if (caretX < scrollX)
        scrollX = caretX;
    else if (caretX >= scrollX + area)
        scrollX = caretX - area + 1;
    // No room left empty at the end while there is text scrolled out at the start.
    scrollX = std::max(0, std::min(scrollX, total + 1 - area));
}

void CEditControl::clampScroll() {
    if (mode != READ_ONLY_LINES)
        return;
    // scrollY stays between 0 and the line count less the visible lines; scrollX up to the widest
    // line less the area's width.
    const int lastFirstLine = std::max(0, static_cast<int>(lines.size()) - visibleLineCount());
    scrollY = std::clamp(scrollY, 0, lastFirstLine);
    scrollX = std::clamp(scrollX, 0, std::max(0, widestLine() - textAreaWidth()));
}

bool CEditControl::handleKey(uint32_t key) {
    using namespace platform;
    // In read-only mode keys only scroll; End overshoots and clampScroll brings it back to the
    // last page. Each key listed is taken even when nothing moves.
    if (mode == READ_ONLY_LINES) {
        const int oldX = scrollX, oldY = scrollY;
        const int step = std::max(1, font.getHeight());
        switch (key) {
        case VK_UP:
            --scrollY;
            break;
        case VK_DOWN:
            ++scrollY;
            break;
        case VK_PRIOR:
            scrollY -= visibleLineCount();
            break;
        case VK_NEXT:
            scrollY += visibleLineCount();
            break;
        case VK_HOME:
            scrollY = 0;
            scrollX = 0;
            break;
        case VK_END:
            scrollY = static_cast<int>(lines.size());
            break;
        case VK_LEFT:
            scrollX -= step;
            break;
        case VK_RIGHT:
            scrollX += step;
            break;
        default:
            return false;
        }
        clampScroll();
        if (scrollX != oldX || scrollY != oldY)
            changed();
        return true;
    }
    // While the input method composes, the keys belong to it.
    if (!composition.empty())
        return false;
    const size_t old = caret;
    switch (key) {
    case VK_LEFT:
        caret = previousUtf8Boundary(text, caret);
        break;
    case VK_RIGHT:
        caret = nextUtf8Boundary(text, caret);
        break;
    case VK_HOME:
        caret = 0;
        break;
    case VK_END:
        caret = text.size();
        break;
    // Delete removes one whole UTF-8 character after the caret and is taken even at the end of the
    // text.
    case VK_DELETE:
        if (caret < text.size()) {
            text.erase(caret, nextUtf8Boundary(text, caret) - caret);
            revealCaret();
            changed();
        }
        return true;
    default:
        return false;
    }
    if (caret != old) {
        revealCaret();
        changed();
    }
    return true;
}

bool CEditControl::handleChar(uint32_t code, const std::string &bytes) {
    if (mode != SINGLE_LINE)
        return false;
    // Character 8 (backspace) removes the whole character before the caret.
    if (code == 8) {
        if (caret > 0) {
            const size_t start = previousUtf8Boundary(text, caret);
            text.erase(start, caret - start);
            caret = start;
            revealCaret();
            changed();
        }
        return true;
    }
    // Other control characters are not taken, so the owner may act on them.
    if (code < 0x20 || code == 0x7F)
        return false;
    // The given bytes win; without them the code point is encoded.
    insert(bytes.empty() ? encodeUtf8(code) : bytes);
    return true;
}

void CEditControl::paint(CCanvas &canvas, int x, int y, uint32_t background) {
    canvas.fillRect(x, y, width, height, background);
    const int areaWidth = textAreaWidth();
    const int areaHeight = textAreaHeight();
    const int left = x + kTextMargin;
    canvas.setClip(left, y, areaWidth, areaHeight);
    if (mode == SINGLE_LINE) {
        // The line is centred vertically in the control.
        const int top = y + (height - font.getHeight()) / 2;
        int pen = left - scrollX;
        // Drawn in three runs so the composition sits at the caret and the caret follows it; each
        // draw's returned advance moves the pen.
        pen += font.draw(canvas, text.substr(0, caret), pen, top, kTextColor);
        pen += font.draw(canvas, composition, pen, top, kTextColor, true);
        const int caretX = pen;
        font.draw(canvas, text.substr(caret), pen, top, kTextColor);
        if (focused) {
            // The clip widens to the whole control so a caret in the margin past the text area
            // still shows.
            canvas.setClip(x, y, width, height);
            canvas.fillRect(caretX, top, 1, font.getHeight(), kTextColor);
        }
        canvas.resetClip();
        return;
    }
    const int lineHeight = font.getHeight();
    // Lines start at scrollY and stop at the first one that would start below the area.
    for (int i = scrollY; lineHeight > 0 && i < static_cast<int>(lines.size()); ++i) {
        const int top = y + (i - scrollY) * lineHeight;
        if (top >= y + areaHeight)
            break;
        font.draw(canvas, lines[static_cast<size_t>(i)], left - scrollX, top, kTextColor);
    }
    canvas.resetClip();
    // The vertical bar spans the text area's height at the right edge; its thumb is inset 2
    // pixels.
    if (verticalBar && barThickness > 0) {
        const int barX = x + width - barThickness;
        canvas.fillRect(barX, y, barThickness, areaHeight, kScrollTrackColor);
        int start = 0, length = 0;
        thumbOf(areaHeight, visibleLineCount(), static_cast<int>(lines.size()), scrollY, start, length);
        canvas.fillRect(barX + 2, y + start, std::max(1, barThickness - 4), length, kScrollThumbColor);
    }
    if (horizontalBar && barThickness > 0) {
        const int barY = y + height - barThickness;
        // The horizontal track stops short of the vertical bar when both are shown.
        const int track = width - (verticalBar ? barThickness : 0);
        canvas.fillRect(x, barY, track, barThickness, kScrollTrackColor);
        int start = 0, length = 0;
        thumbOf(track, areaWidth, widestLine(), scrollX, start, length);
        canvas.fillRect(x + start, barY + 2, length, std::max(1, barThickness - 4), kScrollThumbColor);
    }
}

} // namespace veltane
