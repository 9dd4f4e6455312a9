#include "core/dsp/WaveformRing.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

void WaveformRing::push (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0 || numChannels <= 0)
        return;

    int position = writePosition.load (std::memory_order_relaxed);
    const int step = std::max (1, numSamples / kDivisor);
    const auto channelCount = static_cast<float> (numChannels);
    for (int s = 0; s < numSamples; s += step)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += channels[c][s];
        const float v = sum / channelCount;
        // The clamp bounds infinities; a NaN would reach the monitor's path as is, so it is stored as
        // silence. Written without branches: at small blocks this runs once per sample.
        const float bounded = std::min (std::max (v, -1.0f), 1.0f);
        points[static_cast<std::size_t> (position)].store (v == v ? bounded : 0.0f,
                                                           std::memory_order_relaxed);
        position = position + 1 == kSize ? 0 : position + 1;
    }
    writePosition.store (position, std::memory_order_release);
    written.store (true, std::memory_order_release);
}

std::vector<float> WaveformRing::snapshot() const
{
    if (! written.load (std::memory_order_acquire))
        return {};
    const int split = writePosition.load (std::memory_order_acquire);
    std::vector<float> result;
    result.reserve (kSize);
    for (int i = 0; i < kSize; ++i)
        result.push_back (
            points[static_cast<std::size_t> ((split + i) % kSize)].load (std::memory_order_relaxed));
    return result;
}

} // namespace tessivo
