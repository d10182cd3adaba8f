// Generic scanner of scenario text: comments, escapes, wait characters, bracketed tags, line
// tags and text. It reports what it finds through virtual events that do nothing here; the
// scenario parser (CVeltaneParser) turns them into blocks.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "language/ScriptBlock.h"

namespace veltane {

// A set of single bytes, tested in constant time.
struct ByteSet {
    bool has[256] = {};
    ByteSet() = default;
    ByteSet(std::initializer_list<unsigned char> bytes) {
        for (unsigned char b : bytes)
            has[b] = true;
    }
    bool contains(char c) const { return has[static_cast<unsigned char>(c)]; }
    void add(char c) { has[static_cast<unsigned char>(c)] = true; }
    void clear() { *this = ByteSet(); }
};

class CScriptParser {
public:
    CScriptParser();
    virtual ~CScriptParser();
    CScriptParser(const CScriptParser &) = delete;
    CScriptParser &operator=(const CScriptParser &) = delete;

    // The NUL-terminated text to scan; the caller keeps it alive while parsing. Scanning
    // stops at the first NUL byte.
    virtual void setText(const char *text);
    virtual int getEncoding() const { return code_; }
    virtual void setEncoding(int code);
    // Scans the whole text, reporting through the events below.
    virtual void parse();

    int32_t getLine() const { return line_; }

protected:
    virtual void onWaitChar(char) {}
    // head is the line-command byte ('*' for labels) or 0 for a line tag started by a letter.
    virtual void onLineTag(char, const std::string &, const std::vector<std::string> &) {}
    // The attribute map may be taken over by the handler.
    virtual void onTag(char, char, const std::string &, AttributeMap &) {}
    virtual void onLineHead() {}
    // The text may be taken over by the handler.
    virtual void onText(std::string &) {}
    // The last character of a text line that ended at a new line ("" when there was none).
    virtual void onAutoInsert(const std::string &) {}
    virtual void onBlankLine() {}
    virtual void parseLineTag(char head);
    virtual void parseTag(char open);
    virtual void parseText();
    // Skips tabs, carriage returns and comments, and blanks / new lines when asked;
    // returns true when anything was skipped.
    virtual bool skipBlanks(bool spaces, bool newlines);
    // Appends everything up to the first delimiter; the escape byte takes the following
    // character literally; multibyte characters are taken whole.
    virtual void readToken(const ByteSet &delimiters, std::string &out);
    // readToken that also ends at (and consumes) a tab, carriage return or comment.
    virtual void readValue(const ByteSet &delimiters, std::string &out);

    // Calls onLineTag with the line counter at tagLine, the line the tag began on.
    void reportLineTag(int32_t tagLine, char head, const std::string &name,
                       const std::vector<std::string> &arguments);
    // The main scan loop from the current position to the NUL; parse() and inserted texts
    // run it.
    void scan();
    // Length of the character at the current position, never past the NUL.
    size_t charLength() const {
        if (static_cast<unsigned char>(*pos_) < 0x80)
            return 1;
        size_t n = leadLength_[static_cast<unsigned char>(*pos_)];
        size_t left = static_cast<size_t>(end_ - pos_);
        return n > left ? left : n;
    }
    // Consumes n bytes (all of them before the NUL), counting lines and the line head.
    void consume(size_t n);
    // Consumes everything up to p (a character boundary at or before the NUL) as consume does.
    void advanceTo(const char *p);
    // The start of the character after the one at p, never past the NUL.
    const char *nextChar(const char *p) const {
        unsigned char b = static_cast<unsigned char>(*p);
        if (b < 0x80)
            return p + 1;
        size_t n = leadLength_[b];
        size_t left = static_cast<size_t>(end_ - p);
        return p + (n > left ? left : n);
    }
    // The name and key delimiters of a tag closed by close.
    void prepareTagDelimiters(char close);
    bool atLineComment() const;
    int atBlockComment() const; // index of the opening marker, or -1
    void buildLeadTable();

    const char *start_ = "";
    const char *pos_ = start_;
    const char *end_ = start_;
    int32_t line_ = 1;
    int32_t lineHeadCount_ = 1;
    int32_t code_ = 0;
    ByteSet waitChars_{'@'};
    ByteSet lineCommandHeads_{'*'};
    std::map<char, char> brackets_{{'[', ']'}};
    std::vector<std::string> lineCommentMarkers_{"//", ";"};
    std::vector<std::pair<std::string, std::string>> blockCommentMarkers_{{"/*", "*/"}};
    bool lineTagsOn_ = true;
    char escape_ = '\\';

    // Derived lookups for the hot loops, rebuilt when the marker sets change.
    uint8_t leadLength_[256] = {};
    void rebuildSpecials();
    ByteSet commentStart_; // first bytes of every comment marker
    ByteSet textSpecial_;  // bytes that end a plain run of text
    ByteSet valueStop_;    // bytes that may end a run of a value: blanks skipped, escape, comments
    ByteSet bracketOpen_;  // the opening bytes of brackets_
    char tagClose_ = 0;    // the closing byte the two sets below were made for
    ByteSet tagNameEnd_;
    ByteSet tagKeyEnd_;
};

} // namespace veltane
