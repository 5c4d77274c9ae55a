// Every instruction set level of the level effects' sample loops gives the scalar code's bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "ext/audio/effects/level.h"
#include "ext/audio/effects/vector_sin.h"

namespace corvala::audio::effects {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
const float SNaN = std::bit_cast<float>(0x7fa00001u);  // signalling, with a payload

// Random samples in and beyond full scale, with every kind of value a loop may mishandle: ties
// of the int32 rounding, saturation, NaN (quiet and signalling), infinities, signed zeros,
// denormals. An odd length leaves a scalar tail after the vector loops.
SampleBuffer<float> float_samples() {
    std::mt19937 rng(3);
    SampleBuffer<float> out;
    std::uniform_real_distribution<float> wide(-1.5f, 1.5f), narrow(-1e-3f, 1e-3f);
    std::uniform_int_distribution<int> tie(-(1 << 22), 1 << 22);
    for (int i = 0; i < 40000; ++i) out.push_back(wide(rng));
    for (int i = 0; i < 20000; ++i) out.push_back(narrow(rng));
    for (int i = 0; i < 20000; ++i) out.push_back((static_cast<float>(tie(rng)) + 0.5f) * 0x1p-31f);
    for (float x : {0.0f, -0.0f, 1.0f, -1.0f, 0x1.fffffep-1f, -0x1.fffffep-1f, 2.0f, -2.0f, 1e30f, -3e38f, INF, -INF,
                    NaN, -NaN, SNaN, 1e-40f, -1e-40f, 0x1p-32f, -0x1p-32f, 0x1p-149f}) {
        for (int k = 0; k < 7; ++k) out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % out.size()), x);
    }
    out.push_back(0.25f);  // odd length
    return out;
}

SampleBuffer<std::int32_t> int_samples() {
    std::mt19937 rng(5);
    SampleBuffer<std::int32_t> out;
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX), small(-5000, 5000);
    for (int i = 0; i < 60000; ++i) out.push_back(any(rng));
    for (int i = 0; i < 20000; ++i) out.push_back(small(rng));
    for (std::int32_t n : {0, 1, -1, 2, -3, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1}) {
        for (int k = 0; k < 7; ++k) out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % out.size()), n);
    }
    out.push_back(7);
    return out;
}

