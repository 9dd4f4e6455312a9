/*
 * Keeps the input the ear heard in per-channel rings indexed by absolute sample position, with
 * matching rings for click and clip corrections, a ring of channel means and a plosive gate.
 * prepare sizes every ring to the same power of two and clears it. append writes each new block
 * and clears the corrections at those positions. markPlosive sets the gate over held positions. A
 * position is wrapped with `at & mask`, so it shares its slot with the position exactly size
 * samples later.
 */
#include "core/repair/RepairTrack.h"

#include <algorithm>

namespace tessivo
{

void RepairTrack::prepare (int numChannels, int span)
{
    channelCount = std::max (1, numChannels);
    // size is span rounded up to a power of two so that `& mask` acts as a modulo: span 3000 gives
    // size 4096 and mask 4095; a span of 0 or less gives size 1.
    size = 1;
    while (size < std::max (1, span))
        size *= 2;
    mask = size - 1;
    const auto total = static_cast<std::size_t> (channelCount) * static_cast<std::size_t> (size);
    input.assign (total, 0.0f);
    clicks.assign (total, 0.0f);
    clips.assign (total, 0.0f);
    // The extra kMixRun - 1 slots take a copy of the ring's head, so mixRun can hand out 17
    // samples in a row from any slot without wrapping.
    mono.assign (static_cast<std::size_t> (size + kMixRun - 1), 0.0f);
    gate.assign (static_cast<std::size_t> (size), 0);
    reset();
}

void RepairTrack::reset() noexcept
{
    written = 0;
    std::fill (input.begin(), input.end(), 0.0f);
    std::fill (clicks.begin(), clicks.end(), 0.0f);
    std::fill (clips.begin(), clips.end(), 0.0f);
    std::fill (mono.begin(), mono.end(), 0.0f);
    std::fill (gate.begin(), gate.end(), 0);
}

void RepairTrack::append (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const int used = std::min (numChannels, channelCount);
    if (used <= 0)
        return;
    // The mean divides by the channels supplied, not by channelCount: a mono block into a stereo
    // track has scale 1, and the unsupplied channel is stored as zeros.
    const float scale = 1.0f / static_cast<float> (used);
    for (int i = 0; i < numSamples; ++i)
    {
        const std::int64_t at = written + i;
        const auto ring = static_cast<std::size_t> (at & mask);
        float sum = 0.0f;
        for (int c = 0; c < channelCount; ++c)
        {
            const float x = c < used ? channels[c][i] : 0.0f;
            const auto s = slot (c, at);
            input[s] = x;
            // The slot last held the position size samples earlier, so its old corrections are
            // cleared before any fix is set for the new one.
            clicks[s] = 0.0f;
            clips[s] = 0.0f;
            sum += x;
        }
        mono[ring] = sum * scale;
        // Slots 0 to 15 are also written past the ring's end: with size 4096, ring 5 is also
        // written at 4101.
        if (ring < kMixRun - 1)
            mono[ring + static_cast<std::size_t> (size)] = sum * scale;
        gate[ring] = 0;
    }
    written += numSamples;
}

void RepairTrack::markPlosive (std::int64_t from, std::int64_t to) noexcept
{
    // The range is clipped to what is held, from the oldest kept position up to the last one
    // appended, so positions not yet heard are skipped; when to is not above from, nothing is
    // marked.
    for (auto at = std::max ({ from, std::int64_t { 0 }, written - size }); at < std::min (to, written); ++at)
        gate[static_cast<std::size_t> (at & mask)] = 1;
}

} // namespace tessivo
