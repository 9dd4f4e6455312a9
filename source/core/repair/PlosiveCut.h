#pragma once

#include "core/repair/RepairTrack.h"

#include <array>
#include <cstdint>

namespace tessivo
{

/** A low cut that opens only where the track marks a plosive: a fourth-order high-pass (two Butterworth
    sections) that runs all along, so its state is ready, and is crossfaded in over a millisecond or two.
    Between pops the audio passes untouched. */
class PlosiveCut
{
public:
    static constexpr int kMaxChannels = 16;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    /** Moves the cut; the filter state is kept. */
    void setFrequency (double hz) noexcept;

    bool isOpen() const noexcept { return open > 0.0f; }

    /** In place; the block's first sample is the track's position `first`. */
    void process (float* const* channels, int numChannels, int numSamples, const RepairTrack& track,
                  std::int64_t first, float amount) noexcept;

private:
    double rate = 48000.0;
    double frequency = 0.0;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    /** Two sections' states per channel. */
    std::array<std::array<float, 4>, kMaxChannels> state {};
    float open = 0.0f;
    float step = 0.0f;
};

} // namespace tessivo
