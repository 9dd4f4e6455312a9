#pragma once

#include "core/repair/ArModel.h"
#include "core/repair/RepairTrack.h"

#include <array>
#include <cstdint>

namespace tessivo
{

/** Hears clipping: samples that sit exactly at the loudest magnitude the track reaches, in runs, where an
    unclipped recording reaches its peak once or twice. The ceiling may lie anywhere (a take clipped at the
    interface and normalised later). Each run is reconstructed above the ceiling by the autoregressive model,
    with the sign of the run and no further than twice the ceiling, and left in the track for the stage. */
class ClipDetector
{
public:
    static constexpr int kMaxChannels = 8;
    /** A restored peak reaches at most this multiple of the ceiling. */
    static constexpr float kMostRestored = 2.0f;

    void reset() noexcept;

    /** Hears the positions the track gained since the last call, interpolating runs with the model given. */
    void process (RepairTrack& track, ArModel& model) noexcept;

    float ceiling() const noexcept { return static_cast<float> (top); }
    /** Samples at the ceiling, over every channel. */
    std::int64_t clippedSamples() const noexcept { return atCeiling; }
    int runs() const noexcept { return runCount; }

private:
    struct Run
    {
        std::int64_t start = 0;
        int length = 0;
        float sign = 1.0f;
    };

    bool idle (int channels) const noexcept;
    void restore (RepairTrack& track, ArModel& model, int channel, const Run& run) noexcept;

    std::int64_t position = 0;
    double top = 0.0;
    std::int64_t atCeiling = 0;
    int runCount = 0;
    std::array<Run, kMaxChannels> open {};
    static constexpr int kMaxWaiting = 4;
    /** Runs ended and waiting for the audio after them, oldest first. */
    std::array<std::array<Run, kMaxWaiting>, kMaxChannels> waiting {};
    std::array<int, kMaxChannels> waitingCount {};
    std::array<float, ArModel::kMaxGap + 2 * ArModel::kOrder> gapBuffer {};
};

} // namespace tessivo
