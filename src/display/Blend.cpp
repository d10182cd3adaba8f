// Software blending. Pixel arithmetic works per byte: F(x) is an arithmetic shift right by 8
// (rounding toward minus infinity, also for negative x), and the division by a new alpha is
// done in single precision and truncated, keeping the low 8 bits.
#include "display/Blend.h"

#include <algorithm>
#include <cstring>

#include "display/Layer.h"
#include "display/SurfaceCopy.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltane {

namespace {

// Each product of two bytes is scaled back with F rather than a division by 255, so F(255 * 255)
// is 254 and even a full weight loses one step.
inline int F(int x) { return x >> 8; }
// sat clamps only above 255; every sum passed to it in this file is non-negative, so no lower
// clamp is needed.
inline int sat(int x) { return x > 255 ? 255 : x; }
// Turns a premultiplied channel sum back into a plain channel by dividing by na / 255. Example:
// value 149 with na 254 gives 149 / 0.996 = 149.58, truncated to 149.
inline uint8_t divideByAlpha(int value, int na) {
    float scaled = static_cast<float>(value) / (static_cast<float>(na) / 255.0f);
    return static_cast<uint8_t>(static_cast<int>(scaled) & 0xFF);
}
// Packs the first three bytes of a pixel into the low 24 bits with the top byte 0, so a colour key
// can match only when its own top byte is 0.
inline uint32_t rgbOf(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

// Walks the region's rows, handing each target and source pixel to pixel(d, s).
template <class Pixel> void forEachPixel(ISurface &target, ISurface &source, const CBlitRegion &r, Pixel pixel) {
    // Both surfaces are locked before any row pointer is fetched; a null first line on either side
    // ends the walk without writing a pixel.
    target.lock();
    source.lock();
    if (!target.getLine(0) || !source.getLine(0))
        return;
    // The region is not clipped here: dstX/dstY and srcX/srcY plus width and height must already
    // lie inside both surfaces, at 4 bytes per pixel.
    for (int k = 0; k < r.height; ++k) {
        uint8_t *d = target.getLine(r.dstY + k) + static_cast<ptrdiff_t>(r.dstX) * 4;
        const uint8_t *s = source.getLine(r.srcY + k) + static_cast<ptrdiff_t>(r.srcX) * 4;
        for (int i = 0; i < r.width; ++i, d += 4, s += 4)
            pixel(d, s);
    }
}

// Walks the region's rows, handing whole rows to row(d, s, width).
template <class Row> void forEachRow(ISurface &target, ISurface &source, const CBlitRegion &r, Row row) {
    // Same locking and null check as forEachPixel; the row callback gets pointers to the first
    // pixel of each row and must step 4 bytes per pixel itself.
    target.lock();
    source.lock();
    if (!target.getLine(0) || !source.getLine(0))
        return;
    for (int k = 0; k < r.height; ++k)
        row(target.getLine(r.dstY + k) + static_cast<ptrdiff_t>(r.dstX) * 4,
            source.getLine(r.srcY + k) + static_cast<ptrdiff_t>(r.srcX) * 4, r.width);
}

// The rows that composite onto a target with alpha: weight w is L, sa or F(sa * L), and the
// new alpha is na = F((255 - w) * da) + w. Nothing of a pixel is written where na is 0.
struct NormalTerms {
    // Premultiplies the target channel by its alpha, keeps the share 255 - w of it and adds the
    // source weighted by w. Example: d 100, da 255, s 200, w 128 gives F(99 * 127) + F(200 * 128)
    // = 49 + 100 = 149, which compositeWithWeight divides by na 254 to 149.
    static int channel(int d, int s, int da, int w) { return F(F(d * da) * (255 - w)) + F(s * w); }
};
struct AddTerms {
    // The first term weights the saturated sum by the target alpha and w, the second keeps the
    // target's share not covered by w, the third keeps the weighted source where the target is
    // transparent (255 - da).
    static int channel(int d, int s, int da, int w) {
        int m = sat(d + s);
        return F(F(m * da) * w) + F(F(d * da) * (255 - w)) + F(F(s * w) * (255 - da));
    }
};
struct ScreenTerms {
    // e is the premultiplied target channel; the weighted source is added only in the room 255 - e
    // left above it, so the sum never falls below e.
    static int channel(int d, int s, int da, int w) {
        int e = F(d * da);
        return F(F(s * w) * (255 - e)) + e;
    }
};
// q and e are the premultiplied source and target: q * e is where both cover, e * (255 - w) is the
// target left uncovered, and q * (255 - da) is source over transparent target.
struct MultiplyTerms {
    static int channel(int d, int s, int da, int w) {
        int e = F(d * da);
        int q = F(s * w);
        return F(q * e) + F(e * (255 - w)) + F(q * (255 - da));
    }
};

// na follows over compositing of weight w onto alpha da. Example: w 128 on da 255 gives F(127 *
// 255) + 128 = 126 + 128 = 254; w 255 gives 255 whatever da is; w 0 on da 0 gives 0 and the pixel
// is left as it was.
template <class Terms> inline void compositeWithWeight(uint8_t *d, const uint8_t *s, int w) {
    int da = d[3];
    int na = F((255 - w) * da) + w;
    if (na == 0)
        return;
    int b = Terms::channel(d[0], s[0], da, w);
    int g = Terms::channel(d[1], s[1], da, w);
    int r = Terms::channel(d[2], s[2], da, w);
    d[0] = divideByAlpha(b, na);
    d[1] = divideByAlpha(g, na);
    d[2] = divideByAlpha(r, na);
    // na always fits a byte: for w below 255, F((255 - w) * da) is at most 254 - w, so na is at
    // most 254; only w 255 reaches 255.
    d[3] = static_cast<uint8_t>(na);
}

// Level uses the layer alpha L alone and treats the source as opaque, SourceAlpha uses s[3] alone,
// Both uses F(s[3] * L).
enum class Weight { Level, SourceAlpha, Both };

template <class Terms, Weight kind>
void compositeRows(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    forEachPixel(target, source, region, [L](uint8_t *d, const uint8_t *s) {
        // kind is a template argument, so this choice is fixed per instantiation. Example for
        // Both: s[3] 255 and L 128 give F(32640) = 127.
        int w = kind == Weight::Level ? L : kind == Weight::SourceAlpha ? s[3] : F(s[3] * L);
        compositeWithWeight<Terms>(d, s, w);
    });
}

// Per-pixel versions of the rows with vector kernels.
inline void normalOntoOpaquePixel(uint8_t *d, const uint8_t *s) {
    // Moves each colour byte toward the source by F(sa * (s - d)); the alpha byte is left alone.
    // Example: sa 128, s 200, d 100 give 100 + F(12800) = 150. With sa 255 and s above d the floor
    // stops at s - 1.
    int sa = s[3];
    if (sa == 0)
        return;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(d[c] + F(sa * (s[c] - d[c])));
}
inline void normalOntoOpaqueLevelPixel(uint8_t *d, const uint8_t *s, int L) {
    // The level is applied to the difference first and the source alpha after, F(F(L * (s - d)) *
    // sa); normalLevelHalf uses the same order with exact mulhi steps, so both paths give the same
    // bytes.
    int sa = s[3];
    if (sa == 0)
        return;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(d[c] + F(F(L * (s[c] - d[c])) * sa));
}
inline void addOntoOpaquePixel(uint8_t *d, const uint8_t *s) {
    // Adds the source colour scaled by its own alpha and clamps at 255; alpha 0 leaves the pixel
    // untouched.
    int sa = s[3];
    if (sa == 0)
        return;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(sat(d[c] + F(s[c] * sa)));
}

#if defined(__SSE2__)
// Four pixels at a time. F(x * y) for x in 0..255 and y in -255..255 is exact as
// mulhi(x << 7, y << 1): the product is x * y * 2^8 and mulhi drops 16 bits rounding down.
// Where a pixel's source alpha is 0 each formula gives the target back, so groups of
// transparent pixels are passed over; the target's alpha byte is never written.
inline __m128i broadcastAlpha(__m128i wide) {
    // Copies 16-bit word 3 of each pixel, its alpha, into all four words, so every channel is
    // multiplied by its own pixel's source alpha.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(wide, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
inline __m128i keepTargetAlpha(__m128i d, __m128i result) {
    // Takes the alpha byte from the old target and the three colour bytes from result.
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_or_si128(_mm_and_si128(alphaBytes, d), _mm_andnot_si128(alphaBytes, result));
}
// True only when all four source alpha bytes are 0; such groups are skipped without loading or
// storing the target.
inline bool allTransparent(__m128i s) {
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alphaBytes), _mm_setzero_si128())) == 0xFFFF;
}
// True only when all four source alpha bytes are 255, which lets the caller use normalOpaque and
// skip the widening to 16 bits.
inline bool allOpaque(__m128i s) {
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alphaBytes), alphaBytes)) == 0xFFFF;
}
// Where the source is opaque, d + F(255 (s - d)) is s - 1 where s > d and s elsewhere.
inline __m128i normalOpaque(__m128i s, __m128i d) {
    // Flipping the top bit turns the signed byte compare into an unsigned one; the compare gives
    // -1 where s > d, which added to s yields s - 1, and 0 elsewhere, leaving s.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    return _mm_add_epi8(s, _mm_cmpgt_epi8(_mm_xor_si128(s, flip), _mm_xor_si128(d, flip)));
}
inline __m128i normalHalf(__m128i s16, __m128i d16) {
    // The difference lies in -255..255 and is doubled for the mulhi identity; the alpha shifted by
    // 7 is at most 32640, so both fit signed 16-bit words. The alpha lane's result is discarded
    // later by keepTargetAlpha.
    __m128i diff = _mm_slli_epi16(_mm_sub_epi16(s16, d16), 1);
    __m128i a = _mm_slli_epi16(broadcastAlpha(s16), 7);
    return _mm_add_epi16(d16, _mm_mulhi_epi16(a, diff));
}
inline __m128i normalLevelHalf(__m128i s16, __m128i d16, __m128i level) {
    __m128i diff = _mm_slli_epi16(_mm_sub_epi16(s16, d16), 1);
    // The first mulhi gives F(L * (s - d)), again in -255..255, and doubling it readies it for the
    // second mulhi with the source alpha.
    __m128i t = _mm_slli_epi16(_mm_mulhi_epi16(level, diff), 1);
    __m128i a = _mm_slli_epi16(broadcastAlpha(s16), 7);
    return _mm_add_epi16(d16, _mm_mulhi_epi16(a, t));
}
// s * sa is at most 65025, which fits an unsigned 16-bit lane, so the low product and a logical
// shift give F(s * sa) exactly; the saturating byte add afterwards supplies sat.
inline __m128i addHalf(__m128i s16) { return _mm_srli_epi16(_mm_mullo_epi16(s16, broadcastAlpha(s16)), 8); }

