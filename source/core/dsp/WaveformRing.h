#pragma once

#include <array>
#include <atomic>
#include <vector>

namespace tessivo
{

/** A decimated mono history of the input for the waveform monitor. The audio thread writes, any thread
    reads, neither waits: each point is an atomic, and a reader racing a write sees some old and some new
    points, which a monitor redrawn eight times a second does not show. */
class WaveformRing
{
public:
    static constexpr int kSize = 4096;
    static constexpr int kDivisor = 128;

    /** Stores about kDivisor channel averages of the block; a NaN is stored as silence, the rest clamped
        to -1..1. */
    void push (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The ring from oldest to newest; empty before the first block. */
    std::vector<float> snapshot() const;

private:
    std::array<std::atomic<float>, kSize> points {};
    std::atomic<int> writePosition { 0 };
    std::atomic<bool> written { false };
};

} // namespace tessivo
