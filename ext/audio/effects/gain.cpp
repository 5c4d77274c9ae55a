// gain: scaling by a dB value, with normalisation, a soft limiter, and a headroom register that
// a later gain in the same chain can reclaim.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

#include "ext/audio/effects/level.h"
#include "ext/audio/effects/sample_map.h"

namespace corvala::audio::effects {

namespace {

// The double nearest 1/(2^31 - 1).
constexpr double INV_I32_FULL_SCALE = 4.656612875245797e-10;

// The peaks as integer maxima, which the compiler vectorises: the magnitude bits of non-negative
// floats order as the floats do (NaN, which the float comparison never takes, counts as 0), and
// |n| of every int32, INT32_MIN included, is exact as an unsigned value.
struct Magnitude {
    std::uint32_t operator()(float x) const {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu;
        return bits & (0u - static_cast<std::uint32_t>(bits <= 0x7F800000u));  // a mask, so loops vectorise
    }
    std::uint32_t operator()(std::int32_t n) const {
        const auto u = static_cast<std::uint32_t>(n);
        return n < 0 ? 0u - u : u;
    }
};

template <typename T>
inline __attribute__((always_inline)) std::uint32_t max_of(const T* data, std::size_t size) {
    std::uint32_t m = 0;
    for (std::size_t i = 0; i < size; ++i) m = std::max(m, Magnitude{}(data[i]));
    return m;
}

#if defined(CORVALA_X86_64)
template <typename T>
CORVALA_TARGET_AVX2 std::uint32_t max_of_avx2(const T* data, std::size_t size) {
    return max_of(data, size);
}
template <typename T>
CORVALA_TARGET_AVX512 std::uint32_t max_of_avx512(const T* data, std::size_t size) {
    return max_of(data, size);
}
#endif

template <typename T>
std::uint32_t max_magnitude(const SampleBuffer<T>& buffer, Isa isa) {
#if defined(CORVALA_X86_64)
    if (isa == Isa::avx512) return max_of_avx512(buffer.data(), buffer.size());
    if (isa == Isa::avx2) return max_of_avx2(buffer.data(), buffer.size());
#else
    (void)isa;
#endif
    return max_of(buffer.data(), buffer.size());
}

// The largest magnitude: in single precision, widened.
double peak(const SampleBuffer<float>& buffer, Isa isa) { return std::bit_cast<float>(max_magnitude(buffer, isa)); }

// The largest magnitude of the integer values, over 2147483647.
double peak(const SampleBuffer<std::int32_t>& buffer, Isa isa) {
    return static_cast<double>(max_magnitude(buffer, isa)) / 2147483647.0;
}

template <typename T>
void apply_gain(const GainParams& p, SampleBuffer<T>& buffer, ChainState& state, Isa isa) {
    const double g = std::pow(10.0, p.gain_db / 20.0);
    if (p.headroom) {
        state.headroom = g;
        return;
    }
    double s = g;
    if (p.normalize) {
        const double P = peak(buffer, isa);
        s = P > 0.0 ? g / P : 0.0;
    }
    if (p.reclaim) {
        const double P = peak(buffer, isa);
        const double H = state.headroom;
        s = P > 0.0 ? g * std::min(1.0 / H, 1.0 / P) : g / H;
        state.headroom = 1.0;
    }
    if (p.limiter) {
        // Maps full scale to full scale and keeps small samples at gain s.
        const double c = s == 0.0 ? 0.0 : (1.0 - 1.0 / s) * INV_I32_FULL_SCALE;
        map_int_samples(buffer, [s, c](std::int32_t n) {
            const double v = s * static_cast<double>(n);
            if (v > 0.0) return round_saturate_i32(1.0 / (1.0 / v + c));
            if (v < 0.0) return round_saturate_i32(1.0 / (1.0 / v - c));
            return std::int32_t{0};
        });
        return;
    }
    if (buffer.empty() || s == 1.0) {
        return;
    }
    map_rounded(buffer, Scale{s}, isa);
}

}  // namespace

void gain(const GainParams& p, SampleBuffer<float>& buffer, ChainState& state, Isa isa) {
    apply_gain(p, buffer, state, isa);
}

void gain(const GainParams& p, SampleBuffer<std::int32_t>& buffer, ChainState& state, Isa isa) {
    apply_gain(p, buffer, state, isa);
}

}  // namespace corvala::audio::effects
