/*
 * Detects the widest instruction set level this process can run, once, on the first call to
 * host_isa. It also lists the levels from scalar up to that one and gives each a printable name.
 * runnable_isas relies on ALL following the enum's order.
 */
#include "ext/audio/effects/isa.h"

#include <array>

namespace corvala::audio::effects {

namespace {

Isa detect() {
#if defined(CORVALA_X86_64)
    // These checks also ask the operating system whether it saves the wider registers.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return Isa::sse2;
    if (__builtin_cpu_supports("avx512f")) return Isa::avx512;
    return Isa::avx2;
#else
    return Isa::scalar;
#endif
}

constexpr std::array<Isa, 4> ALL{Isa::scalar, Isa::sse2, Isa::avx2, Isa::avx512};

}  // namespace

Isa host_isa() {
    static const Isa isa = detect();
    return isa;
}

std::span<const Isa> runnable_isas() {
    // The level's ordinal plus one is the count: avx2 (2) gives scalar, sse2, avx2.
    return std::span<const Isa>(ALL).first(static_cast<std::size_t>(host_isa()) + 1);
}

const char* isa_name(Isa isa) {
    switch (isa) {
        case Isa::scalar: return "scalar";
        case Isa::sse2: return "sse2";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "?";
}

}  // namespace corvala::audio::effects
