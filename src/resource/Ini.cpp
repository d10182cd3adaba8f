// The INI reader's state machine and getters.
#include "resource/Ini.h"

#include "platform/Charset.h"
#include "platform/Numbers.h"

#include <cstring>

namespace veltane {

CIni::CIni() : charset(getCharsetCode()) {}

CIni::~CIni() = default;

std::shared_ptr<CIni> makeIni() { return std::make_shared<CIni>(); }

// The blanks are tab, line feed, carriage return and space.
std::string CIni::trim(const std::string &text) {
    const char *blanks = "\t\n\r ";
    size_t first = text.find_first_not_of(blanks);
    // All-blank or empty text returns here, before find_last_not_of would also give npos.
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A five-state machine walks the text one character at a time. The section being built is stored
// only when the next '[' starts or the text ends, so keys before the first '[' land in the section
// named "". Example: "a=1\n[S]\nb=2" gives "" = {a: 1} and S = {b: 2}.
void CIni::parse(const char *text) {
    sections.clear();
    if (!text) return;
    enum State { START, SECTION_NAME, KEY, VALUE, COMMENT } state = START;
    const size_t size = std::strlen(text);
    std::string sectionName, key, value;
    Section current;
    auto storeEntry = [&] {
        // Keys and values are trimmed when stored; a key repeated within one section keeps its
        // last value.
        current[trim(key)] = trim(value);
        key.clear();
        value.clear();
    };
    // A repeated section name discards the earlier section wholesale.
    auto storeSection = [&] { sections[sectionName] = current; };

    size_t i = 0;
    while (i < size) {
        // The byte length of the character at i; the delimiter checks below require length 1, so
        // multibyte trail bytes are never taken for delimiters.
        const size_t length = characterLengthAt(text, size, i, charset);
        const char c = text[i];
        const bool single = length == 1;
        switch (state) {
        case START:
            // Leading blanks and empty lines are skipped between entries.
            if (single && (c == '\t' || c == '\n' || c == '\r' || c == ' ')) break;
            if (single && c == ';') {
                state = COMMENT;
            } else if (single && c == '[') {
                storeSection();
                sectionName.clear();
                current.clear();
                state = SECTION_NAME;
            } else {
                // Any other first character begins a key, even '=' or ']'.
                key.append(text + i, length);
                state = KEY;
            }
            break;
        case SECTION_NAME:
        case KEY: {
            // Section names and keys share the escape and carriage-return handling; only their
            // terminators differ.
            std::string &buffer = state == KEY ? key : sectionName;
            if (single && state == SECTION_NAME && c == ']') {
                state = START;
            } else if (single && state == KEY && c == '=') {
                state = VALUE;
            } else if (single && c == '\r') {
            } else if (single && c == '\\') {
                // The escaped byte is taken as it is; a backslash at the very end has none.
                if (i + 1 < size) {
                    // The byte after '\' is copied as it is, and the loop goes on at i + 2 without
                    // the usual advance. Example: "a\=b=c" gives key "a=b" with value "c".
                    buffer.push_back(text[i + 1]);
                    i += 2;
                    continue;
                }
            } else {
                buffer.append(text + i, length);
            }
            break;
        }
        case VALUE:
            // A value ends only at a line feed, so ';' inside a value is kept, and backslashes in
            // values are not escapes.
            if (single && c == '\n') {
                storeEntry();
                state = START;
            } else if (!(single && c == '\r')) {
                value.append(text + i, length);
            }
            break;
        case COMMENT:
            if (single && c == '\n') state = START;
            break;
        }
        i += length;
    }
    // A last line without a line feed is still stored, and a trailing bare key such as "flag" is
    // stored with an empty value.
    if (!key.empty()) storeEntry();
    // Stores the last section; for text with no '[' this creates the "" section.
    storeSection();
}

// The pointer points into sections and is valid until the next parse.
const std::string *CIni::find(const std::string &section, const std::string &key) const {
    auto s = sections.find(section);
    if (s == sections.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

std::string CIni::getString(const std::string &section, const std::string &key) const {
    const std::string *value = find(section, key);
    return value ? *value : std::string();
}

std::string CIni::readString(const std::string &section, const std::string &key,
                             const std::string &defaultValue) const {
    const std::string *value = find(section, key);
    return value ? *value : defaultValue;
}

int CIni::readInt(const std::string &section, const std::string &key, int defaultValue) const {
    const std::string *value = find(section, key);
    // An empty value counts as absent: with "X=" and default 5 this returns 5, where readString
    // returns "".
    return value && !value->empty() ? atoi32(*value) : defaultValue;
}

bool CIni::readBool(const std::string &section, const std::string &key, bool defaultValue) const {
    const std::string *value = find(section, key);
    return value && !value->empty() ? atoi32(*value) != 0 : defaultValue;
}

int CIni::getFontInt(const std::string &key) const { return atoi32(getString("FONT", key)); }

bool CIni::getFontColor32() const {
    std::string value = getString("FONT", "COLOR_32");
    return !value.empty() && atoi32(value) != 0;
}

} // namespace veltane
