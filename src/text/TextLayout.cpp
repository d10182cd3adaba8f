// Text layer: splitting text into words and placing their blocks into lines, with the
// Japanese line-breaking rules (no prohibited character at a line's start or end, hanging
// punctuation, carried opening brackets) and hanging indents after opening brackets.
#include <cstring>

#include "platform/Charset.h"
#include "text/TextLayer.h"

namespace veltane {

namespace {

// The longest word: a longer run continues as the next word.
constexpr size_t kMaxWordBytes = 1023;

// A line may open at most this many lines while it places one block; only blocks of no
// height (a style with negative spaces) could go on without end.
constexpr int kMaxPlacementDepth = 512;

bool isLetter(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

} // namespace

size_t CTextLayer::characterBytes(const char *text) const {
    size_t n = static_cast<size_t>(characterLength(static_cast<unsigned char>(text[0]), encoding));
    for (size_t i = 1; i < n; ++i)
        if (text[i] == '\0')
            return i;
    return n;
}

size_t CTextLayer::wordBytes(const char *text) const {
    const size_t first = characterBytes(text);
    size_t length = 0;
    if (!wordParts.empty()) {
        while (text[length] != '\0') {
            const size_t n = characterBytes(text + length);
            if (!wordParts.count(std::string(text + length, n)))
                break;
            // A long run is cut at a character boundary, never inside a character.
            if (length + n > kMaxWordBytes)
                break;
            length += n;
        }
        return length == 0 ? first : length;
    }
    if (first > 1 || !isLetter(static_cast<unsigned char>(text[0])))
        return first;
    while (length < kMaxWordBytes && isLetter(static_cast<unsigned char>(text[length])))
        ++length;
    return length;
}

int CTextLayer::addText(const char *text, const char **rest) {
    const char *p = text;
    while (*p != '\0') {
        const size_t length = wordBytes(p);
        const std::string word(p, length);
        const int result = addWord(word.c_str(), "");
        if (result < 0) {
            if (rest)
                *rest = p;
            return result;
        }
        p += length;
    }
    return charCount;
}

int CTextLayer::addTextSimple(const char *text) {
    return addText(text, nullptr);
}

int CTextLayer::addWord(const char *text, const char *ruby) {
    if (text[0] == '\n') {
        newLine(false);
        return charCount;
    }
    const int saved = charCount;
    std::unique_ptr<COneBlock> block = createBlock(text, ruby);
    lineStart = false;
    if (block->width > property.width) {
        charCount = saved;
        return -1;
    }
    const int flags = block->flags;
    if (addBlock(std::move(block))) {
        // Told apart from a full layer only through placeBlock's result: a subclass's
        // addBlock answers true or false.
        charCount = saved;
        return lastPlacement;
    }
    if (flags & COneBlock::INDENT_OPEN) {
        COneLine &line = *lines[static_cast<size_t>(currentLine)];
        int position = line.charCount;
        if (indentLogicalRange)
            for (int i = currentLine; i > 0 && lines[static_cast<size_t>(i)]->continued; --i)
                position += lines[static_cast<size_t>(i - 1)]->charCount;
        const bool nested = !indentClosers.empty() && !indentNest;
        const bool outOfRange = indentRange != 0 && position > indentRange;
        if (!nested && !outOfRange) {
            indentPositions.push_back(lines.back()->width);
            indentClosers.push_back(indentPairs[text]);
        }
    } else if ((flags & COneBlock::INDENT_CLOSE) && !indentClosers.empty() && !indentPositions.empty()) {
        // (A wrapped line may have ended the indent meanwhile.)
        indentClosers.pop_back();
        indentPositions.pop_back();
    }
    return charCount;
}

void CTextLayer::newLine(bool omitBlankLine) {
    COneLine &line = *lines[static_cast<size_t>(currentLine)];
    if (omitBlankLine && (line.blocks.empty() || (line.blocks.size() == 1 && line.blocks[0]->isEmpty()))) {
        // A line an automatic break opened becomes the start of a paragraph.
        line.continued = false;
        return;
    }
    layoutValid = false;
    lineStart = true;
    line.alignBlocks(property);
    currentLineTop += line.height;
    lines.push_back(createLine());
    currentLine = static_cast<int>(lines.size()) - 1;
    if (!indentPositions.empty())
        lines.back()->addBlock(makeIndentBlock(indentPositions.back()));
}

std::unique_ptr<CTextLayer::COneBlock> CTextLayer::makeIndentBlock(float width) {
    std::unique_ptr<COneBlock> block = createBlock("", "");
    block->width = width;
    return block;
}

bool CTextLayer::addBlock(std::unique_ptr<COneBlock> block) {
    lastPlacement = placeBlock(std::move(block), 0);
    return lastPlacement != 0;
}

bool CTextLayer::isPageEmpty() const {
    if (currentLine != 0)
        return false;
    for (const auto &block : lines[0]->blocks)
        if (!block->isEmpty())
            return false;
    return true;
}

void CTextLayer::discardBlock(std::unique_ptr<COneBlock> block) {
    // A carried or pulled-down block may still be revealing.
    block->completeTweens();
}

int CTextLayer::placeBlock(std::unique_ptr<COneBlock> block, int depth) {
    layoutValid = false;
    const float boxWidth = property.width;
    const float boxHeight = property.height;
    COneLine *line = lines[static_cast<size_t>(currentLine)].get();
    if (depth > kMaxPlacementDepth) {
        discardBlock(std::move(block));
        return -2;
    }

    if (line->width + block->width <= boxWidth) {
        if (currentLineTop + block->height > boxHeight) {
            // On a page with nothing on it no page break can make room: the block itself
            // does not fit, and breaking the page for it again would never end.
            const int result = isPageEmpty() ? -1 : -2;
            discardBlock(std::move(block));
            return result;
        }
        const bool onlyIndent =
            line->blocks.empty() || (line->blocks.size() == 1 && line->blocks[0]->isEmpty());
        if (currentLine != 0 && (block->flags & COneBlock::HEAD_PROHIBITED) && onlyIndent &&
            lines[static_cast<size_t>(currentLine - 1)]->blocks.size() >= 2) {
            // Pull the last block of the line above down with the prohibited character.
            pullingBack = true;
            COneLine *above = lines[static_cast<size_t>(currentLine - 1)].get();
            placeBlock(above->removeLastBlock(), depth + 1);
            above->alignBlocks(property);
            return placeBlock(std::move(block), depth + 1);
        }
        pullingBack = false;
        line->addBlock(std::move(block));
        return 0;
    }

    if ((block->flags & COneBlock::HEAD_PROHIBITED) && property.hung && !pullingBack &&
        line->width <= boxWidth) {
        // One prohibited character hangs past the right edge.
        line->addBlock(std::move(block));
        return 0;
    }
    std::deque<std::unique_ptr<COneBlock>> carried;
    while (line->blocks.size() >= 2 && (line->blocks.back()->flags & COneBlock::FOOT_PROHIBITED))
        carried.push_front(line->removeLastBlock());
    line->alignBlocks(property);
    currentLineTop += line->height;
    lines.push_back(createLine());
    currentLine = static_cast<int>(lines.size()) - 1;
    lines.back()->continued = true;
    if (!indentPositions.empty()) {
        if (indentPositions.back() + block->width <= boxWidth) {
            lines.back()->addBlock(makeIndentBlock(indentPositions.back()));
        } else {
            indentPositions.pop_back();
            indentClosers.pop_back();
        }
    }
    for (auto &c : carried)
        placeBlock(std::move(c), depth + 1);
    return placeBlock(std::move(block), depth + 1);
}

void CTextLayer::popIndent(int count) {
    if (count < 0) {
        indentClosers.clear();
        indentPositions.clear();
        return;
    }
    for (int i = 0; i < count && !indentClosers.empty() && !indentPositions.empty(); ++i) {
        indentClosers.pop_back();
        indentPositions.pop_back();
    }
}

} // namespace veltane