template <typename T>
bool same_bits(const SampleBuffer<T>& a, const SampleBuffer<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

struct Case {
    std::string name;
    std::function<void(SampleBuffer<float>&, Isa)> f32;
    std::function<void(SampleBuffer<std::int32_t>&, Isa)> i32;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (double db : {-3.0, 6.5, 0.5, -120.0, 400.0}) {
        const GainParams p{db};
        out.push_back({"gain " + std::to_string(db),
                       [p](auto& b, Isa isa) { ChainState s; gain(p, b, s, isa); },
                       [p](auto& b, Isa isa) { ChainState s; gain(p, b, s, isa); }});
    }
    // Normalising and reclaiming take the peak first, infinities included and NaN ignored.
    for (GainParams p : {GainParams{-1.0, true}, GainParams{3.0, false, false, false, true}}) {
        out.push_back({p.normalize ? "gain -n" : "gain -r", [p](auto& b, Isa isa) { ChainState s{4.0}; gain(p, b, s, isa); },
                       [p](auto& b, Isa isa) { ChainState s{4.0}; gain(p, b, s, isa); }});
    }
    // Gains that are floats take a single-precision loop in the float path (0.5 up to 1e30f,
    // where products overflow to infinity, and 1e-40f, where they underflow); the others stay in
    // double precision.
    for (double g : {0.5, 0.7, -1.3, 3.0, 1e300, 2.0, -1.0, 3.0517578125e-05, static_cast<double>(1e30f), 0.9,
                     static_cast<double>(1e-40f), 0.0, -0.0}) {
        VolParams p;
        p.gain = g;
        out.push_back({"vol " + number(g), [p](auto& b, Isa isa) { vol(p, b, isa); },
                       [p](auto& b, Isa isa) { vol(p, b, isa); }});
    }
    for (double shift : {0.1, -0.3, 2.0, -2.0, 0x1p-32}) {
        DcshiftParams p;
        p.shift = shift;
        out.push_back({"dcshift " + std::to_string(shift), [p](auto& b, Isa isa) { dcshift(p, b, isa); },
                       [p](auto& b, Isa isa) { dcshift(p, b, isa); }});
    }
    for (double enhancement : {0.0, 20.0, 75.0, 100.0}) {
        const ContrastParams p{enhancement};
        out.push_back({"contrast " + number(enhancement), [p](auto& b, Isa isa) { contrast(p, b, isa); },
                       [p](auto& b, Isa isa) { contrast(p, b, isa); }});
    }
    // Slow and fast modulation, full depth (multipliers down to 0), and speeds whose arguments
    // pass the vector sine's range within the buffer.
    for (auto [speed, depth] : std::vector<std::pair<double, double>>{
             {5, 40}, {7.5, 60}, {4000, 100}, {0.001, 100}, {333.3, 1}, {200000, 50}, {1e12, 70}}) {
        const TremoloParams p{speed, depth};
        out.push_back({"tremolo " + std::to_string(speed) + " " + std::to_string(depth),
                       [p](auto& b, Isa isa) { tremolo(p, b, isa); }, [p](auto& b, Isa isa) { tremolo(p, b, isa); }});
    }
    return out;
}

// The peak of the float path is the largest magnitude as floats order them (NaN never taken); of
// the int path, the largest |n| (2^31 for INT32_MIN) over 2^31 - 1.
TEST(LevelDispatch, NormalisingScalesByTheFloatOrIntegerPeak) {
    const GainParams norm{0.0, true};
    for (Isa isa : runnable_isas()) {
        SampleBuffer<float> f(37, 0.125f);
        f[3] = -0.5f;
        f[20] = NaN;
        f[30] = -0.0f;
        ChainState state;
        gain(norm, f, state, isa);
        EXPECT_EQ(f[0], 0.25f) << isa_name(isa);
        EXPECT_EQ(f[3], -1.0f) << isa_name(isa);

        SampleBuffer<std::int32_t> n(37, 1 << 20);
        n[11] = INT32_MIN;
        gain(norm, n, state, isa);
        const double s = 1.0 / (2147483648.0 / 2147483647.0);
        EXPECT_EQ(n[0], round_saturate_i32(s * (1 << 20))) << isa_name(isa);
        EXPECT_EQ(n[11], round_saturate_i32(s * -2147483648.0)) << isa_name(isa);
    }
}

TEST(LevelDispatch, EveryLevelGivesTheScalarBits) {
    const SampleBuffer<float> floats = float_samples();
    const SampleBuffer<std::int32_t> ints = int_samples();
    for (const Case& c : cases()) {
        SampleBuffer<float> want_f = floats;
        c.f32(want_f, Isa::scalar);
        SampleBuffer<std::int32_t> want_i = ints;
        c.i32(want_i, Isa::scalar);
        for (Isa isa : runnable_isas()) {
            SampleBuffer<float> got_f = floats;
            c.f32(got_f, isa);
            EXPECT_TRUE(same_bits(got_f, want_f)) << c.name << " float path at " << isa_name(isa);
            SampleBuffer<std::int32_t> got_i = ints;
            c.i32(got_i, isa);
            EXPECT_TRUE(same_bits(got_i, want_i)) << c.name << " int path at " << isa_name(isa);
        }
    }
}

// Samples whose contrast result before rounding lies within 2e-8 of a half-integer, most of them
// exactly on one: the vector sine's error decides their rounding unless the loops recompute them.
// Each comes from a float sample, so the float path meets it too.
struct NearTies {
    double enhancement;
    std::vector<std::int32_t> samples;
};

TEST(LevelDispatch, ContrastNearRoundingTiesGivesTheScalarBits) {
    const std::vector<NearTies> table{
        {0.0, {1072207872, 1702287104, 1754432768}},
        {20.0, {29817398, 1300270336, 2065526016, 2093594624}},
        {75.0, {295490496, 454379168, 892804672, -295490496, -454379168, -892804672}},
        {100.0, {32251826, 121017112, 250365200, 641269248, 739676096, 1052659008, 1329764352, -32251826,
                 -121017112, -250365200, -641269248, -739676096, -1052659008, -1329764352}},
    };
    for (const NearTies& row : table) {
        const double k = row.enhancement / 750.0;
        SampleBuffer<std::int32_t> ints;
        // Sixteen rounds, each shifted by the row's length plus one, put every sample in every
        // lane of the widest loop.
        for (int round = 0; round < 16; ++round) {
            for (std::int32_t n : row.samples) ints.push_back(n);
            ints.push_back(round);
        }
        for (std::int32_t n : row.samples) {
            const double d = static_cast<double>(n) * 7.314590396335798e-10;
            const double y = std::sin(d + k * std::sin(4.0 * d)) * 2147483647.0;
            ASSERT_LE(std::fabs(std::fabs(y - std::trunc(y)) - 0.5), 2e-8) << "not near a tie: " << n;
        }
        SampleBuffer<float> floats;
        for (std::int32_t n : ints) floats.push_back(static_cast<float>(n) * 0x1p-31f);
        const ContrastParams p{row.enhancement};
        SampleBuffer<std::int32_t> want_i = ints;
        contrast(p, want_i, Isa::scalar);
        SampleBuffer<float> want_f = floats;
        contrast(p, want_f, Isa::scalar);
        for (Isa isa : runnable_isas()) {
            SampleBuffer<std::int32_t> got_i = ints;
            contrast(p, got_i, isa);
            EXPECT_TRUE(same_bits(got_i, want_i)) << row.enhancement << " int path at " << isa_name(isa);
            SampleBuffer<float> got_f = floats;
            contrast(p, got_f, isa);
            EXPECT_TRUE(same_bits(got_f, want_f)) << row.enhancement << " float path at " << isa_name(isa);
        }
    }
}

// Samples that tremolo 5 40 scales to values on either side of a half-integer, depending on
// whether the multiplier comes from libm or from the vector sine (the two differ by an ulp at
// these positions): the loops must recompute them.
TEST(LevelDispatch, TremoloNearRoundingBoundariesGivesTheScalarBits) {
    const std::vector<std::pair<std::size_t, std::int32_t>> at{
        {7, 2147004040},  {17, 2146488519}, {39, 2134115314},  {40, 2147314022},  {83, 2146583768},
        {87, 2141384867}, {92, 2146069461}, {106, 2144331474}, {114, 2140243749}, {125, 2144055703},
        {140, 2140363260}, {141, 2143282564}};
    const TremoloParams p{5, 40};
    for (std::int32_t sign : {1, -1}) {
        SampleBuffer<std::int32_t> ints(160, 1000);
        for (auto [i, n] : at) ints[i] = sign * n;
        SampleBuffer<std::int32_t> want = ints;
        tremolo(p, want, Isa::scalar);
        for (Isa isa : runnable_isas()) {
            SampleBuffer<std::int32_t> got = ints;
            tremolo(p, got, isa);
            EXPECT_TRUE(same_bits(got, want)) << "sign " << sign << " at " << isa_name(isa);
        }
    }
}

#if defined(CORVALA_X86_64)
// The margins that the tremolo and contrast loops leave around rounding boundaries rest on this
// bound of the vector sine against this machine's libm; it is checked here with room to spare.
CORVALA_TARGET_AVX2 void check_sin_x4(const std::vector<double>& args) {
    double worst = 0.0;
    for (std::size_t i = 0; i + 4 <= args.size(); i += 4) {
        __m256d valid;
        alignas(32) double s[4], ok[4];
        _mm256_store_pd(s, sin_x4(_mm256_loadu_pd(args.data() + i), valid));
        _mm256_store_pd(ok, valid);
        for (std::size_t j = 0; j < 4; ++j) {
            const double a = args[i + j];
            const bool in_range = std::fabs(a) <= SIN_X4_LIMIT;
            std::uint64_t bits;
            std::memcpy(&bits, &ok[j], sizeof bits);
            ASSERT_EQ(bits != 0, in_range) << a;
            if (in_range) worst = std::max(worst, std::fabs(s[j] - std::sin(a)));
        }
    }
    EXPECT_LE(worst, SIN_X4_ERROR / 1000.0);
}

// sin_x8 gives sin_x4's bits and validity in every lane, so the bound carries over.
CORVALA_TARGET_AVX512 void check_sin_x8(const std::vector<double>& args) {
    for (std::size_t i = 0; i + 8 <= args.size(); i += 8) {
        __mmask8 valid8;
        __m256d valid_lo, valid_hi;
        alignas(64) double s8[8], s4[8];
        _mm512_store_pd(s8, sin_x8(_mm512_loadu_pd(args.data() + i), valid8));
        _mm256_store_pd(s4, sin_x4(_mm256_loadu_pd(args.data() + i), valid_lo));
        _mm256_store_pd(s4 + 4, sin_x4(_mm256_loadu_pd(args.data() + i + 4), valid_hi));
        const unsigned valid4 = static_cast<unsigned>(_mm256_movemask_pd(valid_lo) | (_mm256_movemask_pd(valid_hi) << 4));
        ASSERT_EQ(valid8, valid4) << args[i];
        for (std::size_t j = 0; j < 8; ++j) {
            if ((valid4 >> j) & 1u) {
                ASSERT_EQ(std::memcmp(&s8[j], &s4[j], sizeof(double)), 0) << args[i + j];
            }
        }
    }
}

TEST(LevelDispatch, VectorSineStaysWithinItsBoundOfLibm) {
    if (host_isa() < Isa::avx2) GTEST_SKIP() << "no AVX2 with FMA";
    std::mt19937_64 rng(9);
    std::vector<double> args;
    std::uniform_real_distribution<double> small(-8.0, 8.0), large(-SIN_X4_LIMIT, SIN_X4_LIMIT);
    std::uniform_int_distribution<long> multiple(-1900000, 1900000);
    std::uniform_int_distribution<int> steps(-40, 40);
    for (int i = 0; i < 400000; ++i) {
        args.push_back(small(rng));
        args.push_back(large(rng));
        // Near multiples of pi/4, where the reduced argument cancels most.
        const double base = static_cast<double>(multiple(rng)) * (std::numbers::pi / 4);
        args.push_back(base + steps(rng) * (std::nextafter(std::fabs(base), INFINITY) - std::fabs(base)));
        args.push_back(2.0 * std::numbers::pi * (7.5 * static_cast<double>(i) / 16000.0 + 0.25));
        // Both arguments of contrast at its largest enhancement.
        const double d = static_cast<double>(static_cast<std::int32_t>(rng())) * 7.314590396335798e-10;
        args.push_back(4.0 * d);
        args.push_back(d + 100.0 / 750.0 * std::sin(4.0 * d));
    }
    for (double a : {0.0, -0.0, SIN_X4_LIMIT, -SIN_X4_LIMIT, std::nextafter(SIN_X4_LIMIT, INFINITY), 1e300,
                     static_cast<double>(INF), static_cast<double>(NaN)}) {
        args.push_back(a);
    }
    while (args.size() % 8 != 0) args.push_back(1.0);
    check_sin_x4(args);
    if (host_isa() >= Isa::avx512) check_sin_x8(args);
}
#endif

}  // namespace
}  // namespace corvala::audio::effects
