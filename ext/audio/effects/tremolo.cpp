// tremolo: amplitude modulation by a raised sine that starts at its maximum.
#include <cmath>
#include <numbers>

#include "ext/audio/effects/level.h"
#include "ext/audio/effects/sample_map.h"
#include "ext/audio/effects/vector_sin.h"

namespace corvala::audio::effects {

namespace {

// Holds the depth D and frequency f; operator() gives the multiplier for an absolute sample index,
// so a loop starting at a later index continues the same waveform.
struct Modulation {
    double D;
    double f;
    double operator()(std::size_t i) const {
        // The 0.25 phase offset makes the argument pi/2 at i = 0, so the multiplier starts at (1 -
        // D) + D = 1; half a period later it reaches 1 - 2D, so D = 0.25 swings between 1 and 0.5.
        return (1.0 - D) + D * std::sin(2.0 * std::numbers::pi * (f * static_cast<double>(i) / EFFECT_SAMPLE_RATE + 0.25));
    }
};

#if defined(CORVALA_X86_64)

// The multiplier of four consecutive samples from sin_x4, computed in the scalar order. It lies
// within MODULATION_ERROR of the scalar one: D <= 1/2 scales the sine's error, and the product
// and the sum round twice more.
constexpr double MODULATION_ERROR = SIN_X4_ERROR + 0x1p-51;
constexpr double MARGIN = 0x1p-40;  // 3 times MODULATION_ERROR
static_assert(MARGIN > 2.0 * MODULATION_ERROR);

// Repeats the scalar steps in their order: f times index, divided by the rate, plus 0.25, times
// the same folded 2 pi constant, then D times the sine plus (1 - D). Only the sine's error
// separates a lane from m(i); valid receives the lanes sin_x4 marks valid.
CORVALA_TARGET_AVX2 inline __m256d modulation_x4(const Modulation& m, __m256d index, __m256d& valid) {
    const __m256d u = _mm256_add_pd(
        _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(m.f), index), _mm256_set1_pd(EFFECT_SAMPLE_RATE)),
        _mm256_set1_pd(0.25));
    const __m256d s = sin_x4(_mm256_mul_pd(_mm256_set1_pd(2.0 * std::numbers::pi), u), valid);
    return _mm256_add_pd(_mm256_set1_pd(1.0 - m.D), _mm256_mul_pd(_mm256_set1_pd(m.D), s));
}

// Every value within MARGIN of the vector multiplier rounds to the same float (or the same
// integer) where the two ends of that interval do, the scalar multiplier's included; other
// lanes are recomputed with the scalar code.
CORVALA_TARGET_AVX2 std::size_t tremolo_avx2(const Modulation& m, float* data, std::size_t size) {
    std::size_t i = 0;
    // Indices are kept as doubles and stepped by 4; they stay exact integers, so each lane uses
    // the same i the scalar code converts.
    __m256d index = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const __m256d margin = _mm256_set1_pd(MARGIN);
    for (; i + 4 <= size; i += 4, index = _mm256_add_pd(index, _mm256_set1_pd(4.0))) {
        __m256d valid;
        const __m256d v = modulation_x4(m, index, valid);
        // Both ends are rounded to float; when they agree, the scalar multiplier between them
        // rounds to that same float, which is the factor the scalar path uses.
        const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(v, margin));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(v, margin));
        const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(lo), _mm_castps_si128(hi));
        // Bit j is set only where lane j's sine is valid and its interval collapsed to one float.
        const int ok = _mm256_movemask_pd(valid) & _mm_movemask_ps(_mm_castsi128_ps(same));
        if (ok == 0xF) {
            // The float products then equal buffer[i] *= static_cast<float>(m(i)) bit for bit.
            _mm_storeu_ps(data + i, _mm_mul_ps(_mm_loadu_ps(data + i), lo));
            continue;
        }
        alignas(16) float factor[4];
        _mm_store_ps(factor, lo);
        for (std::size_t j = 0; j < 4; ++j) {
            // In a mixed group, kept lanes take their float from lo and the others recompute m(i +
            // j) with the scalar sine.
            data[i + j] *= (static_cast<unsigned>(ok) >> j) & 1u ? factor[j] : static_cast<float>(m(i + j));
        }
    }
    return i;
}

CORVALA_TARGET_AVX2 std::size_t tremolo_avx2(const Modulation& m, std::int32_t* data, std::size_t size) {
    std::size_t i = 0;
    __m256d index = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const __m256d margin = _mm256_set1_pd(MARGIN);
    const __m256d slack = _mm256_set1_pd(0x1p-20);  // the product's own rounding, twice over
    for (; i + 4 <= size; i += 4, index = _mm256_add_pd(index, _mm256_set1_pd(4.0))) {
        __m256d valid;
        const __m256d v = modulation_x4(m, index, valid);
        const __m256d n = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        const __m256d y = _mm256_mul_pd(v, n);
        // A multiplier error of at most MARGIN moves the product by at most |n| times MARGIN, and
        // slack covers the rounding. With n = 2^31 - 1 the width is about 2^-9; with n = 1000 it
        // is about 2^-20, so only products that close to a half-integer fall back.
        const __m256d width =
            _mm256_add_pd(_mm256_mul_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), n), margin), slack);
        // There is no NaN masking here; a lane whose sine is not valid has its bit clear in ok and
        // is recomputed, whatever lo holds.
        const __m128i lo = round_saturate_i32x4<false>(_mm256_sub_pd(y, width));
        const __m128i hi = round_saturate_i32x4<false>(_mm256_add_pd(y, width));
        const int ok = _mm256_movemask_pd(valid) & _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi)));
        if (ok == 0xF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), lo);
            continue;
        }
        alignas(16) std::int32_t rounded[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(rounded), lo);
        for (std::size_t j = 0; j < 4; ++j) {
            // Nothing from this group has been stored yet, so data[i + j] is still the original
            // sample for the scalar recomputation.
            data[i + j] = (static_cast<unsigned>(ok) >> j) & 1u ? rounded[j]
                                        : round_saturate_i32(m(i + j) * static_cast<double>(data[i + j]));
        }
    }
    return i;
}