// Groups of four go through the vector path; the up to three pixels left over use
// normalOntoOpaquePixel, which gives the same bytes.
void normalOntoOpaqueRowSse2(uint8_t *d, const uint8_t *s, int width) {
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= width; i += 4, d += 16, s += 16) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        if (allTransparent(sv))
            continue;
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
        __m128i result;
        if (allOpaque(sv)) {
            result = normalOpaque(sv, dv);
        } else {
            __m128i lo = normalHalf(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
            __m128i hi = normalHalf(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
            // Every half result lies in 0..255, so the unsigned saturating pack only narrows and
            // never clamps.
            result = _mm_packus_epi16(lo, hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), keepTargetAlpha(dv, result));
    }
    for (; i < width; ++i, d += 4, s += 4)
        normalOntoOpaquePixel(d, s);
}
void normalOntoOpaqueLevelRowSse2(uint8_t *d, const uint8_t *s, int width, int L) {
    const __m128i zero = _mm_setzero_si128();
    // This row is reached only through compositeRegion, which clamps L to 0..255, so L << 7 is at
    // most 32640 and fits a signed 16-bit word.
    const __m128i level = _mm_set1_epi16(static_cast<short>(L << 7));
    int i = 0;
    for (; i + 4 <= width; i += 4, d += 16, s += 16) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        if (allTransparent(sv))
            continue;
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
        __m128i lo = normalLevelHalf(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero), level);
        __m128i hi = normalLevelHalf(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero), level);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), keepTargetAlpha(dv, _mm_packus_epi16(lo, hi)));
    }
    for (; i < width; ++i, d += 4, s += 4)
        normalOntoOpaqueLevelPixel(d, s, L);
}
void addOntoOpaqueRowSse2(uint8_t *d, const uint8_t *s, int width) {
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= width; i += 4, d += 16, s += 16) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        if (allTransparent(sv))
            continue;
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
        __m128i add =
            _mm_packus_epi16(addHalf(_mm_unpacklo_epi8(sv, zero)), addHalf(_mm_unpackhi_epi8(sv, zero)));
        // The saturating byte add caps each colour at 255, as sat does in addOntoOpaquePixel.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), keepTargetAlpha(dv, _mm_adds_epu8(dv, add)));
    }
    for (; i < width; ++i, d += 4, s += 4)
        addOntoOpaquePixel(d, s);
}

