// vol: a linear gain (negative inverts), optionally with a limiter above a threshold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ext/audio/effects/level.h"
#include "ext/audio/effects/sample_map.h"

namespace corvala::audio::effects {

namespace {

// Samples above the threshold T (compared before scaling) are limited towards full scale F
// instead of being scaled. When |gain| <= L no sample can exceed full scale, so none is limited.
struct Limiter {
    double gain;
    double L;
    double F;
    double T;

    Limiter(double gain_, double limiter_gain, double full_scale)
        : gain(gain_), L(limiter_gain), F(full_scale) {
        const double magnitude = std::fabs(gain);
        T = magnitude <= L ? F : std::clamp((1.0 - L) / (magnitude - L) * F, 0.0, F);
    }

    double operator()(double x) const {
        // A negative gain inverts the limited samples too, so the output never jumps sign.
        if (x > T) {
            const double y = F - L * (F - x);
            return gain < 0.0 ? -y : y;
        }
        if (x < -T) {
            const double y = -(F - L * (F + x));
            return gain < 0.0 ? -y : y;
        }
        return gain * x;
    }
};

// clamp(g * x, -1, 1) rounded to float. The vector forms clamp as std::clamp compares, so NaN
// passes through: max(-1, v) is v < -1 ? -1 : v, and min(1, v) is v > 1 ? 1 : v.
#if defined(CORVALA_X86_64)
std::size_t scale_clamped_sse2(float* data, std::size_t size, double g) {
    const __m128d G = _mm_set1_pd(g), lo = _mm_set1_pd(-1.0), hi = _mm_set1_pd(1.0);
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const __m128 x = _mm_loadu_ps(data + i);
        const __m128d a = _mm_min_pd(hi, _mm_max_pd(lo, _mm_mul_pd(G, _mm_cvtps_pd(x))));
        const __m128d b = _mm_min_pd(hi, _mm_max_pd(lo, _mm_mul_pd(G, _mm_cvtps_pd(_mm_movehl_ps(x, x)))));
        _mm_storeu_ps(data + i, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
    }
    return i;
}

CORVALA_TARGET_AVX2 std::size_t scale_clamped_avx2(float* data, std::size_t size, double g) {
    const __m256d G = _mm256_set1_pd(g), lo = _mm256_set1_pd(-1.0), hi = _mm256_set1_pd(1.0);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const __m256d a = _mm256_mul_pd(G, _mm256_cvtps_pd(_mm_loadu_ps(data + i)));
        const __m256d b = _mm256_mul_pd(G, _mm256_cvtps_pd(_mm_loadu_ps(data + i + 4)));
        const __m128 fa = _mm256_cvtpd_ps(_mm256_min_pd(hi, _mm256_max_pd(lo, a)));
        const __m128 fb = _mm256_cvtpd_ps(_mm256_min_pd(hi, _mm256_max_pd(lo, b)));
        _mm256_storeu_ps(data + i, _mm256_setr_m128(fa, fb));
    }
    return i;
}

CORVALA_TARGET_AVX512 std::size_t scale_clamped_avx512(float* data, std::size_t size, double g) {
    const __m512d G = _mm512_set1_pd(g), lo = _mm512_set1_pd(-1.0), hi = _mm512_set1_pd(1.0);
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m512d a = _mm512_mul_pd(G, _mm512_cvtps_pd(_mm256_loadu_ps(data + i)));
        const __m512d b = _mm512_mul_pd(G, _mm512_cvtps_pd(_mm256_loadu_ps(data + i + 8)));
        _mm256_storeu_ps(data + i, _mm512_cvtpd_ps(_mm512_min_pd(hi, _mm512_max_pd(lo, a))));
        _mm256_storeu_ps(data + i + 8, _mm512_cvtpd_ps(_mm512_min_pd(hi, _mm512_max_pd(lo, b))));
    }
    return i;
}

// The same in single precision, for a gain that is a float: the double product of two floats is
// exact (48 significant bits, and no product of floats leaves the double range), so rounding it
// to float is the single rounding of the float product, and clamping to the floats -1 and 1
// commutes with that monotone rounding. Overflow to infinity clamps as the large double did,
// subnormal products round once either way, and NaN keeps its payload through both paths.
std::size_t scale_clamped_sse2(float* data, std::size_t size, float g) {
    const __m128 G = _mm_set1_ps(g), lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        _mm_storeu_ps(data + i, _mm_min_ps(hi, _mm_max_ps(lo, _mm_mul_ps(G, _mm_loadu_ps(data + i)))));
    }
    return i;
}

