/*
 * Holds the last `length` samples of each channel in a ring and swaps them with the incoming
 * block, so each output sample is the input from `length` samples earlier. All channels share one
 * ring position, and any change of delay clears the rings.
 */
#include "core/dsp/LatencyDelay.h"

#include <algorithm>

namespace tessivo
{

void LatencyDelay::prepare (int maxDelay, int numChannels)
{
    lines.assign (static_cast<std::size_t> (std::max (1, numChannels)),
                  std::vector<float> (static_cast<std::size_t> (std::max (1, maxDelay)), 0.0f));
    // A delay already set is kept, reduced to maxDelay if it no longer fits.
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
    // Channels past the prepared count pass through undelayed.
    const int used = std::min (numChannels, static_cast<int> (lines.size()));
    int start = position;
    for (int c = 0; c < used; ++c)
    {
        float* line = lines[static_cast<std::size_t> (c)].data();
        float* samples = channels[c];
        start = position;
        // The line holds the last `length` inputs from `start` on: each stretch up to the line's end swaps
        // with the block in one pass.
        for (int i = 0; i < numSamples;)
        {
            // With length 4, position 2 and five samples, two swap with slots 2 and 3, the
            // position wraps, three swap with slots 0 to 2, and the position ends at 3.
            const int n = std::min (numSamples - i, length - start);
            std::swap_ranges (samples + i, samples + i + n, line + start);
            i += n;
            start += n;
            if (start == length)
                start = 0;
        }
    }
    position = start;
}

} // namespace tessivo