#if defined(__x86_64__)
// The same with eight pixels at a time, on processors that have AVX2. The unpacks and the pack
// work inside each 128-bit lane, so they undo each other lane by lane.
#define VELTANE_AVX2 __attribute__((target("avx2")))
// The same word-3 broadcast as broadcastAlpha, done for each pixel inside both 128-bit lanes.
VELTANE_AVX2 inline __m256i broadcastAlpha8(__m256i wide) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(wide, _MM_SHUFFLE(3, 3, 3, 3)),
                                  _MM_SHUFFLE(3, 3, 3, 3));
}
VELTANE_AVX2 inline __m256i keepTargetAlpha8(__m256i d, __m256i result) {
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm256_or_si256(_mm256_and_si256(alphaBytes, d), _mm256_andnot_si256(alphaBytes, result));
}
VELTANE_AVX2 inline __m256i normalHalf8(__m256i s16, __m256i d16) {
    __m256i diff = _mm256_slli_epi16(_mm256_sub_epi16(s16, d16), 1);
    __m256i a = _mm256_slli_epi16(broadcastAlpha8(s16), 7);
    return _mm256_add_epi16(d16, _mm256_mulhi_epi16(a, diff));
}
VELTANE_AVX2 inline __m256i normalLevelHalf8(__m256i s16, __m256i d16, __m256i level) {
    __m256i diff = _mm256_slli_epi16(_mm256_sub_epi16(s16, d16), 1);
    __m256i t = _mm256_slli_epi16(_mm256_mulhi_epi16(level, diff), 1);
    __m256i a = _mm256_slli_epi16(broadcastAlpha8(s16), 7);
    return _mm256_add_epi16(d16, _mm256_mulhi_epi16(a, t));
}
VELTANE_AVX2 inline __m256i addHalf8(__m256i s16) {
    return _mm256_srli_epi16(_mm256_mullo_epi16(s16, broadcastAlpha8(s16)), 8);
}

