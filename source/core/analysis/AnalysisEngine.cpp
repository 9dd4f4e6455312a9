#include "core/analysis/AnalysisEngine.h"

#include "core/analysis/PitchMemory.h"
#include "core/util/SimdMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessivo
{
namespace
{

constexpr float kFloor = 1.0e-9f;
constexpr float kQuietLevel = 0.001f;
// Added to both square sums so that silence gives a finite width of 1.
constexpr double kWidthEpsilon = static_cast<double> (1.0e-9f);

/** Clamps to 0..1; NaN gives 0 so a broken value never leaves the range. */
float clamp01 (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** A missing channel or a non-finite sample reads as silence, so one bad value cannot poison the sums. */
float readSample (const float* channel, int index) noexcept
{
    if (channel == nullptr)
        return 0.0f;

    const float value = channel[index];
    return std::isfinite (value) ? value : 0.0f;
}

constexpr int kMinimumPitchSamples = 32;
constexpr double kMinimumPitchLevel = 0.002;

struct Measurement
{
    BlockMeasurement result;
    double sumAbs = 0.0;
    int crossings = 0;
    // False when the mono fold differs from the channel average that the estimate reads (a single channel
    // so hot that doubling it overflows).
    bool crossingsValid = true;
};

/** The features of one block (left non-null, right null for one channel) and, with WithCrossings, the
    zero-crossing count of the mono fold, which for one or two channels is the estimate's channel average. */
typedef double Double2 __attribute__ ((vector_size (16)));
typedef float Float2 __attribute__ ((vector_size (8)));

/** Adds the four lanes to the two-lane double sum: lanes 0 and 1, then lanes 2 and 3. */
inline void accumulate (Double2& sum, simd::Float4 v) noexcept
{
    sum += __builtin_convertvector ((Float2 { v[0], v[1] }), Double2);
    sum += __builtin_convertvector ((Float2 { v[2], v[3] }), Double2);
}

/** A missing or non-finite lane reads as silence, as readSample does. */
inline simd::Float4 readFour (const float* channel, int index) noexcept
{
    const simd::Float4 v = simd::load (channel + index);
    return simd::floatsOf (simd::bitsOf (v) & ((v - v) == simd::Float4 {}));
}

/** std::max (0, v) lane by lane, NaN giving 0 as it does there. */
inline simd::Float4 positivePart (simd::Float4 v) noexcept
{
    return simd::select (simd::less (simd::splat (0.0f), v), v, simd::splat (0.0f));
}

/** The features of one block (left non-null, right null for one channel) and, with WithCrossings, the
    zero-crossing count of the mono fold, which for one or two channels is the estimate's channel average.
    Four samples at a time with the sums in two double lanes; the order of the double additions is all
    that differs from one sample at a time. */
template <bool WithCrossings>
Measurement measure (const float* left0, const float* right0, int numSamples) noexcept
{
    Measurement m;
    AudioFeatures& features = m.result.features;

    double sumSquares = 0.0; // the mid signal is the mono fold, so this is also the mid-square sum
    double sumAbs = 0.0;
    double lowMidSum = 0.0;
    double diffSum = 0.0;
    double diffSquareSum = 0.0;
    double transientSum = 0.0;
    double sideSquareSum = 0.0;
    float peak = 0.0f;
    int quietCount = 0;
    float previousLeft = 0.0f;
    float previousMono = 0.0f;
    int crossings = 0;

    const auto step = [&] (int i) noexcept {
        const float left = readSample (left0, i);
        const float right = right0 != nullptr ? readSample (right0, i) : left;

        const float mono = 0.5f * (left + right);
        sumSquares += mono * mono;

        // The change is measured against the previous left sample, not the previous mono value.
        const float diff = i > 0 ? mono - previousLeft : 0.0f;
        previousLeft = left;

        const float a = std::fabs (mono);
        const float b = std::fabs (diff);
        peak = std::max (peak, a);

        // Weights are separate statements so no compiler fuses them into a multiply-add.
        const float bodyShare = 0.25f * b;
        const float attackShare = 0.35f * a;
        sumAbs += a;
        lowMidSum += std::max (0.0f, a - bodyShare);
        diffSum += b;
        diffSquareSum += b * b;
        transientSum += std::max (0.0f, b - attackShare);

        if (a < kQuietLevel)
            ++quietCount;

        const float side = 0.5f * (left - right);
        sideSquareSum += side * side;

        if constexpr (WithCrossings)
        {
            crossings += (i > 0) & (((previousMono <= 0.0f) & (mono > 0.0f)) | ((previousMono >= 0.0f) & (mono < 0.0f)));
            previousMono = mono;
        }
    };

    int i = 0;
    if (numSamples > 0)
        step (i++);

    if (left0 != nullptr && i + 4 <= numSamples)
    {
        using simd::Float4;
        using simd::Int4;
        Double2 squares {}, magnitudes {}, lowMids {}, diffs {}, diffSquares {}, transients {}, sideSquares {};
        Float4 peaks {};
        Int4 quiet {};
        Int4 crossed {};
        const Float4 half = simd::splat (0.5f);
        for (; i + 4 <= numSamples; i += 4)
        {
            const Float4 left = readFour (left0, i);
            const Float4 right = right0 != nullptr ? readFour (right0, i) : left;
            const Float4 earlierLeft = readFour (left0, i - 1);

            const Float4 mono = half * (left + right);
            const Float4 diff = mono - earlierLeft;
            const Float4 a = simd::abs (mono);
            const Float4 b = simd::abs (diff);
            peaks = simd::select (simd::less (peaks, a), a, peaks);
            const Float4 bodyShare = 0.25f * b;
            const Float4 attackShare = 0.35f * a;
            accumulate (squares, mono * mono);
            accumulate (magnitudes, a);
            accumulate (lowMids, positivePart (a - bodyShare));
            accumulate (diffs, b);
            accumulate (diffSquares, b * b);
            accumulate (transients, positivePart (b - attackShare));
            quiet -= simd::less (a, simd::splat (kQuietLevel));
            const Float4 side = half * (left - right);
            accumulate (sideSquares, side * side);

            if constexpr (WithCrossings)
            {
                const Float4 earlierRight = right0 != nullptr ? readFour (right0, i - 1) : earlierLeft;
                const Float4 earlierMono = half * (earlierLeft + earlierRight);
                const Float4 zero {};
                crossed -= ((earlierMono <= zero) & (mono > zero)) | ((earlierMono >= zero) & (mono < zero));
            }
        }
        sumSquares += squares[0] + squares[1];
        sumAbs += magnitudes[0] + magnitudes[1];
        lowMidSum += lowMids[0] + lowMids[1];
        diffSum += diffs[0] + diffs[1];
        diffSquareSum += diffSquares[0] + diffSquares[1];
        transientSum += transients[0] + transients[1];
        sideSquareSum += sideSquares[0] + sideSquares[1];
        for (int lane = 0; lane < 4; ++lane)
        {
            peak = std::max (peak, peaks[lane]);
            quietCount += quiet[lane];
            crossings += crossed[lane];
        }
        previousLeft = readSample (left0, i - 1);
        previousMono = 0.5f * (previousLeft + (right0 != nullptr ? readSample (right0, i - 1) : previousLeft));
    }

    for (; i < numSamples; ++i)
        step (i);

    if constexpr (WithCrossings)
    {
        m.sumAbs = sumAbs;
        m.crossings = crossings;
        m.crossingsValid = right0 != nullptr || ! std::isinf (peak);
    }

    const float n = static_cast<float> (std::max (1, numSamples));
    const double count = n;

    features.rmsDb = AnalysisEngine::toDb (static_cast<float> (std::sqrt (sumSquares / count)));
    features.peakDb = AnalysisEngine::toDb (peak);
    const float crest = features.peakDb - features.rmsDb;
    features.crestFactorDb = crest > 0.0f ? crest : 0.0f;
    features.lowEnergy = clamp01 (static_cast<float> (sumAbs / count));
    features.lowMidEnergy = clamp01 (static_cast<float> (lowMidSum / count));
    features.presenceEnergy = clamp01 (static_cast<float> (diffSum / count));
    features.sibilanceEnergy = clamp01 (static_cast<float> (diffSquareSum / count));
    features.transientEnergy = clamp01 (static_cast<float> (transientSum / count));
    features.silenceRatio = clamp01 (static_cast<float> (quietCount) / n);
    features.stereoWidth = clamp01 (static_cast<float> (std::sqrt (sideSquareSum + kWidthEpsilon)
                                                        / std::sqrt (sumSquares + kWidthEpsilon)));
    return m;
}

} // namespace

float AnalysisEngine::toDb (float linear) noexcept
{
    // fmax drops a NaN argument, so NaN reads as the floor too; an infinite level (a full-scale float file
    // overflows the sums) reads as the largest float, about 770.6 dB, so no feature is ever infinite.
    return 20.0f * std::log10 (std::fmin (std::fmax (linear, kFloor), std::numeric_limits<float>::max()));
}

AudioFeatures AnalysisEngine::analyzeBlock (float const* const* channels, int numChannels, int numSamples,
                                            double sampleRate) const
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1 || ! (sampleRate > 0.0))
        return {};
    return measure<false> (channels[0], numChannels > 1 ? channels[1] : nullptr, numSamples).result.features;
}

