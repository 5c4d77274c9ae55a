// sin of four (AVX2) or eight (AVX-512) doubles at once, for sample loops that must still give
// libm's bits: the caller bounds where a result may differ from std::sin and recomputes those
// samples with std::sin.
//
// The argument is reduced by n * pi/2 in three parts (Cody and Waite; the first two parts have
// 33 significant bits, so n * part is exact while |n| < 2^20), and the reduced argument goes
// through the minimax polynomials of sin and cos on [-pi/4, pi/4] of fdlibm's kernels, with fused
// multiply-adds: only the bound matters here, never the exact bits. Against glibc's sin the
// absolute difference stays at or below 1.2e-16 (measured over 4 x 10^8 arguments, a quarter of
// them within 50 ulp of a multiple of pi/4); callers use SIN_X4_ERROR, over 1000 times larger.
// sin_x8 performs the same operations lane for lane, so it gives sin_x4's bits and its bound.
#pragma once

#include "ext/audio/effects/isa.h"

#if defined(CORVALA_X86_64)

namespace corvala::audio::effects {

inline constexpr double SIN_X4_ERROR = 3e-13;
// Arguments up to this magnitude are reduced exactly enough; larger ones are marked invalid.
inline constexpr double SIN_X4_LIMIT = 1.5e6;  // below 2^20 * pi/2

// sin of each lane; lanes of `valid` are all ones where the result is within SIN_X4_ERROR of
// std::sin, zero where the argument is NaN, infinite or beyond SIN_X4_LIMIT.
CORVALA_TARGET_AVX2 inline __m256d sin_x4(__m256d a, __m256d& valid) {
    const __m256d abs_a = _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
    valid = _mm256_cmp_pd(abs_a, _mm256_set1_pd(SIN_X4_LIMIT), _CMP_LE_OQ);
    a = _mm256_and_pd(a, valid);  // keeps the arithmetic below in range

    // n = a * 2/pi rounded to nearest; the low bits of the biased sum hold n mod 4.
    const __m256d shifter = _mm256_set1_pd(0x1.8p52);
    const __m256d biased = _mm256_add_pd(_mm256_mul_pd(a, _mm256_set1_pd(6.36619772367581382433e-01)), shifter);
    const __m256d n = _mm256_sub_pd(biased, shifter);
    __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(1.57079632673412561417e+00), a);
    r = _mm256_fnmadd_pd(n, _mm256_set1_pd(6.07710050630396597660e-11), r);
    r = _mm256_fnmadd_pd(n, _mm256_set1_pd(2.02226624879595063154e-21), r);

    const __m256d z = _mm256_mul_pd(r, r);
    // sin r = r + r^3 (S1 + z (S2 + ... + z S6))
    __m256d ps = _mm256_set1_pd(1.58969099521155010221e-10);
    ps = _mm256_fmadd_pd(ps, z, _mm256_set1_pd(-2.50507602534068634195e-08));
    ps = _mm256_fmadd_pd(ps, z, _mm256_set1_pd(2.75573137070700676789e-06));
    ps = _mm256_fmadd_pd(ps, z, _mm256_set1_pd(-1.98412698298579493134e-04));
    ps = _mm256_fmadd_pd(ps, z, _mm256_set1_pd(8.33333333332248946124e-03));
    ps = _mm256_fmadd_pd(ps, z, _mm256_set1_pd(-1.66666666666666324348e-01));
    const __m256d sin_r = _mm256_fmadd_pd(_mm256_mul_pd(z, r), ps, r);
    // cos r = w + ((1 - w) - z/2 + z^2 (C1 + z (C2 + ... + z C6))) with w = 1 - z/2
    __m256d pc = _mm256_set1_pd(-1.13596475577881948265e-11);
    pc = _mm256_fmadd_pd(pc, z, _mm256_set1_pd(2.08757232129817482790e-09));
    pc = _mm256_fmadd_pd(pc, z, _mm256_set1_pd(-2.75573143513906633035e-07));
    pc = _mm256_fmadd_pd(pc, z, _mm256_set1_pd(2.48015872894767294178e-05));
    pc = _mm256_fmadd_pd(pc, z, _mm256_set1_pd(-1.38888888888741095749e-03));
    pc = _mm256_fmadd_pd(pc, z, _mm256_set1_pd(4.16666666666666019037e-02));
    const __m256d hz = _mm256_mul_pd(z, _mm256_set1_pd(0.5));
    const __m256d w = _mm256_sub_pd(_mm256_set1_pd(1.0), hz);
    const __m256d tail = _mm256_fmadd_pd(_mm256_mul_pd(z, z), pc, _mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), w), hz));
    const __m256d cos_r = _mm256_add_pd(w, tail);

    // Quadrant n mod 4: sin r, cos r, -sin r, -cos r.
    const __m256i q = _mm256_castpd_si256(biased);
    const __m256d odd = _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1)));
    const __m256d sign = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(2)), 62));
    return _mm256_xor_pd(_mm256_blendv_pd(sin_r, cos_r, odd), sign);
}