CORVALA_TARGET_AVX2 std::size_t scale_clamped_avx2(float* data, std::size_t size, float g) {
    const __m256 G = _mm256_set1_ps(g), lo = _mm256_set1_ps(-1.0f), hi = _mm256_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m256 a = _mm256_mul_ps(G, _mm256_loadu_ps(data + i));
        const __m256 b = _mm256_mul_ps(G, _mm256_loadu_ps(data + i + 8));
        _mm256_storeu_ps(data + i, _mm256_min_ps(hi, _mm256_max_ps(lo, a)));
        _mm256_storeu_ps(data + i + 8, _mm256_min_ps(hi, _mm256_max_ps(lo, b)));
    }
    return i;
}

CORVALA_TARGET_AVX512 std::size_t scale_clamped_avx512(float* data, std::size_t size, float g) {
    const __m512 G = _mm512_set1_ps(g), lo = _mm512_set1_ps(-1.0f), hi = _mm512_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m512 a = _mm512_mul_ps(G, _mm512_loadu_ps(data + i));
        const __m512 b = _mm512_mul_ps(G, _mm512_loadu_ps(data + i + 16));
        _mm512_storeu_ps(data + i, _mm512_min_ps(hi, _mm512_max_ps(lo, a)));
        _mm512_storeu_ps(data + i + 16, _mm512_min_ps(hi, _mm512_max_ps(lo, b)));
    }
    return i;
}

// Whether g converts to float without change (finite gains only).
bool is_float(double g) {
    return std::fabs(g) <= static_cast<double>(std::numeric_limits<float>::max()) &&
           static_cast<double>(static_cast<float>(g)) == g;
}

template <typename G>
std::size_t scale_clamped_vector(float* data, std::size_t size, G g, Isa isa) {
    switch (isa) {
        case Isa::avx512: return scale_clamped_avx512(data, size, g);
        case Isa::avx2: return scale_clamped_avx2(data, size, g);
        case Isa::sse2: return scale_clamped_sse2(data, size, g);
        case Isa::scalar: break;
    }
    return 0;
}
#endif

void scale_clamped(SampleBuffer<float>& buffer, double g, Isa isa) {
    float* data = buffer.data();
    const std::size_t size = buffer.size();
    const auto scaled = [g](float x) { return static_cast<float>(std::clamp(g * static_cast<double>(x), -1.0, 1.0)); };
    std::size_t i = 0;
#if defined(CORVALA_X86_64)
    if (isa != Isa::scalar) {
        // The vector loops start on a cache line: wide loads that straddle two lines cost this
        // memory-bound loop about a third of its time.
        const std::size_t head = std::min(size, (-reinterpret_cast<std::uintptr_t>(data) & 63) / sizeof(float));
        for (; i < head; ++i) data[i] = scaled(data[i]);
        i += is_float(g) ? scale_clamped_vector(data + i, size - i, static_cast<float>(g), isa)
                         : scale_clamped_vector(data + i, size - i, g, isa);
    }
#else
    (void)isa;
#endif
    for (; i < size; ++i) data[i] = scaled(data[i]);
}

}  // namespace

void vol(const VolParams& p, SampleBuffer<float>& buffer, Isa isa) {
    const double g = p.gain;
    if (!p.limiter_gain) {
        if (g == 1.0) return;
        scale_clamped(buffer, g, isa);
        return;
    }
    const Limiter limit(g, *p.limiter_gain, 1.0);
    for (float& x : buffer) x = static_cast<float>(std::clamp(limit(static_cast<double>(x)), -1.0, 1.0));
}

void vol(const VolParams& p, SampleBuffer<std::int32_t>& buffer, Isa isa) {
    const double g = p.gain;
    if (!p.limiter_gain) {
        if (g == 1.0) return;
        map_rounded(buffer, Scale{g}, isa);
        return;
    }
    const Limiter limit(g, *p.limiter_gain, 2147483647.0);
    for (std::int32_t& n : buffer) n = round_saturate_i32(limit(static_cast<double>(n)));
}

}  // namespace corvala::audio::effects