BlockMeasurement AnalysisEngine::measureBlock (float const* const* channels, int numChannels, int numSamples,
                                               double sampleRate) const
{
    const bool readable = channels != nullptr && numChannels >= 1 && numSamples >= 1
                          && std::all_of (channels, channels + numChannels, [] (const float* c) { return c != nullptr; });
    if (! readable || numChannels > 2 || ! (sampleRate > 0.0))
    {
        BlockMeasurement separate;
        separate.features = analyzeBlock (channels, numChannels, numSamples, sampleRate);
        if (readable)
            separate.zeroCrossingHz = estimateZeroCrossingFrequency (channels, numChannels, numSamples, sampleRate);
        return separate;
    }

    const float* right = numChannels > 1 ? channels[1] : nullptr;
    auto measurement = measure<true> (channels[0], right, numSamples);
    if (measurement.crossingsValid)
    {
        // The estimate's mean level is the same double sum of |mono| as the features' sum of magnitudes.
        if (numSamples >= kMinimumPitchSamples && measurement.sumAbs / numSamples >= kMinimumPitchLevel)
            measurement.result.zeroCrossingHz = static_cast<float> (measurement.crossings)
                                                * static_cast<float> (sampleRate)
                                                / (2.0f * static_cast<float> (numSamples));
    }
    else
    {
        measurement.result.zeroCrossingHz =
            estimateZeroCrossingFrequency (channels, numChannels, numSamples, sampleRate);
    }
    return measurement.result;
}

