#include "core/repair/ClickDetector.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr int kFitHop = 1024;
// A low voice's period: its next pulse shows within it.
constexpr double kAfterSeconds = 0.0125;
// How far a sample's prediction error must stand out of the error's mean magnitude to start a candidate.
constexpr double kThreshold = 8.0;
// The error's mean magnitude before a click and after it agree within this factor; a drum's attack does not.
constexpr double kAgreement = 3.0;
constexpr double kScaleSmoothing = 1.0 / 128.0;
constexpr double kFloor = 1.0e-6;
// A click's error stands this far over the largest error of the 20 ms before it and after it.
constexpr double kIsolation = 3.0;
constexpr double kPeakHalfLifeSeconds = 0.02;
// Where the audio after differs from the audio before (a voice starts after a click in a pause), a click
// stands this far over everything after it.
constexpr double kStandsAlone = 6.0;

} // namespace

void ClickDetector::prepare (double sampleRate, int lookahead) noexcept
{
    rate = sampleRate;
    afterLength = std::clamp (lookahead - kMaxWidth - ArModel::kOrder - 8, 16, static_cast<int> (kAfterSeconds * rate));
    decisionDelay = kMaxWidth + afterLength + ArModel::kOrder;
    peakDecay = std::exp2 (-1.0 / (kPeakHalfLifeSeconds * rate));
    reset();
}

void ClickDetector::reset() noexcept
{
    ar.reset();
    position = 0;
    fitFrom = 0;
    untilFit = 0;
    scale = 0.0;
    recentPeak = 0.0;
    candidateMagnitude = 0.0;
    pending = false;
    candidate = 0;
    candidateScale = 0.0;
    log = {};
}

static_assert (ArModel::kOrder == 16 && RepairTrack::kMixRun == ArModel::kOrder + 1,
               "the prediction errors are summed for a 16th-order model");

double ClickDetector::forwardError (const RepairTrack& track, std::int64_t at) const noexcept
{
    // The model's taps meet the samples in a row that ends at the one predicted.
    const auto& a = ar.coefficients();
    const float* x = track.mixRun (at - ArModel::kOrder);
    double e[4] {};
    for (int k = 0; k < 16; k += 4)
        for (int j = 0; j < 4; ++j)
            e[j] += a[static_cast<std::size_t> (k + j)] * x[ArModel::kOrder - k - j];
    return (e[0] + e[1]) + (e[2] + e[3]) + a[16] * x[0];
}

double ClickDetector::backwardError (const RepairTrack& track, std::int64_t at) const noexcept
{
    // The model's taps meet the samples in a row that starts at the one predicted.
    const auto& a = ar.coefficients();
    const float* x = track.mixRun (at);
    double e[4] {};
    for (int k = 0; k < 16; k += 4)
        for (int j = 0; j < 4; ++j)
            e[j] += a[static_cast<std::size_t> (k + j)] * x[k + j];
    return (e[0] + e[1]) + (e[2] + e[3]) + a[16] * x[16];
}

void ClickDetector::process (RepairTrack& track) noexcept
{
    if (track.oldest() > 0 && position < track.oldest() + ArModel::kMaxFitLength)
    {
        // A block longer than the track holds was heard in one go: resume where its history allows.
        position = track.oldest() + ArModel::kMaxFitLength;
        pending = false;
    }
    for (; position < track.heard(); ++position)
    {
        if (--untilFit <= 0 && ! pending && position >= fitFrom + ArModel::kMaxFitLength)
        {
            for (int i = 0; i < ArModel::kMaxFitLength; ++i)
                fitBuffer[static_cast<std::size_t> (i)] = track.mix (position - ArModel::kMaxFitLength + i);
            ar.fit (fitBuffer.data(), ArModel::kMaxFitLength);
            untilFit = kFitHop;
        }
        if (! ar.fitted())
            continue;
        if (pending && position >= candidate + decisionDelay)
        {
            // A peak that is not a click, a voice's pulse say, is one the next must stand out of.
            if (! judge (track))
                recentPeak = std::max (recentPeak, candidateMagnitude);
            pending = false;
        }
        const double magnitude = std::abs (forwardError (track, position));
        if (! pending && magnitude > kThreshold * scale && magnitude > kIsolation * recentPeak &&
            magnitude > kFloor)
        {
            pending = true;
            candidate = position;
            candidateScale = scale;
            candidateMagnitude = magnitude;
            continue;
        }
        // The candidate's own errors, and those its samples cause after it, are kept out of the figures.
        if (! pending || position >= candidate + kMaxWidth + ArModel::kOrder)
        {
            // Held over the floor, so silence leaves no denormals.
            scale = std::max (scale + kScaleSmoothing * (std::min (magnitude, 3.0 * scale + kFloor) - scale),
                              kFloor * 1.0e-3);
            recentPeak = std::max (magnitude, recentPeak * peakDecay);
        }
    }
}

bool ClickDetector::judge (RepairTrack& track) noexcept
{
    const auto start = candidate;
    double after = 0.0;
    double afterPeak = 0.0;
    for (int i = 1; i <= afterLength; ++i)
    {
        const double magnitude = std::abs (backwardError (track, start + kMaxWidth + i));
        after += magnitude;
        afterPeak = std::max (afterPeak, magnitude);
    }
    after /= afterLength;
    // Near silence both sides are only the floor, whatever their ratio.
    const double before = std::max (candidateScale, kFloor);
    after = std::max (after, kFloor);
    const bool alike = after <= kAgreement * before && before <= kAgreement * after;
    if (candidateMagnitude < (alike ? kIsolation : kStandsAlone) * afterPeak)
        return false;
    // The click ends where the backward prediction, from the clean audio after it, last fails.
    const double limit = kThreshold * after;
    std::int64_t end = -1;
    for (auto at = start + kMaxWidth + 1; at >= start; --at)
        if (std::abs (backwardError (track, at)) > limit)
        {
            end = at;
            break;
        }
    if (end < start || end >= start + kMaxWidth)
        return false;
    repair (track, start, end);
    fitFrom = end + 1;
    log.add ((static_cast<double> (start + end) * 0.5) / rate);
    return true;
}

void ClickDetector::repair (RepairTrack& track, std::int64_t first, std::int64_t last) noexcept
{
    // One sample either side of the click is taken too: its edges seldom stand out clearly.
    const int gap = static_cast<int> (last - first) + 3;
    const auto from = first - 1 - ArModel::kOrder;
    const int length = gap + 2 * ArModel::kOrder;
    if (! track.holds (from) || ! track.holds (from + length - 1))
        return;
    for (int c = 0; c < track.channels(); ++c)
    {
        for (int i = 0; i < length; ++i)
            gapBuffer[static_cast<std::size_t> (i)] = track.sample (c, from + i);
        if (! ar.interpolate (gapBuffer.data(), gap))
            continue;
        for (int i = 0; i < gap; ++i)
        {
            const auto at = from + ArModel::kOrder + i;
            track.setFix (RepairTrack::Fix::Click, c, at, gapBuffer[static_cast<std::size_t> (ArModel::kOrder + i)] - track.sample (c, at));
        }
    }
}

} // namespace tessivo