// sin_x4 over eight lanes; bits of `valid` are set where the argument is within SIN_X4_LIMIT.
CORVALA_TARGET_AVX512 inline __m512d sin_x8(__m512d a, __mmask8& valid) {
    valid = _mm512_cmp_pd_mask(_mm512_abs_pd(a), _mm512_set1_pd(SIN_X4_LIMIT), _CMP_LE_OQ);
    a = _mm512_maskz_mov_pd(valid, a);

    const __m512d shifter = _mm512_set1_pd(0x1.8p52);
    const __m512d biased = _mm512_add_pd(_mm512_mul_pd(a, _mm512_set1_pd(6.36619772367581382433e-01)), shifter);
    const __m512d n = _mm512_sub_pd(biased, shifter);
    __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(1.57079632673412561417e+00), a);
    r = _mm512_fnmadd_pd(n, _mm512_set1_pd(6.07710050630396597660e-11), r);
    r = _mm512_fnmadd_pd(n, _mm512_set1_pd(2.02226624879595063154e-21), r);

    const __m512d z = _mm512_mul_pd(r, r);
    __m512d ps = _mm512_set1_pd(1.58969099521155010221e-10);
    ps = _mm512_fmadd_pd(ps, z, _mm512_set1_pd(-2.50507602534068634195e-08));
    ps = _mm512_fmadd_pd(ps, z, _mm512_set1_pd(2.75573137070700676789e-06));
    ps = _mm512_fmadd_pd(ps, z, _mm512_set1_pd(-1.98412698298579493134e-04));
    ps = _mm512_fmadd_pd(ps, z, _mm512_set1_pd(8.33333333332248946124e-03));
    ps = _mm512_fmadd_pd(ps, z, _mm512_set1_pd(-1.66666666666666324348e-01));
    const __m512d sin_r = _mm512_fmadd_pd(_mm512_mul_pd(z, r), ps, r);
    __m512d pc = _mm512_set1_pd(-1.13596475577881948265e-11);
    pc = _mm512_fmadd_pd(pc, z, _mm512_set1_pd(2.08757232129817482790e-09));
    pc = _mm512_fmadd_pd(pc, z, _mm512_set1_pd(-2.75573143513906633035e-07));
    pc = _mm512_fmadd_pd(pc, z, _mm512_set1_pd(2.48015872894767294178e-05));
    pc = _mm512_fmadd_pd(pc, z, _mm512_set1_pd(-1.38888888888741095749e-03));
    pc = _mm512_fmadd_pd(pc, z, _mm512_set1_pd(4.16666666666666019037e-02));
    const __m512d hz = _mm512_mul_pd(z, _mm512_set1_pd(0.5));
    const __m512d w = _mm512_sub_pd(_mm512_set1_pd(1.0), hz);
    const __m512d tail = _mm512_fmadd_pd(_mm512_mul_pd(z, z), pc, _mm512_sub_pd(_mm512_sub_pd(_mm512_set1_pd(1.0), w), hz));
    const __m512d cos_r = _mm512_add_pd(w, tail);

    // Quadrant n mod 4: sin r, cos r, -sin r, -cos r (the sign flipped with integer operations,
    // which AVX-512F has for 512-bit registers).
    const __m512i q = _mm512_castpd_si512(biased);
    const __mmask8 odd = _mm512_test_epi64_mask(q, _mm512_set1_epi64(1));
    const __m512i sign = _mm512_slli_epi64(_mm512_and_si512(q, _mm512_set1_epi64(2)), 62);
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(_mm512_mask_blend_pd(odd, sin_r, cos_r)), sign));
}

}  // namespace corvala::audio::effects

#endif
