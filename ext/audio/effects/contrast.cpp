// contrast: a sine-shaped boost of the mid range. Works on integer values in both paths.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ext/audio/effects/level.h"
#include "ext/audio/effects/sample_map.h"
#include "ext/audio/effects/vector_sin.h"

namespace corvala::audio::effects {

namespace {

constexpr double ANGLE = 7.314590396335798e-10;  // pi / 2^32: full scale -> pi/2
constexpr double FULL_SCALE = 2147483647.0;

inline std::int32_t contrast_sample(double k, std::int32_t n) {
    const double d = static_cast<double>(n) * ANGLE;
    return round_saturate_i32(std::sin(d + k * std::sin(4.0 * d)) * FULL_SCALE);
}

#if defined(CORVALA_X86_64)

// The vector loops compute y = sin(d + k sin 4d) * FULL_SCALE with the vector sine, every other
// operation as the scalar code orders it, and keep a lane only where [y - MARGIN, y + MARGIN]
// rounds to one integer: round_saturate_i32 is monotone, and the scalar y lies in that interval.
// With E = SIN_X4_ERROR and k <= MAX_K, per step against the scalar values:
//   k sin 4d      differs by at most k E, plus two roundings of a value below 1/4 (2^-56 each);
//   its sum with d (below 2 in magnitude) adds two roundings of 2^-53 each;
//   the outer sine adds E, and libm's sin, within an ulp (2^-53) of sin at either argument,
//   passes the argument's difference on at most unchanged (|sin'| <= 1) plus 2^-52;
//   the product with FULL_SCALE scales all that and rounds twice below 2^31 (2^-23 each).
constexpr double MAX_K = 100.0 / 750.0;
constexpr double CONTRAST_ERROR =
    FULL_SCALE * ((1.0 + MAX_K) * SIN_X4_ERROR + 0x1p-55 + 0x1p-52 + 0x1p-52) + 0x1p-22;
constexpr double MARGIN = 0x1p-9;  // about 2.7 times CONTRAST_ERROR, itself about 7.3e-4
static_assert(MARGIN > 2.0 * CONTRAST_ERROR);

// Lanes whose bit in `ok` is clear take the scalar result: about one lane in 250, as the
// intervals are 2^-8 wide, so this stays out of the loops.
[[gnu::noinline, gnu::cold]] void recompute(double k, const std::int32_t* n, std::int32_t* out, unsigned ok,
                                            std::size_t lanes) {
    for (std::size_t j = 0; j < lanes; ++j) {
        if (!((ok >> j) & 1u)) out[j] = contrast_sample(k, n[j]);
    }
}

// n holds integer values (a zero may be -0.0, which gives the same result as 0).
CORVALA_TARGET_AVX2 inline __m128i contrast_x4(double k, __m256d n) {
    const __m256d d = _mm256_mul_pd(n, _mm256_set1_pd(ANGLE));
    __m256d valid_inner, valid_outer;
    const __m256d inner = sin_x4(_mm256_mul_pd(_mm256_set1_pd(4.0), d), valid_inner);
    const __m256d outer = sin_x4(_mm256_add_pd(d, _mm256_mul_pd(_mm256_set1_pd(k), inner)), valid_outer);
    const __m256d y = _mm256_mul_pd(outer, _mm256_set1_pd(FULL_SCALE));
    const __m128i lo = round_saturate_i32x4<false>(_mm256_sub_pd(y, _mm256_set1_pd(MARGIN)));
    const __m128i hi = round_saturate_i32x4<false>(_mm256_add_pd(y, _mm256_set1_pd(MARGIN)));
    const int ok = _mm256_movemask_pd(_mm256_and_pd(valid_inner, valid_outer)) &
                   _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi)));
    if (ok == 0xF) [[likely]] return lo;
    alignas(16) std::int32_t ns[4], out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ns), _mm256_cvttpd_epi32(n));
    _mm_store_si128(reinterpret_cast<__m128i*>(out), lo);
    recompute(k, ns, out, static_cast<unsigned>(ok), 4);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
}