VELTANE_AVX2 void normalOntoOpaqueRowAvx2(uint8_t *d, const uint8_t *s, int width) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    int i = 0;
    for (; i + 8 <= width; i += 8, d += 32, s += 32) {
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        // testz is true when no alpha bit is set in any of the eight pixels, so the group is
        // skipped as allTransparent does for four.
        if (_mm256_testz_si256(sv, alphaBytes))
            continue;
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d));
        __m256i result;
        // A movemask of -1 means all 32 bytes compared equal, that is, all eight source pixels are
        // fully opaque.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(sv, alphaBytes), alphaBytes)) == -1) {
            result = _mm256_add_epi8(
                sv, _mm256_cmpgt_epi8(_mm256_xor_si256(sv, flip), _mm256_xor_si256(dv, flip)));
        } else {
            __m256i lo = normalHalf8(_mm256_unpacklo_epi8(sv, zero), _mm256_unpacklo_epi8(dv, zero));
            __m256i hi = normalHalf8(_mm256_unpackhi_epi8(sv, zero), _mm256_unpackhi_epi8(dv, zero));
            result = _mm256_packus_epi16(lo, hi);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), keepTargetAlpha8(dv, result));
    }
    // The compiler leaves the upper halves dirty: SSE code after this would run slowly.
    _mm256_zeroupper();
    // d and s already point past the processed pixels, so the SSE2 row takes the remaining width -
    // i pixels, splitting them into a group of four and a scalar tail.
    normalOntoOpaqueRowSse2(d, s, width - i);
}
VELTANE_AVX2 void normalOntoOpaqueLevelRowAvx2(uint8_t *d, const uint8_t *s, int width, int L) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i level = _mm256_set1_epi16(static_cast<short>(L << 7));
    int i = 0;
    for (; i + 8 <= width; i += 8, d += 32, s += 32) {
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        if (_mm256_testz_si256(sv, alphaBytes))
            continue;
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d));
        __m256i lo = normalLevelHalf8(_mm256_unpacklo_epi8(sv, zero), _mm256_unpacklo_epi8(dv, zero), level);
        __m256i hi = normalLevelHalf8(_mm256_unpackhi_epi8(sv, zero), _mm256_unpackhi_epi8(dv, zero), level);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d),
                            keepTargetAlpha8(dv, _mm256_packus_epi16(lo, hi)));
    }
    // The compiler leaves the upper halves dirty: SSE code after this would run slowly.
    _mm256_zeroupper();
    // The remaining pixels are finished by the SSE2 row with the same level.
    normalOntoOpaqueLevelRowSse2(d, s, width - i, L);
}
VELTANE_AVX2 void addOntoOpaqueRowAvx2(uint8_t *d, const uint8_t *s, int width) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 8 <= width; i += 8, d += 32, s += 32) {
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        if (_mm256_testz_si256(sv, alphaBytes))
            continue;
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d));
        __m256i add = _mm256_packus_epi16(addHalf8(_mm256_unpacklo_epi8(sv, zero)),
                                          addHalf8(_mm256_unpackhi_epi8(sv, zero)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), keepTargetAlpha8(dv, _mm256_adds_epu8(dv, add)));
    }
    // The compiler leaves the upper halves dirty: SSE code after this would run slowly.
    _mm256_zeroupper();
    // Same hand-off of the remaining pixels as in the other two AVX2 rows.
    addOntoOpaqueRowSse2(d, s, width - i);
}
#undef VELTANE_AVX2

