#pragma once

#include <vector>

namespace tessivo
{

/** Delays each channel by a whole number of samples, so a path that does not run the latency-bound repairs
    stays aligned with one that does. A change of delay starts the delayed signal afresh from silence. */
class LatencyDelay
{
public:
    /** Room for delays up to maxDelay samples on numChannels channels; allocates. */
    void prepare (int maxDelay, int numChannels);
    void reset() noexcept;
    void setDelay (int samples) noexcept;
    int delay() const noexcept { return length; }

    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    std::vector<std::vector<float>> lines;
    int length = 0;
    int position = 0;
};

} // namespace tessivo
