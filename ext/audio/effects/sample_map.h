// Vectorised forms of the per-sample maps of the level effects, for maps whose arithmetic is a
// few double operations. Every lane computes exactly what the scalar code computes: the same
// double operations in the same order, the same rounding and saturation (round_saturate_i32),
// the same conversions; the scalar code handles the tail. Each form is built for one instruction
// set level and picked at run time (isa.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ext/audio/effects/isa.h"
#include "ext/audio/samples.h"

namespace corvala::audio::effects {

#if defined(CORVALA_X86_64)

// ---- SSE2: two doubles per register ----------------------------------------------------------

// round_saturate_i32 of two doubles: bias by +-0.5, clamp to the int32 range, NaN to 0, truncate.
inline __m128i round_saturate_i32x2(__m128d v) {
    const __m128d half = _mm_or_pd(_mm_and_pd(v, _mm_set1_pd(-0.0)), _mm_set1_pd(0.5));
    __m128d t = _mm_add_pd(v, half);
    t = _mm_max_pd(t, _mm_set1_pd(-2147483648.0));
    t = _mm_min_pd(t, _mm_set1_pd(2147483647.0));
    t = _mm_and_pd(t, _mm_cmpord_pd(v, v));
    return _mm_cvttpd_epi32(t);
}

// Lanes 0 and 1, and 2 and 3, of four int32 as doubles.
inline void to_doubles(__m128i n, __m128d& lo, __m128d& hi) {
    lo = _mm_cvtepi32_pd(n);
    hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2)));
}

inline __m128i join(__m128i lo, __m128i hi) { return _mm_unpacklo_epi64(lo, hi); }

// ---- AVX2: four doubles per register ---------------------------------------------------------

// The biased value of round_saturate_i32, v + copysign(0.5, v); with NaN lanes made 0 unless the
// caller knows that v has none.
template <bool MayBeNan>
CORVALA_TARGET_AVX2 inline __m256d biased_x4(__m256d v) {
    const __m256d half = _mm256_or_pd(_mm256_and_pd(v, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.5));
    const __m256d t = _mm256_add_pd(v, half);
    return MayBeNan ? _mm256_and_pd(t, _mm256_cmp_pd(v, v, _CMP_ORD_Q)) : t;
}

// round_saturate_i32 of four doubles. A biased value at or below -2^31 - 1 converts to the
// integer indefinite value, which is INT32_MIN, so only the upper end needs clamping.
template <bool MayBeNan>
CORVALA_TARGET_AVX2 inline __m128i round_saturate_i32x4(__m256d v) {
    return _mm256_cvttpd_epi32(_mm256_min_pd(biased_x4<MayBeNan>(v), _mm256_set1_pd(2147483647.0)));
}

CORVALA_TARGET_AVX2 inline __m256d truncated_x4(__m256d v) {
    const __m256d t = _mm256_min_pd(biased_x4<false>(v), _mm256_set1_pd(2147483647.0));
    return _mm256_round_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// float_to_i32_sample of eight floats, as two vectors of four doubles. The lower clamp is made on
// the float (x < -1 gives the same integer as x = -1), NaN becomes 0 there too, and x * 2^31 is
// exact in float as in double, or overflows only where the result saturates anyway. The
// truncation keeps doubles: a zero may come out as -0.0 where the integer conversion gives 0, and
// every op maps both to results that round to the same integer.
CORVALA_TARGET_AVX2 inline void float_to_i32_samples_x8(__m256 x, __m256d& lo, __m256d& hi) {
    const __m256 ordered = _mm256_cmp_ps(x, x, _CMP_ORD_Q);
    x = _mm256_and_ps(_mm256_max_ps(x, _mm256_set1_ps(-1.0f)), ordered);
    x = _mm256_mul_ps(x, _mm256_set1_ps(2147483648.0f));
    lo = truncated_x4(_mm256_cvtps_pd(_mm256_castps256_ps128(x)));
    hi = truncated_x4(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
}

// ---- AVX-512: eight doubles per register -----------------------------------------------------

template <bool MayBeNan>
CORVALA_TARGET_AVX512 inline __m512d biased_x8(__m512d v) {
    // (v & sign) | 0.5 in one instruction.
    const __m512d half = _mm512_castsi512_pd(_mm512_ternarylogic_epi64(
        _mm512_castpd_si512(v), _mm512_set1_epi64(INT64_MIN), _mm512_castpd_si512(_mm512_set1_pd(0.5)), 0xEA));
    return MayBeNan ? _mm512_maskz_add_pd(_mm512_cmp_pd_mask(v, v, _CMP_ORD_Q), v, half) : _mm512_add_pd(v, half);
}

template <bool MayBeNan>
CORVALA_TARGET_AVX512 inline __m256i round_saturate_i32x8(__m512d v) {
    return _mm512_cvttpd_epi32(_mm512_min_pd(biased_x8<MayBeNan>(v), _mm512_set1_pd(2147483647.0)));
}

CORVALA_TARGET_AVX512 inline __m512d truncated_x8(__m512d v) {
    const __m512d t = _mm512_min_pd(biased_x8<false>(v), _mm512_set1_pd(2147483647.0));
    return _mm512_roundscale_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

CORVALA_TARGET_AVX512 inline void float_to_i32_samples_x16(__m512 x, __m512d& lo, __m512d& hi) {
    x = _mm512_maskz_max_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x, _mm512_set1_ps(-1.0f));
    x = _mm512_mul_ps(x, _mm512_set1_ps(2147483648.0f));
    lo = truncated_x8(_mm512_cvtps_pd(_mm512_castps512_ps256(x)));
    hi = truncated_x8(_mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1))));
}