// Set once during static initialisation from the processor's feature bits; setBlendVectorWidth may
// overwrite it later.
bool useAvx2 = __builtin_cpu_supports("avx2");
#else
// On SSE2 builds that are not x86-64 no AVX2 code exists, so this flag only ever holds false.
bool useAvx2 = false;
#endif

// Checks the flag on every row, so a change made through setBlendVectorWidth takes effect at the
// next row.
void normalOntoOpaqueRow(uint8_t *d, const uint8_t *s, int width) {
#if defined(__x86_64__)
    if (useAvx2)
        return normalOntoOpaqueRowAvx2(d, s, width);
#endif
    normalOntoOpaqueRowSse2(d, s, width);
}
void normalOntoOpaqueLevelRow(uint8_t *d, const uint8_t *s, int width, int L) {
#if defined(__x86_64__)
    if (useAvx2)
        return normalOntoOpaqueLevelRowAvx2(d, s, width, L);
#endif
    normalOntoOpaqueLevelRowSse2(d, s, width, L);
}
void addOntoOpaqueRow(uint8_t *d, const uint8_t *s, int width) {
#if defined(__x86_64__)
    if (useAvx2)
        return addOntoOpaqueRowAvx2(d, s, width);
#endif
    addOntoOpaqueRowSse2(d, s, width);
}
#else
// Without SSE2 the flag exists only for setBlendVectorWidth to write; the three rows below are
// plain scalar loops over the pixel functions.
bool useAvx2 = false;
void normalOntoOpaqueRow(uint8_t *d, const uint8_t *s, int width) {
    for (int i = 0; i < width; ++i, d += 4, s += 4)
        normalOntoOpaquePixel(d, s);
}
void normalOntoOpaqueLevelRow(uint8_t *d, const uint8_t *s, int width, int L) {
    for (int i = 0; i < width; ++i, d += 4, s += 4)
        normalOntoOpaqueLevelPixel(d, s, L);
}
void addOntoOpaqueRow(uint8_t *d, const uint8_t *s, int width) {
    for (int i = 0; i < width; ++i, d += 4, s += 4)
        addOntoOpaquePixel(d, s);
}
#endif

} // namespace

// 0 selects the widest available rows; 256 asks for AVX2 and returns false, leaving the flag
// false, where the processor lacks it or the build is not x86-64; 128 forces the SSE2 or scalar
// rows; any other value returns false and changes nothing.
bool setBlendVectorWidth(int bits) {
#if defined(__x86_64__)
    if (bits == 0 || bits == 256) {
        useAvx2 = __builtin_cpu_supports("avx2");
        return bits == 0 || useAvx2;
    }
#endif
    if (bits == 128 || bits == 0) {
        useAvx2 = false;
        return true;
    }
    return false;
}

