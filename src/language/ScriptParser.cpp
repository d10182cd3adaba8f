// The generic scenario scanner. Every loop here stops at the terminating NUL, and no
// multibyte character is ever split: its bytes are never compared with a delimiter, the
// escape byte or a comment marker.
#include "language/ScriptParser.h"

#include <cstring>

#include "platform/Charset.h"

namespace veltane {

namespace {
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

CScriptParser::CScriptParser() : code_(getCharsetCode()) {
    buildLeadTable();
    rebuildSpecials();
}

CScriptParser::~CScriptParser() = default;

void CScriptParser::setText(const char *text) {
    start_ = pos_ = text;
    end_ = text + std::strlen(text);
    line_ = 1;
    lineHeadCount_ = 1;
}

void CScriptParser::setEncoding(int code) {
    code_ = code;
    buildLeadTable();
}

void CScriptParser::buildLeadTable() {
    for (int b = 0; b < 256; ++b)
        leadLength_[b] = static_cast<uint8_t>(characterLength(static_cast<unsigned char>(b), code_));
}

void CScriptParser::rebuildSpecials() {
    commentStart_.clear();
    for (const auto &marker : lineCommentMarkers_)
        if (!marker.empty())
            commentStart_.add(marker[0]);
    for (const auto &marker : blockCommentMarkers_)
        if (!marker.first.empty())
            commentStart_.add(marker.first[0]);
    textSpecial_ = commentStart_;
    for (unsigned char b : {'\0', '\t', '\r', '\n'})
        textSpecial_.has[b] = true;
    textSpecial_.add(escape_);
    for (int b = 0; b < 256; ++b)
        if (waitChars_.has[b])
            textSpecial_.has[b] = true;
    bracketOpen_.clear();
    for (const auto &bracket : brackets_) {
        textSpecial_.add(bracket.first);
        bracketOpen_.add(bracket.first);
    }
    valueStop_ = commentStart_;
    for (unsigned char b : {'\0', '\t', '\r'})
        valueStop_.has[b] = true;
    valueStop_.add(escape_);
}

void CScriptParser::prepareTagDelimiters(char close) {
    if (close == tagClose_)
        return;
    tagClose_ = close;
    tagNameEnd_ = ByteSet{' ', '\n', static_cast<unsigned char>(close)};
    tagKeyEnd_ = ByteSet{' ', '\n', '=', static_cast<unsigned char>(close)};
}

void CScriptParser::consume(size_t n) {
    for (size_t i = 0; i < n && pos_ < end_; ++i, ++pos_) {
        if (*pos_ == '\n') {
            ++line_;
            ++lineHeadCount_;
        } else {
            lineHeadCount_ = 0;
        }
    }
}

void CScriptParser::advanceTo(const char *p) {
    if (p <= pos_)
        return;
    const char *q = pos_;
    while (const void *found = std::memchr(q, '\n', static_cast<size_t>(p - q))) {
        ++line_;
        q = static_cast<const char *>(found) + 1;
    }
    // The line head counts the new lines that end the run (and goes on counting when the run
    // is nothing but new lines).
    const char *back = p;
    while (back > pos_ && back[-1] == '\n')
        --back;
    if (back == pos_)
        lineHeadCount_ += static_cast<int32_t>(p - pos_);
    else
        lineHeadCount_ = static_cast<int32_t>(p - back);
    pos_ = p;
}

bool CScriptParser::atLineComment() const {
    for (const auto &marker : lineCommentMarkers_)
        if (!marker.empty() && std::strncmp(pos_, marker.c_str(), marker.size()) == 0)
            return true;
    return false;
}

int CScriptParser::atBlockComment() const {
    for (size_t i = 0; i < blockCommentMarkers_.size(); ++i) {
        const std::string &open = blockCommentMarkers_[i].first;
        if (!open.empty() && std::strncmp(pos_, open.c_str(), open.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

void CScriptParser::parse() {
    scan();
}

void CScriptParser::scan() {
    while (*pos_) {
        skipBlanks(false, false);
        char c = *pos_;
        if (!c)
            break;
        if (waitChars_.contains(c)) {
            onWaitChar(c);
            consume(1);
        } else if (bracketOpen_.contains(c)) {
            consume(1);
            parseTag(c);
        } else if (c == '\n') {
            if (lineHeadCount_)
                onBlankLine();
            consume(1);
        } else if (c != escape_ && lineHeadCount_ && lineCommandHeads_.contains(c)) {
            consume(1);
            parseLineTag(c);
        } else if (c != escape_ && lineHeadCount_ && lineTagsOn_ && (isAsciiLetter(c) || c == '&')) {
            parseLineTag(0);
        } else {
            parseText();
        }
    }
}

bool CScriptParser::skipBlanks(bool spaces, bool newlines) {
    bool skipped = false;
    for (;;) {
        char c = *pos_;
        if (c == '\t' || c == '\r') {
            ++pos_; // leaves the line head as it is
        } else if ((spaces && c == ' ') || (newlines && c == '\n')) {
            consume(1);
        } else if (commentStart_.contains(c) && atLineComment()) {
            while (*pos_ && *pos_ != '\n')
                consume(charLength());
        } else if (int k = commentStart_.contains(c) ? atBlockComment() : -1; k >= 0) {
            const auto &[open, close] = blockCommentMarkers_[static_cast<size_t>(k)];
            consume(open.size());
            while (*pos_ && std::strncmp(pos_, close.c_str(), close.size()) != 0)
                consume(charLength());
            consume(close.size()); // stops at the NUL when the comment never closes
        } else {
            break;
        }
        skipped = true;
    }
    return skipped;
}

void CScriptParser::readToken(const ByteSet &delimiters, std::string &out) {
    while (char c = *pos_) {
        if (c == escape_) {
            consume(1);
            if (!*pos_)
                break;
            size_t n = charLength();
            out.append(pos_, n);
            consume(n);
            continue;
        }
        if (delimiters.contains(c))
            break;
        // Whole characters up to the next delimiter or escape byte, taken at once.
        const char *p = pos_;
        do
            p = nextChar(p);
        while (*p && *p != escape_ && !delimiters.contains(*p));
        out.append(pos_, static_cast<size_t>(p - pos_));
        advanceTo(p);
    }
}

void CScriptParser::readValue(const ByteSet &delimiters, std::string &out) {
    while (char c = *pos_) {
        if ((c == '\t' || c == '\r' || commentStart_.contains(c)) && skipBlanks(false, false))
            break;
        if (c == escape_) {
            consume(1);
            if (!*pos_)
                break;
            size_t n = charLength();
            out.append(pos_, n);
            consume(n);
            continue;
        }
        if (delimiters.contains(c))
            break;
        // Whole characters up to a delimiter, the escape byte, a blank that is skipped or the
        // start of a comment, taken at once.
        const char *p = pos_;
        do
            p = nextChar(p);
        while (!valueStop_.contains(*p) && !delimiters.contains(*p));
        out.append(pos_, static_cast<size_t>(p - pos_));
        advanceTo(p);
    }
}

void CScriptParser::parseTag(char open) {
    const char close = brackets_[open];
    prepareTagDelimiters(close);
    const ByteSet &nameEnd = tagNameEnd_;
    const ByteSet &keyEnd = tagKeyEnd_;
    std::string name;
    skipBlanks(true, false);
    readValue(nameEnd, name);
    AttributeMap attributes;
    if (*pos_ == close) {
        consume(1);
        if (!name.empty())
            onTag(open, close, name, attributes);
        return;
    }
    skipBlanks(true, true);
    int positional = 0;
    auto addPositional = [&](std::string &value) {
        if (!value.empty())
            attributes[std::to_string(positional++)] = std::move(value);
    };
    for (;;) {
        if (!*pos_)
            return; // an unterminated tag is dropped
        std::string key;
        readValue(keyEnd, key);
        if (*pos_ == close) {
            addPositional(key);
            break;
        }
        if (*pos_ != '=') {
            skipBlanks(true, true);
            if (*pos_ != '=') {
                addPositional(key);
                continue;
            }
        }
        consume(1); // '='
        skipBlanks(true, true);
        std::string value;
        if (*pos_ == '"') {
            consume(1);
            static const ByteSet quoteEnd{'"'};
            readToken(quoteEnd, value);
            if (*pos_ == '"')
                consume(1);
        } else {
            readValue(nameEnd, value);
            if (*pos_ == close) {
                if (!key.empty())
                    attributes[key] = std::move(value);
                break;
            }
        }
        if (!key.empty())
            attributes[key] = std::move(value);
        skipBlanks(true, true);
    }
    consume(1); // the closing byte
    onTag(open, close, name, attributes);
}

void CScriptParser::parseLineTag(char head) {
    static const ByteSet nameEnd{' ', '\n'};
    static const ByteSet argumentEnd{',', '\r', '\n'};
    const int32_t tagLine = line_;
    std::string name;
    skipBlanks(true, false);
    readValue(nameEnd, name);
    std::vector<std::string> arguments;
    // A line tag on the last line of a file without a final new line has no arguments
    // either (reading on would hand it one empty argument and drop it for want of tag.ini).
    if (*pos_ == '\n' || !*pos_) {
        consume(1);
        if (!name.empty())
            reportLineTag(tagLine, head, name, arguments);
        return;
    }
    skipBlanks(true, false);
    for (;;) {
        std::string argument;
        readToken(argumentEnd, argument);
        arguments.push_back(std::move(argument));
        if (*pos_ == ',') {
            consume(1);
            continue;
        }
        if (*pos_)
            consume(1); // the carriage return or new line that ends the list
        break;
    }
    reportLineTag(tagLine, head, name, arguments);
}

void CScriptParser::reportLineTag(int32_t tagLine, char head, const std::string &name,
                                  const std::vector<std::string> &arguments) {
    // The new line that ended the tag is behind the scan already; the tag, its block and its
    // warnings belong to the line it stands on. What the event itself reads (a Lua section)
    // still counts its lines.
    const int32_t linesAfter = line_ - tagLine;
    line_ = tagLine;
    onLineTag(head, name, arguments);
    line_ += linesAfter;
}

void CScriptParser::parseText() {
    if (lineHeadCount_)
        onLineHead();
    std::string text;
    text.reserve(64);
    const char *last = nullptr;
    size_t lastSize = 0;
    for (;;) {
        skipBlanks(false, false);
        char c = *pos_;
        if (!c || waitChars_.contains(c) || bracketOpen_.contains(c)) {
            onText(text);
            return;
        }
        if (c == '\n') {
            onText(text);
            onAutoInsert(last ? std::string(last, lastSize) : std::string());
            consume(1);
            return;
        }
        if (c == escape_) {
            consume(1);
            if (!*pos_)
                continue;
            size_t n = charLength();
            text.append(pos_, n);
            last = pos_;
            lastSize = n;
            consume(n);
            continue;
        }
        // Take this character (it may be a '/' that starts no comment), then a run of
        // ordinary ones in bulk.
        const char *run = pos_;
        const char *p = pos_;
        do {
            size_t n = 1;
            if (static_cast<unsigned char>(*p) >= 0x80) {
                n = leadLength_[static_cast<unsigned char>(*p)];
                if (n > static_cast<size_t>(end_ - p))
                    n = static_cast<size_t>(end_ - p);
                for (size_t i = 1; i < n; ++i)
                    if (p[i] == '\n')
                        ++line_;
            }
            last = p;
            lastSize = n;
            p += n;
        } while (!textSpecial_.contains(*p));
        text.append(run, static_cast<size_t>(p - run));
        pos_ = p;
        lineHeadCount_ = 0;
    }
}

} // namespace veltane
