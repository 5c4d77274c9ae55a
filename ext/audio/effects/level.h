// Level and simple effects: gain, vol, dcshift, contrast, overdrive, tremolo, fade, reverse.
// Each has a float and an int32 path; where a float path works on integer values it converts
// every sample through int32 and back. The effects that take an Isa run their sample loops at
// that instruction set level (at most host_isa()); every level gives the same bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>

#include "ext/audio/effect_error.h"
#include "ext/audio/effect_spec.h"
#include "ext/audio/effects/chain_state.h"
#include "ext/audio/effects/isa.h"
#include "ext/audio/samples.h"

namespace corvala::audio::effects {

void gain(const GainParams& p, SampleBuffer<float>& buffer, ChainState& state, Isa isa = host_isa());
void gain(const GainParams& p, SampleBuffer<std::int32_t>& buffer, ChainState& state, Isa isa = host_isa());

void vol(const VolParams& p, SampleBuffer<float>& buffer, Isa isa = host_isa());
void vol(const VolParams& p, SampleBuffer<std::int32_t>& buffer, Isa isa = host_isa());

void dcshift(const DcshiftParams& p, SampleBuffer<float>& buffer, Isa isa = host_isa());
void dcshift(const DcshiftParams& p, SampleBuffer<std::int32_t>& buffer, Isa isa = host_isa());

void contrast(const ContrastParams& p, SampleBuffer<float>& buffer, Isa isa = host_isa());
void contrast(const ContrastParams& p, SampleBuffer<std::int32_t>& buffer, Isa isa = host_isa());

void overdrive(const OverdriveParams& p, SampleBuffer<float>& buffer);
void overdrive(const OverdriveParams& p, SampleBuffer<std::int32_t>& buffer);

void tremolo(const TremoloParams& p, SampleBuffer<float>& buffer, Isa isa = host_isa());
void tremolo(const TremoloParams& p, SampleBuffer<std::int32_t>& buffer, Isa isa = host_isa());

// Fails only when the stop position asks for a buffer longer than MAX_FADE_SAMPLES.
inline constexpr std::uint64_t MAX_FADE_SAMPLES = 2147483647;
std::expected<void, EffectError> fade(const FadeParams& p, SampleBuffer<float>& buffer);
std::expected<void, EffectError> fade(const FadeParams& p, SampleBuffer<std::int32_t>& buffer);

template <typename T>
void reverse(SampleBuffer<T>& buffer) {
    std::reverse(buffer.begin(), buffer.end());
}

}  // namespace corvala::audio::effects