namespace reference {
// These run the same formulas pixel by pixel with no vector code, for comparison with the
// dispatched rows.
void blendNormalOntoOpaque(ISurface &target, ISurface &source, const CBlitRegion &region) {
    forEachPixel(target, source, region, normalOntoOpaquePixel);
}
void blendNormalOntoOpaqueWithLevel(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    forEachPixel(target, source, region, [L](uint8_t *d, const uint8_t *s) { normalOntoOpaqueLevelPixel(d, s, L); });
}
void blendAddOntoOpaque(ISurface &target, ISurface &source, const CBlitRegion &region) {
    forEachPixel(target, source, region, addOntoOpaquePixel);
}
} // namespace reference

// Normal blending at full level onto an opaque target; the row function picks the vector width.
void blendNormalOntoOpaque(ISurface &target, ISurface &source, const CBlitRegion &region) {
    forEachRow(target, source, region, normalOntoOpaqueRow);
}

// The source is taken as opaque: its alpha byte is ignored and the target becomes fully opaque
// with the source colour.
void copyOpaqueOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region) {
    forEachPixel(target, source, region, [](uint8_t *d, const uint8_t *s) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    });
}

// Opaque source at level L: the weight is L for every pixel and the source alpha byte is not read.
void blendNormalOpaqueSourceWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    compositeRows<NormalTerms, Weight::Level>(target, source, region, L);
}

void blendNormalOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region) {
    forEachPixel(target, source, region, [](uint8_t *d, const uint8_t *s) {
        // A float form of normal compositing by source alpha: A is the new alpha and colours are
        // un-premultiplied by A / 255. A is below 0.5 only when both alphas are 0, and then the
        // pixel is left alone.
        float sa = s[3];
        float da = d[3];
        float k = (255.0f - sa) / 255.0f;
        float A = da * k + sa;
        if (A < 0.5f)
            return;
        for (int c = 0; c < 3; ++c) {
            // Example: s 200 with sa 128 over d 100 with da 255: k is 0.498, A is 127 + 128 = 255,
            // v is 100.39 + 49.80 = 150.19, truncated to 150.
            float v = (s[c] * sa / 255.0f + d[c] * (da / 255.0f) * k) / (A / 255.0f);
            d[c] = static_cast<uint8_t>(static_cast<int>(v) & 0xFF);
        }
        d[3] = static_cast<uint8_t>(static_cast<int>(A) & 0xFF);
    });
}

// Weight Both: each pixel's source alpha is scaled by L before compositing.
void blendNormalWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    compositeRows<NormalTerms, Weight::Both>(target, source, region, L);
}

// Add with an opaque source: weight L, source alpha not read.
void blendAddOpaqueSourceWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    compositeRows<AddTerms, Weight::Level>(target, source, region, L);
}

// L 255 is passed only to fill the parameter; the SourceAlpha weight never reads it.
void blendAddOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region) {
    compositeRows<AddTerms, Weight::SourceAlpha>(target, source, region, 255);
}

void blendAddWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    compositeRows<AddTerms, Weight::Both>(target, source, region, L);
}

// t is the source colour scaled by L and then by its alpha, and d + t - F(t * d) adds t in
// proportion to the room above d. Example: d 128 and t 128 give 128 + 128 - 64 = 192.
void blendScreenOntoOpaqueWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    forEachPixel(target, source, region, [L](uint8_t *d, const uint8_t *s) {
        int sa = s[3];
        if (sa == 0)
            return;
        for (int c = 0; c < 3; ++c) {
            int t = F(F(s[c] * L) * sa);
            d[c] = static_cast<uint8_t>(sat(d[c] + t - F(t * d[c])));
        }
    });
}

void blendScreenOpaqueSourceWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    compositeRows<ScreenTerms, Weight::Level>(target, source, region, L);
}

void blendScreenOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region) {
    compositeRows<ScreenTerms, Weight::SourceAlpha>(target, source, region, 255);
}

void blendScreenWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    compositeRows<ScreenTerms, Weight::Both>(target, source, region, L);
}

void blendMultiplyOpaqueSourceWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    compositeRows<MultiplyTerms, Weight::Level>(target, source, region, L);
}

void blendMultiplyOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region) {
    compositeRows<MultiplyTerms, Weight::SourceAlpha>(target, source, region, 255);
}

void blendMultiplyWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L) {
    compositeRows<MultiplyTerms, Weight::Both>(target, source, region, L);
}

// Pixels whose colour equals key are skipped whatever their alpha; the others are composited with
// weight L alone, ignoring source alpha.
void blendColorKeyWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, uint32_t key, int L) {
    forEachPixel(target, source, region, [key, L](uint8_t *d, const uint8_t *s) {
        if (rgbOf(s) != key)
            compositeWithWeight<NormalTerms>(d, s, L);
    });
}

namespace {

// Rows onto an opaque (format 1) target; its fourth byte is not written.
bool compositeOntoOpaque(ISurface &t, ISurface &src, const CBlitRegion &r, int mode, int kind, int L,
                         uint32_t key) {
    // full selects the paths for L 255 that skip the level multiply; kind 1 treats the source as
    // opaque and never reads its alpha byte, kind 2 weights by it.
    bool full = L == 255;
    // each applies a per-channel formula to every pixel; eachWithAlpha skips pixels with source
    // alpha 0 and passes sa as the third argument.
    auto each = [&](auto perChannel) {
        forEachPixel(t, src, r, [&](uint8_t *d, const uint8_t *s) {
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>(perChannel(d[c], s[c]));
        });
    };
    auto eachWithAlpha = [&](auto perChannel) {
        forEachPixel(t, src, r, [&](uint8_t *d, const uint8_t *s) {
            int sa = s[3];
            if (sa == 0)
                return;
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>(perChannel(d[c], s[c], sa));
        });
    };
    switch (mode) {
    case BLEND_NORMAL:
        // Opaque full-level normal is handed to copySurfaceRect; the other cases are a scalar move
        // toward the source by L and the vector rows without and with level.
        if (kind == 1 && full)
            copySurfaceRect(t, src, r);
        else if (kind == 1)
            each([L](int d, int s) { return d + F(L * (s - d)); });
        else if (full)
            blendNormalOntoOpaque(t, src, r);
        else
            forEachRow(t, src, r, [L](uint8_t *d, const uint8_t *s, int w) { normalOntoOpaqueLevelRow(d, s, w, L); });
        return true;
    case BLEND_ADD:
        // Add: opaque sources add s or F(L * s); sources with alpha add the colour scaled by sa,
        // and by L first when below full; every sum is clamped at 255.
        if (kind == 1 && full)
            each([](int d, int s) { return sat(d + s); });
        else if (kind == 1)
            each([L](int d, int s) { return sat(d + F(L * s)); });
        else if (full)
            forEachRow(t, src, r, addOntoOpaqueRow);
        else
            eachWithAlpha([L](int d, int s, int sa) { return sat(d + F(sa * F(L * s))); });
        return true;
    case BLEND_MULTIPLY:
        // F(s * d) for s and d both 255 is 254, so white multiplied by white darkens by one step.
        if (kind == 1 && full)
            each([](int d, int s) { return F(s * d); });
        else if (kind == 1)
            each([L](int d, int s) { return F(d * (255 - F(L * (255 - s)))); });
        else if (full)
            eachWithAlpha([](int d, int s, int sa) { return F(d * (255 - F((255 - s) * sa))); });
        else
            eachWithAlpha([L](int d, int s, int sa) { return F(d * (255 - F(sa * F(L * (255 - s))))); });
        return true;
    case BLEND_COLORKEY:
        // Colour key ignores kind and never reads source alpha; matching pixels are left alone,
        // others are copied at full level or moved toward the source by L.
        forEachPixel(t, src, r, [&](uint8_t *d, const uint8_t *s) {
            if (rgbOf(s) == key)
                return;
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>(full ? s[c] : d[c] + F(L * (s[c] - d[c])));
        });
        return true;
    case BLEND_SCREEN:
        // Screen computes d + x - F(d * x), with x the source scaled by L, by sa or by both; the
        // last case goes to blendScreenOntoOpaqueWithAlpha, which applies L before sa.
        if (kind == 1 && full) {
            each([](int d, int s) { return sat(d + s - F(d * s)); });
        } else if (kind == 1) {
            each([L](int d, int s) {
                int tt = F(L * s);
                return sat(d + tt - F(d * tt));
            });
        } else if (full) {
            eachWithAlpha([](int d, int s, int sa) {
                int tt = F(s * sa);
                return sat(d + tt - F(tt * d));
            });
        } else {
            blendScreenOntoOpaqueWithAlpha(t, src, r, L);
        }
        return true;
    default:
        // An unknown mode draws nothing and returns false.
        return false;
    }
}

// Rows onto a target with alpha (format 2).
bool compositeOntoAlpha(ISurface &t, ISurface &src, const CBlitRegion &r, int mode, int kind, int L, uint32_t key) {
    bool full = L == 255;
    // An opaque source at full level leaves the pixel fully opaque, so alpha becomes 255 and each
    // formula mixes the blended colour with the plain source by da.
    auto opaqueSourceFull = [&](auto perChannel) {
        forEachPixel(t, src, r, [&](uint8_t *d, const uint8_t *s) {
            int da = d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>(perChannel(d[c], s[c], da));
            d[3] = 255;
        });
    };
    switch (mode) {
    case BLEND_NORMAL:
        if (kind == 1 && full)
            copyOpaqueOntoAlpha(t, src, r);
        else if (kind == 1)
            blendNormalOpaqueSourceWithAlpha(t, src, r, L);
        else if (full)
            blendNormalOntoAlpha(t, src, r);
        else
            blendNormalWithAlpha(t, src, r, L);
        return true;
    case BLEND_ADD:
        if (kind == 1 && full)
            opaqueSourceFull([](int d, int s, int da) { return F(sat(d + s) * da) + F(s * (255 - da)); });
        else if (kind == 1)
            blendAddOpaqueSourceWithAlpha(t, src, r, L);
        else if (full)
            blendAddOntoAlpha(t, src, r);
        else
            blendAddWithAlpha(t, src, r, L);
        return true;
    case BLEND_MULTIPLY:
        if (kind == 1 && full)
            opaqueSourceFull([](int d, int s, int da) { return F(F(d * da) * s) + F(s * (255 - da)); });
        else if (kind == 1)
            blendMultiplyOpaqueSourceWithAlpha(t, src, r, L);
        else if (full)
            blendMultiplyOntoAlpha(t, src, r);
        else
            blendMultiplyWithAlpha(t, src, r, L);
        return true;
    case BLEND_COLORKEY:
        // At full level kept pixels are copied and made opaque; below full they go through
        // compositeWithWeight with weight L.
        if (full) {
            forEachPixel(t, src, r, [key](uint8_t *d, const uint8_t *s) {
                if (rgbOf(s) == key)
                    return;
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            });
        } else {
            blendColorKeyWithAlpha(t, src, r, key, L);
        }
        return true;
    case BLEND_SCREEN:
        if (kind == 1 && full) {
            // e is the premultiplied target colour; the source fills only the room 255 - e above
            // it.
            opaqueSourceFull([](int d, int s, int da) {
                int e = F(d * da);
                return sat(e + F(s * (255 - e)));
            });
        } else if (kind == 1) {
            blendScreenOpaqueSourceWithAlpha(t, src, r, L);
        } else if (full) {
            blendScreenOntoAlpha(t, src, r);
        } else {
            blendScreenWithAlpha(t, src, r, L);
        }
        return true;
    default:
        return false;
    }
}

} // namespace

// The result reports that the region, source kind, target format and mode were accepted;
// forEachPixel can still draw nothing when a surface returns no lines.
bool compositeRegion(ISurface &target, ISurface &source, const CBlitRegion &region, int blendMode, int sourceKind,
                     int L, uint32_t colorKey) {
    // Alpha above 1 is reachable through tweens and easing; it must not wrap bytes.
    L = std::clamp(L, 0, 255);
    if (!region.valid || region.width < 1 || region.height < 1)
        return false;
    // Every row reads 4 bytes per pixel: an 8-bit source draws nothing, colour key included.
    if ((sourceKind != 1 && sourceKind != 2) || source.getBytesPerPixel() != 4)
        return false;
    // Apart from the copySurfaceRect path, the RGB32 paths never store the fourth byte, while the
    // ARGB32 paths write a new alpha per pixel.
    switch (target.getFormat()) {
    case SURFACE_RGB32:
        return compositeOntoOpaque(target, source, region, blendMode, sourceKind, L, colorKey);
    case SURFACE_ARGB32:
        return compositeOntoAlpha(target, source, region, blendMode, sourceKind, L, colorKey);
    default:
        return false;
    }
}

} // namespace veltane
