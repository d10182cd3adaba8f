// The save file container: header and zlib body.
#include "save/SaveContainer.h"

#include <zlib.h>

#include <cstring>

#include "resource/LittleEndian.h"

namespace veltane {

namespace {

constexpr size_t HEADER_BYTES = 12;

} // namespace

bool encodeSaveContainer(uint8_t kind, const uint8_t *stream, size_t size, std::vector<uint8_t> &out) {
    out.clear();
    if (size > SAVE_MAX_STREAM_BYTES)
        return true;
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return true;
    // deflateBound holds the whole stream even for data that does not compress.
    const uLong bound = deflateBound(&z, static_cast<uLong>(size));
    out.resize(HEADER_BYTES + bound);
    z.next_in = const_cast<Bytef *>(stream);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data() + HEADER_BYTES;
    z.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&z, Z_FINISH);
    const uLong written = z.total_out;
    deflateEnd(&z);
    if (result != Z_STREAM_END) {
        out.clear();
        return true;
    }
    out.resize(HEADER_BYTES + written);
    std::memcpy(out.data(), SAVE_CONTAINER_MARK, sizeof SAVE_CONTAINER_MARK);
    out[3] = kind;
    putLittleEndian32(out.data() + 4, SAVE_VERSION);
    putLittleEndian32(out.data() + 8, static_cast<uint32_t>(size));
    return false;
}

bool hasSaveContainerMark(const uint8_t *data, size_t size) {
    return size >= sizeof SAVE_CONTAINER_MARK &&
           std::memcmp(data, SAVE_CONTAINER_MARK, sizeof SAVE_CONTAINER_MARK) == 0;
}

uint8_t saveKindOfRole(trust::SaveRole role) {
    switch (role) {
    case trust::SaveRole::Global:
        return SAVE_KIND_GLOBAL;
    case trust::SaveRole::System:
        return SAVE_KIND_SYSTEM;
    default:
        return SAVE_KIND_STATE;
    }
}

SaveContainerError decodeSaveContainer(const uint8_t *data, size_t size, SaveContainer &out,
                                       uint64_t streamLimit) {
    out.stream.reset();
    if (size < 8 || !hasSaveContainerMark(data, size))
        return SaveContainerError::NotAContainer;
    out.kind = data[3];
    out.version = getLittleEndian32(data + 4);
    if (out.version < SAVE_VERSION_FIRST || out.version > SAVE_VERSION_LAST)
        return SaveContainerError::Version;
    if (size > SAVE_MAX_FILE_BYTES)
        return SaveContainerError::StreamLength;
    if (out.version < 1002) {
        // The old layouts: the stream as it is, from offset 8.
        if (size - 8 > streamLimit)
            return SaveContainerError::OverLimit;
        out.attachMode = out.version == 1000 ? 1 : 0;
        out.stream = makeMemoryFromBytes(data + 8, static_cast<int32_t>(size - 8));
        return SaveContainerError::None;
    }
    // From 1002 on the length field belongs to the header: a file without it is cut short.
    if (size < HEADER_BYTES)
        return SaveContainerError::NotAContainer;
    const uint32_t length = getLittleEndian32(data + 8);
    const uint64_t body = size - HEADER_BYTES;
    if (length > SAVE_MAX_STREAM_BYTES || length > body * SAVE_MAX_INFLATE_RATIO)
        return SaveContainerError::StreamLength;
    if (length > streamLimit)
        return SaveContainerError::OverLimit;
    std::shared_ptr<CMemory> stream = makeMemory(static_cast<int32_t>(length));
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return SaveContainerError::DamagedBody;
    z.next_in = const_cast<Bytef *>(data + HEADER_BYTES);
    z.avail_in = static_cast<uInt>(body);
    // One byte more than the stream may take: a body that inflates to more is caught by
    // total_out, not by a full buffer that looks complete.
    uint8_t spare = 0;
    z.next_out = length > 0 ? stream->getData() : &spare;
    z.avail_out = length > 0 ? static_cast<uInt>(length) : 1;
    int result = inflate(&z, Z_FINISH);
    if (result != Z_STREAM_END && length > 0 && z.avail_out == 0) {
        // Full, but not at the stream's end: see whether more data follows.
        z.next_out = &spare;
        z.avail_out = 1;
        result = inflate(&z, Z_FINISH);
    }
    const uLong produced = z.total_out;
    inflateEnd(&z);
    if (result != Z_STREAM_END || produced != length)
        return SaveContainerError::DamagedBody;
    out.attachMode = 0;
    out.stream = std::move(stream);
    return SaveContainerError::None;
}

} // namespace veltane
