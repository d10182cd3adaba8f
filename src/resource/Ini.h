// Reader of INI-style text: [sections], key=value lines and ';' comments, aware of the
// multibyte characters of the current character set.
#pragma once
#include <map>
#include <memory>
#include <string>

namespace veltane {

class CIni {
public:
    using Section = std::map<std::string, std::string>;

    // The charset code starts as the process-wide one; callers may change it before parse.
    CIni();
    virtual ~CIni();

    int getCharset() const { return charset; }
    void setCharset(int code) { charset = code; }

    // Replaces all sections with those of the NUL-terminated text. Never fails and never reads
    // past the terminator.
    void parse(const char *text);

    // The value, or "" when the section or key is absent.
    std::string getString(const std::string &section, const std::string &key) const;
    // The value when the key is present (even empty), else the default.
    std::string readString(const std::string &section, const std::string &key, const std::string &defaultValue) const;
    // atoi of a present, non-empty value, else the default.
    int readInt(const std::string &section, const std::string &key, int defaultValue) const;
    // atoi of a present, non-empty value is non-zero, else the default.
    bool readBool(const std::string &section, const std::string &key, bool defaultValue) const;
    // atoi of the key in section "FONT" (0 when absent or empty).
    int getFontInt(const std::string &key) const;
    // "COLOR_32" of section "FONT" is non-empty and its atoi non-zero.
    bool getFontColor32() const;

    // A copy without leading and trailing tabs, line feeds, carriage returns and blanks.
    static std::string trim(const std::string &text);

    const std::map<std::string, Section> &getSections() const { return sections; }

private:
    const std::string *find(const std::string &section, const std::string &key) const;

    int charset;
    std::map<std::string, Section> sections;
};

std::shared_ptr<CIni> makeIni();

} // namespace veltane
