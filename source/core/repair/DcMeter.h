#pragma once

#include <vector>

namespace tessivo
{

/** Each channel's mean: over everything heard for the first seconds, then over the last few seconds, so the
    estimate settles fast and still follows an offset that wanders. */
class DcMeter
{
public:
    static constexpr double kSettleSeconds = 10.0;

    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    int channels() const noexcept { return static_cast<int> (offsets.size()); }
    double offset (int channel) const noexcept { return offsets[static_cast<std::size_t> (channel)]; }
    double seconds() const noexcept { return heardSeconds; }

private:
    double rate = 48000.0;
    std::vector<double> sums;
    std::vector<double> offsets;
    double heardSeconds = 0.0;
};

} // namespace tessivo
