// Multipart/form-data bodies.
#include "net/MimeMultiPart.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "resource/BinaryStream.h"
#include "resource/Memory.h"

namespace veltane {

namespace {

// 32 random hexadecimal digits behind a fixed prefix.
std::string makeBoundary() {
    // One generator serves every call and is seeded once, when this function first runs, from the
    // system's random device.
    static std::mt19937_64 generator{std::random_device{}()};
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "veltane-";
    for (int i = 0; i < 2; ++i) {
        uint64_t bits = generator();
        // Each 64-bit draw yields 16 hexadecimal digits, lowest nibble first; for example, bits
        // ending in 0x2f emit 'f' and then '2'. Two draws make the 32 digits.
        for (int j = 0; j < 16; ++j, bits >>= 4)
            out += kDigits[bits & 15];
    }
    return out;
}

// Searches the raw bytes with Boyer-Moore-Horspool, so 0 bytes inside the content are searched
// like any other byte.
bool contains(const char *bytes, size_t size, const std::string &needle) {
    return std::search(bytes, bytes + size,
                       std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) != bytes + size;
}

bool occursInPart(const CMimeMultiPart &part, const std::string &boundary) {
    if (contains(part.header.data(), part.header.size(), boundary))
        return true;
    // When a data block is set, only it is searched, not the text, because the writer sends the
    // block instead of the text.
    if (part.data)
        return contains(reinterpret_cast<const char *>(part.data->getData()),
                        static_cast<size_t>(part.data->getSize()), boundary);
    return contains(part.text.data(), part.text.size(), boundary);
}

} // namespace

std::shared_ptr<CMimeMultiPart> makeMultiPartValue(const std::string &header, const std::string &text) {
    auto part = std::make_shared<CMimeMultiPart>();
    part->header = header;
    part->text = text;
    return part;
}

std::shared_ptr<CMimeMultiPart> makeMultiPartData(const std::string &header, std::shared_ptr<CMemory> data) {
    auto part = std::make_shared<CMimeMultiPart>();
    part->header = header;
    part->data = std::move(data);
    return part;
}

void writeMultipartBody(CBinaryStream &stream, std::string &boundary,
                        const std::vector<std::shared_ptr<CMimeMultiPart>> &parts) {
    // Null parts are ignored here, just as the writing loop below skips them.
    auto occurs = [&parts](const std::string &candidate) {
        return std::any_of(parts.begin(), parts.end(),
                           [&candidate](const auto &part) { return part && occursInPart(*part, candidate); });
    };
    // Draws again until no part's header or content contains the boundary. Only then is the
    // delimiter safe to use for every part.
    do
        boundary = makeBoundary();
    while (occurs(boundary));
    const std::string delimiter = "--" + boundary;
    auto write = [&stream](const std::string &text) {
        stream.write(text.data(), static_cast<uint32_t>(text.size()));
    };
    for (const auto &part : parts) {
        if (!part)
            continue;
        // Each part is written as the delimiter line, its header lines, and an empty line that
        // ends the header. The content and a CR LF follow before the next delimiter.
        write(delimiter + "\r\n" + part->header + "\r\n\r\n");
        if (part->data)
            stream.write(part->data->getData(), static_cast<uint32_t>(part->data->getSize()));
        else
            write(part->text);
        write("\r\n");
    }
    // The closing delimiter ends with two extra hyphens, which mark the end of the body.
    write(delimiter + "--\r\n");
}

} // namespace veltane
