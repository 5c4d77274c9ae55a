// Instruction sets that the sample loops of the level effects are built for, and the one this
// process runs on. Every level computes exactly what the scalar code computes; the wider ones only
// do more samples per instruction.
#pragma once

#include <span>

namespace corvala::audio::effects {

// avx2 stands for AVX2 with FMA, avx512 for AVX-512F on top of both.
enum class Isa { scalar, sse2, avx2, avx512 };

// The widest level this CPU (and its operating system) runs, read once.
Isa host_isa();

// Every level from scalar up to host_isa(), in that order.
std::span<const Isa> runnable_isas();

const char* isa_name(Isa isa);

}  // namespace corvala::audio::effects

#if defined(__x86_64__)
#define CORVALA_X86_64 1
// Functions built for one level; they are only called after host_isa() allowed it.
#define CORVALA_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define CORVALA_TARGET_AVX512 __attribute__((target("avx512f,avx2,fma")))

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers and warn about them
// where they are inlined; the warning is tied to the header's own lines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#endif
