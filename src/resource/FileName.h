// A path split into directory part, file part and extension. Both '/' and '\' separate
// folders; only single-byte characters are taken for separators or dots.
#pragma once
#include <cstdint>
#include <string>

namespace veltane {

class CFileName {
public:
    explicit CFileName(const std::string &path = std::string());
    virtual ~CFileName();

    // Finds the file-part start (after the last separator) and the extension start (after
    // the last dot of the file part, -1 when it has none).
    void parse();
    // The text after the last dot of the file part, "" when there is none.
    std::string getExtension() const;
    // The path without ".extension"; the whole path when the file part has no dot.
    std::string getPathWithoutExtension() const;

    const std::string &getPath() const { return path; }
    std::string getDirectoryPart() const { return path.substr(0, static_cast<size_t>(fileStart)); }
    std::string getFilePart() const { return path.substr(static_cast<size_t>(fileStart)); }

protected:
    std::string path;
    bool backslashIsSeparator;
    int32_t charset;
    int32_t fileStart;
    int32_t extensionStart;
};

} // namespace veltane
