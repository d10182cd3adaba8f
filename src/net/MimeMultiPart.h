// One part of a multipart/form-data body, and the writer of a whole body.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace veltane {

class CMemory;
class CBinaryStream;

class CMimeMultiPart {
public:
    virtual ~CMimeMultiPart() = default;

    // The part's header lines without the final CR LF (a Content-Disposition line).
    std::string header;
    // The content when there is no data block.
    std::string text;
    // The content as bytes; when set it is sent instead of the text.
    std::shared_ptr<CMemory> data;
};

std::shared_ptr<CMimeMultiPart> makeMultiPartValue(const std::string &header, const std::string &text);
std::shared_ptr<CMimeMultiPart> makeMultiPartData(const std::string &header, std::shared_ptr<CMemory> data);

// Appends the body of the parts, in order, to the stream and hands back its boundary for the
// Content-Type header ("multipart/form-data; boundary=" and the boundary). The boundary is
// random and drawn again while any part's header or content contains it.
void writeMultipartBody(CBinaryStream &stream, std::string &boundary,
                        const std::vector<std::shared_ptr<CMimeMultiPart>> &parts);

} // namespace veltane
