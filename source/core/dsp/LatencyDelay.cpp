#include "core/dsp/LatencyDelay.h"

#include <algorithm>

namespace tessivo
{

void LatencyDelay::prepare (int maxDelay, int numChannels)
{
    lines.assign (static_cast<std::size_t> (std::max (1, numChannels)),
                  std::vector<float> (static_cast<std::size_t> (std::max (1, maxDelay)), 0.0f));
    length = std::min (length, maxDelay);
    reset();
}

void LatencyDelay::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    position = 0;
}

void LatencyDelay::setDelay (int samples) noexcept
{
    const int clamped = std::clamp (samples, 0, static_cast<int> (lines.front().size()));
    if (clamped == length)
        return;
    length = clamped;
    reset();
}

void LatencyDelay::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (length == 0)
        return;
    const int used = std::min (numChannels, static_cast<int> (lines.size()));
    int start = position;
    for (int c = 0; c < used; ++c)
    {
        auto& line = lines[static_cast<std::size_t> (c)];
        float* samples = channels[c];
        start = position;
        for (int i = 0; i < numSamples; ++i)
        {
            const float delayed = line[static_cast<std::size_t> (start)];
            line[static_cast<std::size_t> (start)] = samples[i];
            samples[i] = delayed;
            if (++start == length)
                start = 0;
        }
    }
    position = start;
}

} // namespace tessivo