// ---- n -> round_saturate_i32(op(n)) at each level --------------------------------------------

template <typename Op>
std::size_t map_rounded_sse2(std::int32_t* data, std::size_t size, const Op& op) {
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        __m128d lo, hi;
        to_doubles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), lo, hi);
        const __m128i out = join(round_saturate_i32x2(op(lo)), round_saturate_i32x2(op(hi)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), out);
    }
    return i;
}

template <typename Op>
std::size_t map_rounded_sse2(float* data, std::size_t size, const Op& op) {
    std::size_t i = 0;
    const __m128d scale_in = _mm_set1_pd(2147483648.0);
    const __m128 scale_out = _mm_set1_ps(0x1p-31f);
    for (; i + 4 <= size; i += 4) {
        const __m128 x = _mm_loadu_ps(data + i);
        const __m128i n = join(round_saturate_i32x2(_mm_mul_pd(_mm_cvtps_pd(x), scale_in)),
                               round_saturate_i32x2(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale_in)));
        __m128d lo, hi;
        to_doubles(n, lo, hi);
        const __m128i y = join(round_saturate_i32x2(op(lo)), round_saturate_i32x2(op(hi)));
        _mm_storeu_ps(data + i, _mm_mul_ps(_mm_cvtepi32_ps(y), scale_out));
    }
    return i;
}

// MayBeNan: whether op can give NaN for a finite n.
template <bool MayBeNan, typename Op>
CORVALA_TARGET_AVX2 std::size_t map_rounded_avx2(std::int32_t* data, std::size_t size, const Op& op) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 4));
        const __m128i out_lo = round_saturate_i32x4<MayBeNan>(op(_mm256_cvtepi32_pd(lo)));
        const __m128i out_hi = round_saturate_i32x4<MayBeNan>(op(_mm256_cvtepi32_pd(hi)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), out_lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i + 4), out_hi);
    }
    return i;
}

template <bool MayBeNan, typename Op>
CORVALA_TARGET_AVX2 std::size_t map_rounded_avx2(float* data, std::size_t size, const Op& op) {
    std::size_t i = 0;
    const __m256 scale_out = _mm256_set1_ps(0x1p-31f);
    for (; i + 8 <= size; i += 8) {
        __m256d lo, hi;
        float_to_i32_samples_x8(_mm256_loadu_ps(data + i), lo, hi);
        const __m128i out_lo = round_saturate_i32x4<MayBeNan>(op(lo));
        const __m128i out_hi = round_saturate_i32x4<MayBeNan>(op(hi));
        const __m256 y = _mm256_cvtepi32_ps(_mm256_setr_m128i(out_lo, out_hi));
        _mm256_storeu_ps(data + i, _mm256_mul_ps(y, scale_out));
    }
    return i;
}

template <bool MayBeNan, typename Op>
CORVALA_TARGET_AVX512 std::size_t map_rounded_avx512(std::int32_t* data, std::size_t size, const Op& op) {
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 8));
        const __m256i out_lo = round_saturate_i32x8<MayBeNan>(op(_mm512_cvtepi32_pd(lo)));
        const __m256i out_hi = round_saturate_i32x8<MayBeNan>(op(_mm512_cvtepi32_pd(hi)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), out_lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i + 8), out_hi);
    }
    return i;
}