// The AVX2 loops over eight lanes, with sin_x8.
CORVALA_TARGET_AVX512 inline __m512d modulation_x8(const Modulation& m, __m512d index, __mmask8& valid) {
    const __m512d u = _mm512_add_pd(
        _mm512_div_pd(_mm512_mul_pd(_mm512_set1_pd(m.f), index), _mm512_set1_pd(EFFECT_SAMPLE_RATE)),
        _mm512_set1_pd(0.25));
    const __m512d s = sin_x8(_mm512_mul_pd(_mm512_set1_pd(2.0 * std::numbers::pi), u), valid);
    return _mm512_add_pd(_mm512_set1_pd(1.0 - m.D), _mm512_mul_pd(_mm512_set1_pd(m.D), s));
}

CORVALA_TARGET_AVX512 std::size_t tremolo_avx512(const Modulation& m, float* data, std::size_t size) {
    std::size_t i = 0;
    __m512d index = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
    const __m512d margin = _mm512_set1_pd(MARGIN);
    for (; i + 8 <= size; i += 8, index = _mm512_add_pd(index, _mm512_set1_pd(8.0))) {
        __mmask8 valid;
        const __m512d v = modulation_x8(m, index, valid);
        const __m256 lo = _mm512_cvtpd_ps(_mm512_sub_pd(v, margin));
        const __m256 hi = _mm512_cvtpd_ps(_mm512_add_pd(v, margin));
        const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(lo), _mm256_castps_si256(hi));
        // valid is already a per-lane bit mask, so it combines directly with the comparison bits.
        const unsigned ok = valid & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
        if (ok == 0xFF) {
            _mm256_storeu_ps(data + i, _mm256_mul_ps(_mm256_loadu_ps(data + i), lo));
            continue;
        }
        alignas(32) float factor[8];
        _mm256_store_ps(factor, lo);
        for (std::size_t j = 0; j < 8; ++j) {
            data[i + j] *= (ok >> j) & 1u ? factor[j] : static_cast<float>(m(i + j));
        }
    }
    return i;
}

CORVALA_TARGET_AVX512 std::size_t tremolo_avx512(const Modulation& m, std::int32_t* data, std::size_t size) {
    std::size_t i = 0;
    __m512d index = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
    const __m512d margin = _mm512_set1_pd(MARGIN);
    const __m512d slack = _mm512_set1_pd(0x1p-20);
    for (; i + 8 <= size; i += 8, index = _mm512_add_pd(index, _mm512_set1_pd(8.0))) {
        __mmask8 valid;
        const __m512d v = modulation_x8(m, index, valid);
        const __m512d n = _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)));
        const __m512d y = _mm512_mul_pd(v, n);
        const __m512d width = _mm512_add_pd(_mm512_mul_pd(_mm512_abs_pd(n), margin), slack);
        const __m256i lo = round_saturate_i32x8<false>(_mm512_sub_pd(y, width));
        const __m256i hi = round_saturate_i32x8<false>(_mm512_add_pd(y, width));
        const unsigned ok =
            valid & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(lo, hi))));
        if (ok == 0xFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), lo);
            continue;
        }
        alignas(32) std::int32_t rounded[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(rounded), lo);
        for (std::size_t j = 0; j < 8; ++j) {
            data[i + j] = (ok >> j) & 1u ? rounded[j] : round_saturate_i32(m(i + j) * static_cast<double>(data[i + j]));
        }
    }
    return i;
}

#endif

// Returns how many samples the vector loop finished, a multiple of its width. sse2, scalar and
// non-x86 builds return 0, which leaves every sample to the scalar loop.
template <typename T>
std::size_t tremolo_vector(const Modulation& m, T* data, std::size_t size, Isa isa) {
#if defined(CORVALA_X86_64)
    if (isa == Isa::avx512) return tremolo_avx512(m, data, size);
    if (isa == Isa::avx2) return tremolo_avx2(m, data, size);
#else
    (void)m, (void)data, (void)size, (void)isa;
#endif
    return 0;
}

}  // namespace

void tremolo(const TremoloParams& p, SampleBuffer<float>& buffer, Isa isa) {
    // A depth of 100 gives D = 0.5, so the multiplier runs from 1 down to 0.
    const Modulation m{p.depth / 200.0, p.speed};
    // The scalar tail starts where the vector loop stopped and passes the same absolute index to
    // m, which keeps the phase continuous.
    for (std::size_t i = tremolo_vector(m, buffer.data(), buffer.size(), isa); i < buffer.size(); ++i) {
        buffer[i] *= static_cast<float>(m(i));
    }
}

void tremolo(const TremoloParams& p, SampleBuffer<std::int32_t>& buffer, Isa isa) {
    const Modulation m{p.depth / 200.0, p.speed};
    for (std::size_t i = tremolo_vector(m, buffer.data(), buffer.size(), isa); i < buffer.size(); ++i) {
        // Rounds the double product and saturates it to int32; a multiplier of 0.5 on sample 3
        // gives 1.5, which the biased truncation turns into 2.
        buffer[i] = round_saturate_i32(m(i) * static_cast<double>(buffer[i]));
    }
}

}  // namespace corvala::audio::effects
