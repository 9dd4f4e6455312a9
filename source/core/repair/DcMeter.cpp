#include "core/repair/DcMeter.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

void DcMeter::prepare (double sampleRate, int numChannels)
{
    rate = sampleRate;
    sums.assign (static_cast<std::size_t> (std::max (1, numChannels)), 0.0);
    offsets.assign (sums.size(), 0.0);
    reset();
}

void DcMeter::reset() noexcept
{
    std::fill (sums.begin(), sums.end(), 0.0);
    std::fill (offsets.begin(), offsets.end(), 0.0);
    heardSeconds = 0.0;
}

void DcMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    const double seconds = numSamples / rate;
    const bool settling = heardSeconds < kSettleSeconds;
    const double follow = 1.0 - std::exp (-seconds / kSettleSeconds);
    for (std::size_t c = 0; c < offsets.size(); ++c)
    {
        double sum = 0.0;
        if (static_cast<int> (c) < numChannels)
            for (int i = 0; i < numSamples; ++i)
                sum += channels[c][i];
        if (! std::isfinite (sum))
            continue;
        if (settling)
        {
            sums[c] += sum;
            offsets[c] = sums[c] / ((heardSeconds + seconds) * rate);
        }
        else
        {
            offsets[c] += follow * (sum / numSamples - offsets[c]);
        }
    }
    heardSeconds += seconds;
}

} // namespace tessivo