CORVALA_TARGET_AVX2 std::size_t contrast_avx2(double k, std::int32_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), contrast_x4(k, _mm256_cvtepi32_pd(n)));
    }
    return i;
}

CORVALA_TARGET_AVX2 std::size_t contrast_avx2(double k, float* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        __m256d lo, hi;
        float_to_i32_samples_x8(_mm256_loadu_ps(data + i), lo, hi);
        const __m256i y = _mm256_setr_m128i(contrast_x4(k, lo), contrast_x4(k, hi));
        _mm256_storeu_ps(data + i, _mm256_mul_ps(_mm256_cvtepi32_ps(y), _mm256_set1_ps(0x1p-31f)));
    }
    return i;
}

CORVALA_TARGET_AVX512 inline __m256i contrast_x8(double k, __m512d n) {
    const __m512d d = _mm512_mul_pd(n, _mm512_set1_pd(ANGLE));
    __mmask8 valid_inner, valid_outer;
    const __m512d inner = sin_x8(_mm512_mul_pd(_mm512_set1_pd(4.0), d), valid_inner);
    const __m512d outer = sin_x8(_mm512_add_pd(d, _mm512_mul_pd(_mm512_set1_pd(k), inner)), valid_outer);
    const __m512d y = _mm512_mul_pd(outer, _mm512_set1_pd(FULL_SCALE));
    const __m256i lo = round_saturate_i32x8<false>(_mm512_sub_pd(y, _mm512_set1_pd(MARGIN)));
    const __m256i hi = round_saturate_i32x8<false>(_mm512_add_pd(y, _mm512_set1_pd(MARGIN)));
    const unsigned ok = valid_inner & valid_outer &
                        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(lo, hi))));
    if (ok == 0xFF) [[likely]] return lo;
    alignas(32) std::int32_t ns[8], out[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ns), _mm512_cvttpd_epi32(n));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), lo);
    recompute(k, ns, out, ok, 8);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(out));
}

CORVALA_TARGET_AVX512 std::size_t contrast_avx512(double k, std::int32_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), contrast_x8(k, _mm512_cvtepi32_pd(n)));
    }
    return i;
}

CORVALA_TARGET_AVX512 std::size_t contrast_avx512(double k, float* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        __m512d lo, hi;
        float_to_i32_samples_x16(_mm512_loadu_ps(data + i), lo, hi);
        const __m512i y = _mm512_inserti64x4(_mm512_castsi256_si512(contrast_x8(k, lo)), contrast_x8(k, hi), 1);
        _mm512_storeu_ps(data + i, _mm512_mul_ps(_mm512_cvtepi32_ps(y), _mm512_set1_ps(0x1p-31f)));
    }
    return i;
}

#endif

// How many samples the widest loop did; the scalar code does the rest. The error bound holds
// only for enhancements up to 100, the parser's limit.
template <typename T>
std::size_t contrast_vector(double k, T* data, std::size_t size, Isa isa) {
#if defined(CORVALA_X86_64)
    if (!(k >= 0.0 && k <= MAX_K)) return 0;
    if (isa == Isa::avx512) return contrast_avx512(k, data, size);
    if (isa == Isa::avx2) return contrast_avx2(k, data, size);
#else
    (void)k, (void)data, (void)size, (void)isa;
#endif
    return 0;
}

}  // namespace

void contrast(const ContrastParams& p, SampleBuffer<float>& buffer, Isa isa) {
    const double k = p.enhancement / 750.0;
    float* data = buffer.data();
    for (std::size_t i = contrast_vector(k, data, buffer.size(), isa); i < buffer.size(); ++i) {
        data[i] = i32_to_float_sample(contrast_sample(k, float_to_i32_sample(data[i])));
    }
}

void contrast(const ContrastParams& p, SampleBuffer<std::int32_t>& buffer, Isa isa) {
    const double k = p.enhancement / 750.0;
    std::int32_t* data = buffer.data();
    for (std::size_t i = contrast_vector(k, data, buffer.size(), isa); i < buffer.size(); ++i) {
        data[i] = contrast_sample(k, data[i]);
    }
}

}  // namespace corvala::audio::effects
