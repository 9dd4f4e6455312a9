#include "core/repair/ClipDetector.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// Clipped samples share one value to the last bits of a float; an unclipped peak does not.
constexpr double kTolerance = 4.0e-6;
// Under this a track is too quiet for its loudest samples to mean a ceiling.
constexpr double kQuietest = 0.01;

} // namespace

void ClipDetector::reset() noexcept
{
    position = 0;
    top = 0.0;
    atCeiling = 0;
    runCount = 0;
    open = {};
    waiting = {};
    waitingCount = {};
}

void ClipDetector::process (RepairTrack& track, ArModel& model) noexcept
{
    const int channels = std::min (track.channels(), kMaxChannels);
    position = std::max (position, track.oldest());
    for (; position < track.heard(); ++position)
    {
        // With no run open or waiting, a sample under the ceiling (and under a new one) asks nothing more.
        if (idle (channels))
        {
            const double limit = top >= kQuietest ? top * (1.0 - kTolerance) : top * (1.0 + kTolerance);
            const auto quiet = [&]
            {
                for (int c = 0; c < channels; ++c)
                    if (! (std::abs (static_cast<double> (track.sample (c, position))) < limit))
                        return false;
                return true;
            };
            while (position < track.heard() && quiet())
                ++position;
            if (position == track.heard())
                break;
        }
        for (int c = 0; c < channels; ++c)
        {
            auto& queue = waiting[static_cast<std::size_t> (c)];
            auto& queued = waitingCount[static_cast<std::size_t> (c)];
            if (queued > 0 && position >= queue[0].start + queue[0].length + ArModel::kOrder)
            {
                restore (track, model, c, queue[0]);
                std::rotate (queue.begin(), queue.begin() + 1, queue.end());
                --queued;
            }

            const float x = track.sample (c, position);
            const double magnitude = std::abs (static_cast<double> (x));
            if (magnitude > top * (1.0 + kTolerance))
            {
                // A new loudest sample: what sat at the old ceiling was not clipped at this one.
                top = magnitude;
                atCeiling = 0;
                runCount = 0;
                open = {};
                waitingCount = {};
            }
            auto& run = open[static_cast<std::size_t> (c)];
            const float sign = x < 0.0f ? -1.0f : 1.0f;
            const bool clipped = top >= kQuietest && magnitude >= top * (1.0 - kTolerance);
            if (clipped && run.length > 0 && run.sign == sign)
            {
                ++run.length;
                ++atCeiling;
                continue;
            }
            if (run.length > 0)
            {
                ++runCount;
                if (queued < kMaxWaiting)
                    queue[static_cast<std::size_t> (queued++)] = run;
                run = {};
            }
            if (clipped)
            {
                run = { position, 1, sign };
                ++atCeiling;
            }
        }
    }
}

bool ClipDetector::idle (int channels) const noexcept
{
    for (int c = 0; c < channels; ++c)
        if (open[static_cast<std::size_t> (c)].length > 0 || waitingCount[static_cast<std::size_t> (c)] > 0)
            return false;
    return true;
}

void ClipDetector::restore (RepairTrack& track, ArModel& model, int channel, const Run& run) noexcept
{
    const auto from = run.start - ArModel::kOrder;
    const int length = run.length + 2 * ArModel::kOrder;
    if (run.length > ArModel::kMaxGap || ! track.holds (from) || ! track.holds (from + length - 1))
        return;
    for (int i = 0; i < length; ++i)
        gapBuffer[static_cast<std::size_t> (i)] = track.sample (channel, from + i);
    if (! model.interpolate (gapBuffer.data(), run.length))
        return;
    const float ceiling = static_cast<float> (top);
    for (int i = 0; i < run.length; ++i)
    {
        const auto at = run.start + i;
        // The peak lies beyond the ceiling, on the run's side, and not absurdly far beyond it.
        const float restored = std::clamp (run.sign * gapBuffer[static_cast<std::size_t> (ArModel::kOrder + i)],
                                           ceiling, kMostRestored * ceiling);
        track.setFix (RepairTrack::Fix::Clip, channel, at, run.sign * restored - track.sample (channel, at));
    }
}

} // namespace tessivo