std::vector<MixSuggestion> AnalysisEngine::suggest (const AudioFeatures& features, TrackRole role) const
{
    std::vector<MixSuggestion> suggestions;

    const auto add = [&suggestions] (const char* title, const char* detail, float score) {
        suggestions.push_back ({ title, detail, clamp01 (score) });
    };

    const bool isMaster = role == TrackRole::Master;
    const bool isAuto = role == TrackRole::Auto;

    if ((role == TrackRole::Vocal || isAuto) && features.lowMidEnergy > 0.18f)
        add ("Vocal mud detected", "Try a narrow cleanup cut around 180-300 Hz before compression.",
             features.lowMidEnergy * 2.5f);

    if (isVocalLike (role) && features.sibilanceEnergy > 0.015f)
        add ("Sibilance risk", "Use a de-esser focused around 6-9 kHz before adding air.",
             features.sibilanceEnergy * 20.0f);

    if (features.presenceEnergy > 0.12f)
        add ("Harshness risk", "Smooth the presence range before pushing loudness or saturation.",
             features.presenceEnergy * 3.0f);

    if (isMaster && features.peakDb > -1.0f)
        add ("True peak headroom", "Lower ceiling or add gentler clipping before the limiter.", 0.9f);

    if (isMaster && features.stereoWidth > 0.85f)
        add ("Wide low-end check", "Verify mono compatibility and keep sub energy centered.",
             features.stereoWidth);

    if ((role == TrackRole::Drums || isAuto) && features.transientEnergy > 0.08f
        && features.crestFactorDb > 12.0f)
        add ("Spiky drum transients", "Use gentle compression or transient shaping before loud clipping.",
             0.75f);

    if ((role == TrackRole::Bass || role == TrackRole::Bass808 || isAuto) && features.lowEnergy > 0.28f)
        add ("Low-end buildup", "Tighten sub level and leave room for kick fundamentals.",
             features.lowEnergy * 2.0f);

    return suggestions;
}

} // namespace tessivo
