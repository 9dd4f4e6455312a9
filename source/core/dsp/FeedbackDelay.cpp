/*
 * Keeps one circular buffer per channel and, when enabled, mixes each channel with its own signal
 * from a set number of samples earlier, while feeding that delayed signal back into the buffer.
 * prepare sizes the buffers from the sample rate, process moves one shared write position across
 * every channel, and tailSeconds estimates from the settings alone how long the echoes last.
 */
#include "core/dsp/FeedbackDelay.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// Hosts run at most 768 kHz; a wilder rate must not size the line past what that needs.
constexpr double kMaxLineRate = 768000.0;

} // namespace

void FeedbackDelay::prepare (double sampleRate, int numChannels)
{
    rate = sampleRate;
    // Two seconds at the clamped rate, so 48 kHz gives 96000 samples per line, and a zero or
    // negative rate still gives one sample.
    const int length = std::max (1, static_cast<int> (kMaxSeconds * std::clamp (rate, 0.0, kMaxLineRate)));
    lines.resize (static_cast<std::size_t> (std::max (1, numChannels)));
    for (auto& line : lines)
        line.assign (static_cast<std::size_t> (length), 0.0f);
    writePosition = 0;
}

void FeedbackDelay::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    writePosition = 0;
}

void FeedbackDelay::process (float* const* channels, int numChannels, int numSamples,
                             const DelaySettings& settings) noexcept
{
    if (! settings.enabled || lines.empty() || numSamples <= 0)
        return;

    const int length = static_cast<int> (lines.front().size());
    // 250 ms at 48 kHz is 12000 samples; the bounds keep the delay between one sample and one less
    // than the line length (one, for a one-sample line), whatever the unclamped rate asks for.
    const int delaySamples =
        std::clamp (static_cast<int> (settings.timeMs / 1000.0f * static_cast<float> (rate)), 1,
                    std::max (1, length - 1));
    const float feedback = settings.feedback;
    const float mix = settings.mix;
    const float dryGain = 1.0f - mix;
    const auto lineCount = static_cast<int> (lines.size());

    for (int c = 0; c < numChannels; ++c)
    {
        float* out = channels[c];
        float* line = lines[static_cast<std::size_t> (c % lineCount)].data();
        int w = writePosition;
        int r = (w + length - delaySamples) % length;
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = out[i];
            // The read comes before the write, so a sample written at w comes back exactly
            // delaySamples steps later, when r reaches that slot.
            const float y = line[r];
            line[w] = std::fma (y, feedback, x);
            out[i] = x * dryGain + y * mix;
            if (++w == length)
                w = 0;
            if (++r == length)
                r = 0;
        }
    }

    // Every channel started from the same writePosition, so it moves once per block; the wider
    // type keeps the sum from overflowing.
    writePosition = static_cast<int> ((static_cast<long long> (writePosition) + numSamples) % length);
}

double FeedbackDelay::tailSeconds (const DelaySettings& settings) noexcept
{
    if (! settings.enabled || ! (settings.mix > 0.0f))
        return 0.0;
    const double delay =
        std::clamp (static_cast<double> (settings.timeMs), 1.0, kMaxSeconds * 1000.0) / 1000.0;
    const double feedback = std::clamp (static_cast<double> (settings.feedback), 0.0, 0.85);
    // The k-th echo sits at mix * feedback^(k-1); count echoes until that falls below -60 dB.
    double echoes = 1.0;
    if (feedback > 0.0)
        echoes += std::max (0.0, std::log (1.0e-3 / settings.mix) / std::log (feedback));
    return std::min (kMaxTailSeconds, delay * std::ceil (echoes));
}

} // namespace tessivo
