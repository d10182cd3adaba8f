// Decoding throughput of the PNG and JPEG loaders beside libpng's and libjpeg's own minimal
// decode loops on the same files, in alternating rounds of thread CPU time.
#include "BenchSupport.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "display/Jpg.h"
#include "display/Png.h"

using namespace veltane;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

std::shared_ptr<CSurface> photo() {
    auto s = makeSurface();
    s->create(kWidth, kHeight, 2, 0);
    std::mt19937 random(7);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t *p = s->getLine(y) + x * 4;
            p[0] = static_cast<uint8_t>(x / 5 + (random() & 15));
            p[1] = static_cast<uint8_t>(y / 3);
            p[2] = static_cast<uint8_t>((x + y) / 8);
            p[3] = static_cast<uint8_t>(x < kWidth / 2 ? 255 : y);
        }
    return s;
}

// libpng's simplified reader: one call into a BGRA buffer.
void plainPng(const MemoryBuffer &file, std::vector<uint8_t> &out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data, file.size);
    image.format = PNG_FORMAT_BGRA;
    out.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
}

void plainJpeg(const std::vector<uint8_t> &file, std::vector<uint8_t> &out) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    out.resize(static_cast<size_t>(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + static_cast<size_t>(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

} // namespace

int main() {
    auto image = photo();
    CPng png;
    MemoryBuffer pngFile;
    pngFile.data = new uint8_t[1 << 20];
    pngFile.capacity = 1 << 20;
    // The PNG is written at level 6 into the 1 MiB buffer allocated above; a nonzero result means
    // the save failed and the benchmark stops.
    if (png.save(image, pngFile, 6))
        return 1;
    CJpg jpg;
    std::vector<uint8_t> jpegFile(8 << 20);
    uint32_t jpegSize = jpg.save(image, jpegFile.data(), static_cast<uint32_t>(jpegFile.size()), 90);
    if (jpegSize == 0)
        return 1;
    // Shrinking to the bytes actually written lets plainJpeg hand libjpeg the exact file length.
    jpegFile.resize(jpegSize);

    auto surface = makeSurface();
    std::vector<uint8_t> out;
    bench::printLoad();
    // Mpixels per second; the aim: the loader costs at most 10 % more than the library's loop.
    const bench::Unit megapixels{"Mpixel/s", static_cast<double>(kWidth) * kHeight / 1e6, true};
    // sideBySide divides each round's time by this count, so every figure is per image.
    const int images = 20;
    // One untimed decode each way first, so growing the surface and resizing `out` happen before
    // the rounds are timed.
    png.loadFromMemory(*surface, pngFile.data, pngFile.size);
    plainPng(pngFile, out);
    bench::Pair pngPair = bench::sideBySide(
        9, images,
        [&] {
            for (int i = 0; i < images; ++i)
                png.loadFromMemory(*surface, pngFile.data, pngFile.size);
        },
        [&] {
            for (int i = 0; i < images; ++i)
                plainPng(pngFile, out);
        });
    // A ratio is library time / engine time, so the aim 1/1.1 ≈ 0.909 holds while the engine takes
    // at most 1.1 times as long: 10 ms against 11 ms just meets it.
    bench::printRatioLine("PNG 1280x720 RGBA", "libpng loop", megapixels, pngPair, 1.0 / 1.1);
    jpg.loadFromMemory(surface, jpegFile.data(), jpegSize, nullptr, 0);
    plainJpeg(jpegFile, out);
    bench::Pair jpegPair = bench::sideBySide(
        9, images,
        [&] {
            for (int i = 0; i < images; ++i)
                jpg.loadFromMemory(surface, jpegFile.data(), jpegSize, nullptr, 0);
        },
        [&] {
            for (int i = 0; i < images; ++i)
                plainJpeg(jpegFile, out);
        });
    bench::printRatioLine("JPEG 1280x720", "libjpeg loop", megapixels, jpegPair, 1.0 / 1.1);
    // pngFile owns no memory of its own; the buffer allocated for the save is released here.
    delete[] pngFile.data;
    return 0;
}
