// Photoshop document reader. Every size, count and offset read from the file is checked
// against the bytes that remain before anything is allocated or read.
#include "display/PsdLoader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "display/Layer.h"

namespace veltane {

namespace {

// Big-endian reads that fail (and stay failed) instead of running past the end.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data(data), size(size) {}
    bool ok() const { return !failed; }
    size_t position() const { return pos; }
    size_t left() const { return size - pos; }
    const uint8_t *here() const { return data + pos; }
    bool skip(uint64_t n) {
        if (failed || n > left()) {
            failed = true;
            return false;
        }
        pos += static_cast<size_t>(n);
        return true;
    }
    bool seekTo(size_t at) {
        if (failed || at > size)
            return failed = true, false;
        pos = at;
        return true;
    }
    uint32_t u8() { return static_cast<uint32_t>(take(1)); }
    uint32_t u16() { return static_cast<uint32_t>(take(2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    int32_t s32() { return static_cast<int32_t>(u32()); }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    bool tag(const char *fourBytes) {
        if (failed || left() < 4)
            return failed = true, false;
        bool same = std::memcmp(data + pos, fourBytes, 4) == 0;
        pos += 4;
        return same;
    }

private:
    uint64_t take(int n) {
        if (failed || left() < static_cast<size_t>(n)) {
            failed = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | data[pos++];
        return v;
    }
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool failed = false;
};

struct Header {
    int channels = 0;
    int width = 0;
    int height = 0;
};

// Signature, channel count, size, depth 8 and RGB mode, then the three skipped sections up to
// the layer-and-mask section. False when a requirement is not met.
bool readHeader(Reader &r, Header &h, bool anyChannelCount) {
    if (!r.tag("8BPS"))
        return false;
    r.skip(8); // version and reserved bytes
    h.channels = static_cast<int>(r.u16());
    if (!anyChannelCount && h.channels != 3 && h.channels != 4)
        return false;
    uint32_t height = r.u32(), width = r.u32();
    uint32_t depth = r.u16(), mode = r.u16();
    if (!r.ok() || depth != 8 || mode != 3)
        return false;
    if (width < 1 || height < 1 || width > kMaxPsdSide || height > kMaxPsdSide)
        return false;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    r.skip(r.u32()); // colour mode data
    r.skip(r.u32()); // image resources
    return r.ok();
}

// Reads count bytes from the file's position; false when fewer were there.
bool readExactly(CFile &file, uint8_t *out, size_t count) {
    while (count > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(count, 1u << 30));
        const uint32_t got = file.read(out, piece);
        if (got == 0)
            return false;
        out += got;
        count -= got;
    }
    return true;
}

// The byte of a pixel that a layer channel id fills: red 0, green 1, blue 2 -> bytes 2, 1, 0;
// negative ids (alpha) -> byte 3.
int byteOfChannel(int id) { return id < 0 ? 3 : 2 - id; }
// The merged image lists red, green, blue and then alpha.
int byteOfMergedChannel(int index) { return index < 3 ? 2 - index : 3; }

// Fills one channel of a surface from raw or PackBits data. False when the data ends early.
bool readChannel(Reader &r, ISurface &surface, int width, int height, int byteIndex, int compression) {
    if (compression == 0) {
        uint64_t bytes = static_cast<uint64_t>(width) * height;
        if (bytes > r.left())
            return false;
        for (int y = 0; y < height; ++y) {
            uint8_t *row = surface.getLine(y) + byteIndex;
            const uint8_t *in = r.here() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x)
                row[x * 4] = in[x];
        }
        return r.skip(bytes);
    }
    if (static_cast<uint64_t>(height) * 2 > r.left())
        return false;
    const uint8_t *counts = r.here();
    r.skip(static_cast<uint64_t>(height) * 2);
    for (int y = 0; y < height; ++y) {
        size_t count = (static_cast<size_t>(counts[y * 2]) << 8) | counts[y * 2 + 1];
        if (count > r.left())
            return false;
        if (count > 0 && !decodePackBitsRow(r.here(), count, surface.getLine(y) + byteIndex, width, 4))
            return false;
        r.skip(count);
    }
    return true;
}

// Removes the white matte (or only looks for any visible pixel); every alpha becomes 255 when
// there was none. Four-channel images only.
void finishAlpha(ISurface &surface, bool fourChannels, bool matteCorrection) {
    int width = surface.getWidth(), height = surface.getHeight();
    bool anyVisible = false;
    if (fourChannels) {
        for (int y = 0; y < height; ++y) {
            uint8_t *p = surface.getLine(y);
            for (int x = 0; x < width; ++x, p += 4) {
                int a = p[3];
                if (a == 0)
                    continue;
                anyVisible = true;
                if (!matteCorrection)
                    break;
                if (a < 255)
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<uint8_t>(std::clamp((p[c] - 255) * 256 / a + 255, 0, 255));
            }
        }
    }
    if (!fourChannels || !anyVisible)
        for (int y = 0; y < height; ++y) {
            uint8_t *p = surface.getLine(y);
            for (int x = 0; x < width; ++x)
                p[x * 4 + 3] = 255;
        }
}

} // namespace

bool decodePackBitsRow(const uint8_t *in, size_t inSize, uint8_t *out, size_t count, size_t stride) {
    size_t i = 0, written = 0;
    while (i < inSize) {
        unsigned n = in[i++];
        if (n < 128) {
            size_t literal = n + 1;
            if (literal > inSize - i)
                return false;
            for (size_t k = 0; k < literal; ++k, ++written)
                if (written < count)
                    out[written * stride] = in[i + k];
            i += literal;
        } else {
            if (i >= inSize)
                return false;
            uint8_t value = in[i++];
            for (size_t k = 0; k < 257 - n; ++k, ++written)
                if (written < count)
                    out[written * stride] = value;
        }
    }
    return true;
}

void CPsdLoader::getExtensions(std::vector<std::string> &extensions) { extensions = {"psd", "PSD"}; }

bool CPsdLoader::load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) {
    if (!surface || !file)
        return true;
    // Only the merged image is read: the header first, then the lengths of the three sections
    // before the image, which are passed over by seeking, then no more bytes than the image can
    // take. Layers make a document as large as they like; they are never read here.
    constexpr size_t kHeaderBytes = 26;
    std::vector<uint8_t> data(kHeaderBytes + 12);
    if (file->seek(0, 0) != 0 || file->read(data.data(), kHeaderBytes) != kHeaderBytes)
        return true;
    Reader header(data.data(), kHeaderBytes);
    if (!header.tag("8BPS") || !header.skip(8))
        return true;
    const uint64_t channels = header.u16(), height = header.u32(), width = header.u32();
    if ((channels != 3 && channels != 4) ||
        !isDecodeSizeAllowed(static_cast<int64_t>(width), static_cast<int64_t>(height), SURFACE_ARGB32))
        return true;
    const int64_t fileSize = file->getSize();
    int64_t position = static_cast<int64_t>(kHeaderBytes);
    for (int section = 0; section < 3; ++section) {
        uint8_t length[4];
        if (file->seek(position, 0) != 0 || file->read(length, 4) != 4)
            return true;
        position +=
            4 + (static_cast<int64_t>(length[0]) << 24 | length[1] << 16 | length[2] << 8 | length[3]);
        if (position > fileSize)
            return true;
    }
    // The compression word, then raw planes or PackBits rows (a row of w bytes never takes
    // more than w + w / 128 + 1 bytes) after their 16-bit lengths.
    const uint64_t rows = height * channels;
    const uint64_t imageBound =
        2 + std::max(rows * width, rows * 2 + rows * std::min<uint64_t>(65535, width + width / 128 + 1));
    const uint64_t wanted = std::min<uint64_t>(imageBound, static_cast<uint64_t>(fileSize - position));
    data.resize(kHeaderBytes + 12 + static_cast<size_t>(wanted)); // the three sections as empty
    if (file->seek(position, 0) != 0 ||
        !readExactly(*file, data.data() + kHeaderBytes + 12, static_cast<size_t>(wanted)))
        return true;
    return loadFromMemory(*surface, data.data(), data.size());
}

bool CPsdLoader::loadFromMemory(ISurface &surface, const uint8_t *data, size_t size) {
    Reader r(data, size);
    Header h;
    if (!readHeader(r, h, false))
        return true;
    r.skip(r.u32()); // layer and mask information
    uint32_t compression = r.u16();
    if (!r.ok() || compression > 1)
        return true;
    // The data must be able to hold the image before the surface is made.
    uint64_t planeBytes = static_cast<uint64_t>(h.width) * h.height;
    uint64_t minimum = compression == 0 ? planeBytes * h.channels : static_cast<uint64_t>(h.height) * h.channels * 2;
    int format = h.channels == 3 ? SURFACE_RGB32 : SURFACE_ARGB32;
    if (minimum > r.left() || !isDecodeSizeAllowed(h.width, h.height, format))
        return true;
    if (surface.create(h.width, h.height, format, 0))
        return true;
    surface.lock();
    if (compression == 0) {
        for (int c = 0; c < h.channels; ++c)
            if (!readChannel(r, surface, h.width, h.height, byteOfMergedChannel(c), 0))
                return true;
    } else {
        // All row byte counts first, channel by channel, then the packets in the same order.
        const uint8_t *counts = r.here();
        r.skip(static_cast<uint64_t>(h.height) * h.channels * 2);
        for (int c = 0; c < h.channels; ++c) {
            for (int y = 0; y < h.height; ++y) {
                size_t at = (static_cast<size_t>(c) * h.height + y) * 2;
                size_t count = (static_cast<size_t>(counts[at]) << 8) | counts[at + 1];
                if (count > r.left())
                    return true;
                if (count > 0 &&
                    !decodePackBitsRow(r.here(), count, surface.getLine(y) + byteOfMergedChannel(c), h.width, 4))
                    return true;
                r.skip(count);
            }
        }
    }
    finishAlpha(surface, h.channels == 4, matteCorrection);
    surface.extendEdges();
    return false;
}

bool CPsdLoader::loadLayers(PsdLayerList &layers, int &width, int &height, std::shared_ptr<CFile> file,
                            std::shared_ptr<IGraphicsRenderer> renderer) {
    layers.clear();
    if (!file || !renderer)
        return true;
    std::vector<uint8_t> data;
    if (!readWholeFile(*file, data, kMaxImageFileBytes))
        return true;
    return loadLayersFromMemory(layers, width, height, data.data(), data.size(), *renderer);
}

namespace {

struct LayerRecord {
    std::shared_ptr<ILayer> layer;
    std::shared_ptr<ISurface> surface;
    int width = 0;
    int height = 0;
    std::vector<std::pair<int, uint32_t>> channels; // id, data length
};

bool readLayerRecord(Reader &r, IGraphicsRenderer &renderer, LayerRecord &record, std::string &name) {
    record.layer = renderer.createLayer();
    record.surface = renderer.createSurface();
    if (!record.layer || !record.surface)
        return false;
    record.layer->setSurface(record.surface);
    int32_t top = r.s32(), left = r.s32(), bottom = r.s32(), right = r.s32();
    int channelCount = static_cast<int>(r.u16());
    if (!r.ok())
        return false;
    record.layer->setY(static_cast<float>(top));
    record.layer->setX(static_cast<float>(left));
    int64_t w = static_cast<int64_t>(right) - left, h = static_cast<int64_t>(bottom) - top;
    if (w > kMaxPsdSide || h > kMaxPsdSide)
        return false;
    if (w > 0 && h > 0) {
        int format = channelCount == 3 ? SURFACE_RGB32 : SURFACE_ARGB32;
        if (!isSurfaceSizeAllowed(w, h, format) || record.surface->create(static_cast<int>(w), static_cast<int>(h), format, 0))
            return false;
        record.width = static_cast<int>(w);
        record.height = static_cast<int>(h);
    }
    for (int c = 0; c < channelCount; ++c) {
        int id = r.s16();
        uint32_t length = r.u32();
        if (!r.ok() || id == -2) // a user-supplied layer mask is not supported
            return false;
        record.channels.emplace_back(id, length);
    }
    r.skip(4); // blend signature
    if (!r.ok() || r.left() < 4)
        return false;
    if (std::memcmp(r.here(), "scrn", 4) == 0)
        record.layer->setBlendMode(BLEND_SCREEN);
    else if (std::memcmp(r.here(), "mul ", 4) == 0)
        record.layer->setBlendMode(BLEND_MULTIPLY);
    r.skip(4);
    record.layer->setAlpha(static_cast<float>(r.u8()) / 255.0f);
    r.skip(7); // clipping, flags, filler, extra-data length
    r.skip(4); // layer mask data length (taken as 0)
    r.skip(r.u32()); // blending ranges
    uint32_t nameLength = r.u8();
    if (!r.ok() || nameLength > r.left())
        return false;
    const char *text = reinterpret_cast<const char *>(r.here());
    name.assign(text, std::find(text, text + nameLength, '\0'));
    r.skip(nameLength);
    r.skip((4 - (1 + nameLength) % 4) % 4);
    while (r.ok() && r.left() >= 4 && std::memcmp(r.here(), "8BIM", 4) == 0) {
        r.skip(8); // signature and key
        r.skip(r.u32());
    }
    return r.ok();
}

} // namespace

bool CPsdLoader::loadLayersFromMemory(PsdLayerList &layers, int &width, int &height, const uint8_t *data,
                                      size_t size, IGraphicsRenderer &renderer) {
    layers.clear();
    Reader r(data, size);
    Header h;
    if (!readHeader(r, h, true))
        return true;
    width = h.width;
    height = h.height;
    r.skip(4); // layer-and-mask section length
    r.skip(4); // layer info length
    int count = std::abs(static_cast<int>(r.s16()));
    if (!r.ok())
        return true;
    std::vector<LayerRecord> records;
    for (int i = 0; i < count; ++i) {
        LayerRecord record;
        std::string name;
        if (!readLayerRecord(r, renderer, record, name)) {
            layers.clear();
            return true;
        }
        layers.emplace_back(name, record.layer);
        records.push_back(std::move(record));
    }
    for (LayerRecord &record : records) {
        record.surface->lock();
        for (const auto &channel : record.channels) {
            // Each channel's bytes are consumed by its recorded length, whatever was written.
            size_t start = r.position();
            if (channel.second > r.left()) {
                layers.clear();
                return true;
            }
            Reader piece(r.here(), channel.second);
            uint32_t compression = piece.u16();
            if (!piece.ok() || compression > 1) {
                layers.clear();
                return true;
            }
            // Empty rectangles and channel ids above 2 write nothing.
            if (record.width > 0 && record.height > 0 && channel.first <= 2 &&
                !readChannel(piece, *record.surface, record.width, record.height, byteOfChannel(channel.first),
                             static_cast<int>(compression))) {
                layers.clear();
                return true;
            }
            r.seekTo(start + channel.second);
        }
        if (record.width > 0 && record.height > 0) {
            finishAlpha(*record.surface, record.channels.size() == 4, matteCorrection);
            record.surface->extendEdges();
        }
    }
    return false;
}

} // namespace veltane
