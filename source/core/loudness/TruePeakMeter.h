#pragma once

#include <array>
#include <vector>

namespace tessivo
{

/** The largest magnitude of the signal between its samples, as ITU-R BS.1770-4 Annex 2 measures it: 4x
    oversampling below 96 kHz, 2x below 192 kHz, the samples themselves above. The interpolator is
    libebur128's (a 49-tap Hann-windowed sinc), summed in float lanes, so values agree with that library's
    double sums to about 1e-6 dB. A stretch of samples that cannot raise the peak found so far, whatever lies
    between them, is not interpolated: the filter's gain bounds every value between samples. */
class TruePeakMeter
{
public:
    /** Sizes the history for the channels; allocates. */
    void prepare (double sampleRate, int numChannels);

    /** Forgets the peak and the history. */
    void reset() noexcept;

    /** Non-finite samples count as silence; missing channels (null pointers) too. No heap call. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The peak since the last reset, linear; 0 before any sound. */
    double peak() const noexcept { return largest; }

private:
    // 2x oversampling reaches 23 samples back; 4x reaches 11.
    static constexpr int kHistory = 24;
    static constexpr int kChunk = 64;
    // Stretches this long are checked against the bound one by one, so a peak skips only its neighbours.
    static constexpr int kSpan = 16;
    static constexpr int kMaxPhases = 3;
    static constexpr int kMaxTaps = 24;

    /** One channel's run of samples: the last kHistory of the previous call, then up to kChunk new ones. */
    struct Line
    {
        std::array<float, kHistory + kChunk> samples {};
    };

    /** The largest interpolated magnitude for up to kSpan samples from the first one given. */
    float interpolatedPeak (const float* first, int count) const noexcept;

    int phases = 0;
    int tapsPerPhase = 0;
    // Tap t of phase p weighs the sample t steps back from the newest.
    std::array<std::array<float, kMaxTaps>, kMaxPhases> taps {};
    // The largest gain any phase gives a run of samples of magnitude at most 1.
    double boundGain = 1.0;
    int reach = 0;
    std::vector<Line> lines;
    double largest = 0.0;
};

} // namespace tessivo