template <bool MayBeNan, typename Op>
CORVALA_TARGET_AVX512 std::size_t map_rounded_avx512(float* data, std::size_t size, const Op& op) {
    std::size_t i = 0;
    const __m512 scale_out = _mm512_set1_ps(0x1p-31f);
    for (; i + 16 <= size; i += 16) {
        __m512d lo, hi;
        float_to_i32_samples_x16(_mm512_loadu_ps(data + i), lo, hi);
        const __m256i out_lo = round_saturate_i32x8<MayBeNan>(op(lo));
        const __m256i out_hi = round_saturate_i32x8<MayBeNan>(op(hi));
        const __m512i y = _mm512_inserti64x4(_mm512_castsi256_si512(out_lo), out_hi, 1);
        _mm512_storeu_ps(data + i, _mm512_mul_ps(_mm512_cvtepi32_ps(y), scale_out));
    }
    return i;
}

// The widest level's loop over data; returns how many samples it did, leaving the tail.
template <typename T, typename Op>
std::size_t map_rounded_vector(T* data, std::size_t size, const Op& op_ref, Isa isa) {
    const Op op = op_ref;  // a copy the loops need not reload after each store
    const bool finite = op.keeps_finite();
    switch (isa) {
        case Isa::avx512:
            return finite ? map_rounded_avx512<false>(data, size, op) : map_rounded_avx512<true>(data, size, op);
        case Isa::avx2:
            return finite ? map_rounded_avx2<false>(data, size, op) : map_rounded_avx2<true>(data, size, op);
        case Isa::sse2: return map_rounded_sse2(data, size, op);
        case Isa::scalar: break;
    }
    return 0;
}

#endif

// n -> round_saturate_i32(op(n)) over int32 samples, and over float samples through int32
// (float_to_i32_sample before, i32_to_float_sample after). `op` maps a double to a double and
// has the same arithmetic for the vector types; op.keeps_finite() tells whether it maps every
// finite value to a value that is not NaN.
template <typename Op>
void map_rounded(SampleBuffer<std::int32_t>& buffer, const Op& op, Isa isa) {
    std::int32_t* data = buffer.data();
    std::size_t i = 0;
#if defined(CORVALA_X86_64)
    i = map_rounded_vector(data, buffer.size(), op, isa);
#else
    (void)isa;
#endif
    for (; i < buffer.size(); ++i) data[i] = round_saturate_i32(op(static_cast<double>(data[i])));
}

template <typename Op>
void map_rounded(SampleBuffer<float>& buffer, const Op& op, Isa isa) {
    float* data = buffer.data();
    std::size_t i = 0;
#if defined(CORVALA_X86_64)
    i = map_rounded_vector(data, buffer.size(), op, isa);
#else
    (void)isa;
#endif
    for (; i < buffer.size(); ++i) {
        data[i] = i32_to_float_sample(round_saturate_i32(op(static_cast<double>(float_to_i32_sample(data[i])))));
    }
}

// Scaling and shifting, the ops of gain and dcshift. Both give results that round alike for
// 0.0 and -0.0.
struct Scale {
    double s;
    double operator()(double n) const { return s * n; }
    bool keeps_finite() const { return std::isfinite(s); }
#if defined(CORVALA_X86_64)
    __m128d operator()(__m128d n) const { return _mm_mul_pd(_mm_set1_pd(s), n); }
    CORVALA_TARGET_AVX2 __m256d operator()(__m256d n) const { return _mm256_mul_pd(_mm256_set1_pd(s), n); }
    CORVALA_TARGET_AVX512 __m512d operator()(__m512d n) const { return _mm512_mul_pd(_mm512_set1_pd(s), n); }
#endif
};

struct Shift {
    double shift;
    double operator()(double n) const { return n + shift; }
    bool keeps_finite() const { return std::isfinite(shift); }
#if defined(CORVALA_X86_64)
    __m128d operator()(__m128d n) const { return _mm_add_pd(n, _mm_set1_pd(shift)); }
    CORVALA_TARGET_AVX2 __m256d operator()(__m256d n) const { return _mm256_add_pd(n, _mm256_set1_pd(shift)); }
    CORVALA_TARGET_AVX512 __m512d operator()(__m512d n) const { return _mm512_add_pd(n, _mm512_set1_pd(shift)); }
#endif
};

}  // namespace corvala::audio::effects
