#pragma once

#include "core/loudness/LoudnessHistogram.h"
#include "core/loudness/TruePeakMeter.h"
#include "core/util/SimdMath.h"

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tessivo
{

/** Loudness as EBU R128 / ITU-R BS.1770 define it. A value that does not exist is empty: silence, anything
    before the first 400 ms gating block, and the range before its first 3 s block above the gate. */
struct LoudnessReading
{
    std::optional<double> momentaryLufs;
    std::optional<double> shortTermLufs;
    std::optional<double> integratedLufs;
    std::optional<double> loudnessRangeLu;
    std::optional<double> truePeakDbtp;
    std::optional<double> maxMomentaryLufs;
    std::optional<double> maxShortTermLufs;
};

/** A value for people: one decimal and the unit ("-18.2 LUFS"), or a dash for a value that does not exist
    ("- LUFS"); '.' as decimal point whatever the locale. */
std::string loudnessText (const std::optional<double>& value, const char* unit);

/** A loudness meter after ITU-R BS.1770-4 and EBU R128, its values updated every 100 ms of audio. It gives
    what libebur128 gives in histogram mode (tests hold it to that library), at a cost the audio thread can
    carry: each pair of channels is K-weighted in two SIMD lanes, and the true peak is interpolated only where
    it could rise. Channels weigh as libebur128 weighs them by default (L, R, C at 1, surrounds at 1.41, the
    fourth of six channels and any beyond six unused); mono is measured as dual mono (one channel heard on
    both speakers) unless prepared otherwise, so a mono signal reads as loud as the same signal on two
    channels. Momentary and short-term
    windows that reach back before the start count that time as silence. */
class LoudnessMeter
{
public:
    /** ShortTerm measures momentary and short-term loudness only, for a cheap second opinion. */
    enum class Scope
    {
        ShortTerm,
        Full
    };

    /** How a lone channel counts: Dual (the default, as Audacity and libebur128's EBUR128_DUAL_MONO) hears
        it on both speakers; Single counts it once (ffmpeg's ebur128 filter, libebur128's default weight),
        3 dB lower, the convention behind -16 LUFS stereo and -19 LUFS mono podcast targets. */
    enum class Mono
    {
        Dual,
        Single
    };

    LoudnessMeter();

    /** Sizes the meter and starts afresh; allocates. Not concurrent with process or reset. Returns false,
        and the meter then measures nothing, for a rate (16 Hz to 2.8224 MHz) or channel count (1 to 64) it
        does not take. */
    bool prepare (double sampleRate, int numChannels, Scope scope = Scope::Full, Mono mono = Mono::Dual);

    /** Starts afresh from the next processed block. Lock-free and allocation-free, so any thread may ask,
        also while another thread is inside process. */
    void reset() noexcept;

    /** Measures one block of planar channels: no heap call, no lock, no system call. Missing channels count
        as silent, extra ones are ignored, and so is a non-finite sample. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Measures two programmes of one rate (the input and the processed signal) in one pass over their
        samples: what process gives each, in little more than the time of one where the processor has AVX.
        Meters of different rates or with more than two channels are measured one after the other. */
    static void processTogether (LoudnessMeter& first, const float* const* firstChannels,
                                 LoudnessMeter& second, const float* const* secondChannels, int numChannels,
                                 int numSamples) noexcept;

    /** The values published by the latest process call. Lock-free; any thread. */
    LoudnessReading reading() const noexcept;

private:
    /** Two channels' K-weighting side by side: each filter's last inputs and outputs (x1, x2, s1, s2, y1,
        y2), then the sums of squares. */
    struct ChannelPair
    {
        simd::Double2 weight {};
        simd::Double2 state[7] {};
    };

    void restartMeasurement() noexcept;
    void takeResetRequest() noexcept;
    int usedChannels (const float* const* channels, int numChannels) const noexcept;
    void weigh (int done, int count, const float* const* channels, int used) noexcept;
    void advance (int frames) noexcept;
    void finishBlock (const float* const* channels, int used, int numSamples) noexcept;
    void completeStep() noexcept;
    void publish() noexcept;

    static constexpr int kShortTermSteps = 30;
    static constexpr int kMomentarySteps = 4;
    static constexpr int kFieldCount = 7;

    Scope scope = Scope::Full;
    int channelCount = 0;
    int framesPerStep = 0;
    // The high shelf's b0, b1, b2, a1, a2, then the high pass's a1, a2.
    double filter[7] {};
    std::vector<ChannelPair> pairs;
    TruePeakMeter truePeak;
    LoudnessHistogram gatingBlocks;
    LoudnessHistogram rangeBlocks;

    int framesToStep = 0;
    long long steps = 0;
    std::array<double, kShortTermSteps> stepEnergies {};
    int stepIndex = 0;
    std::array<double, kFieldCount> values {};

    std::atomic<unsigned> resetRequests { 0 };
    unsigned resetsTaken = 0;
    std::atomic<unsigned> sequence { 0 };
    std::array<std::atomic<double>, kFieldCount> published {};
};

} // namespace tessivo
