#pragma once

#include "core/LoudnessHistogram.h"
#include "core/SimdMath.h"
#include "core/TruePeakMeter.h"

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
   both speakers), so a mono signal reads as loud as the same signal on two channels. Momentary and short-term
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

    LoudnessMeter();

    /** Sizes the meter and starts afresh; allocates. Not concurrent with process or reset. Returns false,
        and the meter then measures nothing, for a rate (16 Hz to 2.8224 MHz) or channel count (1 to 64) it
        does not take. */
    bool prepare (double sampleRate, int numChannels, Scope scope = Scope::Full);

    /** Starts afresh from the next processed block. Lock-free and allocation-free, so any thread may ask,
        also while another thread is inside process. */
    void reset() noexcept;

    /** Measures one block of planar channels: no heap call, no lock, no system call. Missing channels count
        as silent, extra ones are ignored, and so is a non-finite sample. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The values published by the latest process call. Lock-free; any thread. */
    LoudnessReading reading() const noexcept;

private:
    /** Two channels' K-weighting (a high shelf, then a high pass) side by side, and their sums of squares. */
    struct ChannelPair
    {
        simd::Double2 weight {};
        simd::Double2 x1 {}, x2 {}, s1 {}, s2 {}, y1 {}, y2 {};
        simd::Double2 sum {};
    };

    struct Filter
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // high shelf
        double c1 = 0.0, c2 = 0.0;                               // high pass, numerator 1, -2, 1
    };

    void restartMeasurement() noexcept;
    void weigh (int done, int count, const float* const* channels, int usedChannels) noexcept;
    void completeStep() noexcept;
    void publish() noexcept;

    static constexpr int kShortTermSteps = 30;
    static constexpr int kMomentarySteps = 4;
    static constexpr int kFieldCount = 7;

    Scope scope = Scope::Full;
    int channelCount = 0;
    int framesPerStep = 0;
    Filter filter;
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
