#include "core/repair/HumDetector.h"

#include "core/repair/Decimator.h"
#include "core/util/SimdMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr double kMainsTolerance = 0.01;
constexpr std::array<double, 2> kMains { 50.0, 60.0 };
constexpr double kDbPerOctave = 3.010299956639812;
// Silence frames say nothing about a hum; a hum in a pause is well above this.
constexpr double kSilentFrameMeanSquare = 1.0e-10;
// A harmonic stands out this far above the averaged spectrum around it.
constexpr double kProminenceDb = 6.0;
// Two agreeing harmonics, or a fundamental alone that stands out this far.
constexpr double kLoneFundamentalDb = 12.0;
constexpr double kAgreeingProminenceDb = 18.0;
// The local floor is taken from bins this far on either side, clear of the peak's own skirt.
constexpr int kFloorNear = 3;
constexpr int kFloorFar = 12;
// The quantile needs a few frames before it means anything.
constexpr std::uint32_t kLeastFrames = 6;
// Levels are counted in 2 dB steps from -160 dBFS; the quantile is the level of the quietest fifth.
constexpr int kLevelSteps = 80;
constexpr double kLowestLevelDb = -160.0;
constexpr double kLevelStepDb = 2.0;
constexpr double kQuantile = 0.2;

struct Harmonic
{
    int number = 0;
    double frequencyHz = 0.0;
    double prominenceDb = 0.0;
    int peakBin = 0;
    double power = 0.0;
};

} // namespace

void HumDetector::prepare (double decimatedRate, double frameSeconds)
{
    rate = decimatedRate;
    const int size = nextPowerOfTwo (frameSeconds * decimatedRate);
    fft.prepare (size);
    hop = size / 8;
    powerScale = makeHannWindow (window, size);
    history.assign (static_cast<std::size_t> (size), 0.0f);
    const int bins = std::min (size / 2,
                               static_cast<int> (std::ceil ((Decimator::kPassbandHz * (1.0 + kMainsTolerance)) /
                                                            binHz())) +
                                   kFloorFar + 2);
    logPowerSums.assign (static_cast<std::size_t> (bins), 0.0);
    frameLevels.assign ((static_cast<std::size_t> (bins) + 3) & ~std::size_t { 3 }, 0.0f);
    cursors.assign (static_cast<std::size_t> (bins), QuantileCursor {});
    levelCounts.assign (static_cast<std::size_t> (bins * kLevelSteps), 0);
    steadyLevels.assign (static_cast<std::size_t> (bins), kLowestLevelDb);
    reset();
}

void HumDetector::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (logPowerSums.begin(), logPowerSums.end(), 0.0);
    std::fill (levelCounts.begin(), levelCounts.end(), std::uint16_t { 0 });
    std::fill (cursors.begin(), cursors.end(), QuantileCursor {});
    filled = 0;
    frameCount = 0;
}

void HumDetector::process (const float* samples, int n) noexcept
{
    const int size = fft.size();
    for (int i = 0; i < n; ++i)
    {
        history[static_cast<std::size_t> (filled++)] = samples[i];
        if (filled < size)
            continue;
        analyseFrame();
        std::copy (history.begin() + hop, history.end(), history.begin());
        filled = size - hop;
    }
}

void HumDetector::analyseFrame() noexcept
{
    const int size = fft.size();
    double squares = 0.0;
    float* input = fft.input();
    for (int n = 0; n < size; ++n)
    {
        const float x = history[static_cast<std::size_t> (n)];
        squares += static_cast<double> (x) * x;
        input[n] = x * window[static_cast<std::size_t> (n)];
    }
    if (! (squares / size > kSilentFrameMeanSquare))
        return;
    fft.forward();
    const auto* bins = fft.output();
    const std::size_t used = logPowerSums.size();
    for (std::size_t k = 0; k < used; ++k)
        frameLevels[k] = std::max (static_cast<float> (std::norm (bins[k]) * powerScale), 1.0e-30f);
    for (std::size_t k = 0; k < frameLevels.size(); k += 4)
        simd::store (frameLevels.data() + k, simd::log2 (simd::load (frameLevels.data() + k)));
    bool halve = false;
    for (std::size_t k = 0; k < used; ++k)
    {
        const double logPower = frameLevels[k];
        logPowerSums[k] += logPower;
        const int step = std::clamp (static_cast<int> ((kDbPerOctave * logPower - kLowestLevelDb) / kLevelStepDb),
                                     0, kLevelSteps - 1);
        auto& count = levelCounts[k * kLevelSteps + static_cast<std::size_t> (step)];
        halve = ++count == 0xffff || halve;
        auto& cursor = cursors[k];
        ++cursor.total;
        if (step < cursor.step)
            ++cursor.below;
    }
    // Hours of frames: the counts are halved, which keeps every quantile.
    if (halve)
    {
        for (auto& count : levelCounts)
            count = static_cast<std::uint16_t> (count / 2);
        for (std::size_t k = 0; k < used; ++k)
        {
            const auto* counts = levelCounts.data() + k * kLevelSteps;
            auto& cursor = cursors[k];
            cursor.below = cursor.total = 0;
            for (int step = 0; step < kLevelSteps; ++step)
                (step < cursor.step ? cursor.below : cursor.total) += counts[step];
            cursor.total += cursor.below;
        }
    }
    ++frameCount;
}

HumHeard HumDetector::judge() noexcept
{
    HumHeard best;
    if (frameCount < kLeastFrames)
        return best;
    const int bins = static_cast<int> (logPowerSums.size());
    const double frames = frameCount;
    // The mean log level places a peak; the quantile level tells a steady tone from a passing note.
    const auto db = [&] (int k) { return kDbPerOctave * logPowerSums[static_cast<std::size_t> (k)] / frames; };
    // Each bin's quantile level, read once per judgement.
    for (int k = 0; k < bins; ++k)
    {
        const auto* counts = levelCounts.data() + static_cast<std::size_t> (k) * kLevelSteps;
        auto& cursor = cursors[static_cast<std::size_t> (k)];
        const double wanted = kQuantile * cursor.total;
        while (cursor.step > 0 && cursor.below >= wanted)
            cursor.below -= counts[--cursor.step];
        while (cursor.step < kLevelSteps - 1 && cursor.below + counts[cursor.step] < wanted)
            cursor.below += counts[cursor.step++];
        const double count = counts[cursor.step];
        steadyLevels[static_cast<std::size_t> (k)] =
            count > 0.0 ? kLowestLevelDb + kLevelStepDb * (cursor.step + (wanted - cursor.below) / count)
                        : kLowestLevelDb;
    }
    const auto steadyDb = [this] (int k) { return steadyLevels[static_cast<std::size_t> (k)]; };
    const double hz = binHz();

    double bestScore = 0.0;
    for (const double mains : kMains)
    {
        std::array<Harmonic, kMaxHumHarmonics> found {};
        int count = 0;
        for (int h = 1; h <= kMaxHumHarmonics; ++h)
        {
            const double highHz = h * mains * (1.0 + kMainsTolerance);
            if (highHz > Decimator::kPassbandHz)
                break;
            const int low = std::max (kFloorFar + 1, static_cast<int> (std::floor (h * mains * (1.0 - kMainsTolerance) / hz)));
            const int high = std::min (bins - kFloorFar - 1, static_cast<int> (std::ceil (highHz / hz)));
            int peak = low;
            for (int k = low; k <= high; ++k)
                if (steadyDb (k) > steadyDb (peak))
                    peak = k;
            // The steadiest bin and its louder neighbour hold the tone; a hump on the window's edge is the
            // skirt of something outside it.
            if (! (steadyDb (peak) >= steadyDb (peak - 1) && steadyDb (peak) >= steadyDb (peak + 1)))
                continue;
            if (db (peak + 1) > db (peak) && peak + 1 <= high)
                ++peak;
            else if (db (peak - 1) > db (peak) && peak - 1 >= low)
                --peak;
            std::array<double, 2 * (kFloorFar - kFloorNear + 1)> around {};
            std::size_t used = 0;
            for (int d = kFloorNear; d <= kFloorFar; ++d)
            {
                around[used++] = steadyDb (peak - d);
                around[used++] = steadyDb (peak + d);
            }
            std::nth_element (around.begin(), around.begin() + used / 2, around.begin() + used);
            const double floorDb = around[used / 2];
            const double prominence = std::max (steadyDb (peak - 1), std::max (steadyDb (peak), steadyDb (peak + 1))) - floorDb;
            if (prominence < kProminenceDb)
                continue;
            // The peak's centre between bins, from a parabola through its log power.
            const double a = db (peak - 1), b = db (peak), c = db (peak + 1);
            const double denominator = a - 2.0 * b + c;
            const double offset = denominator < 0.0 ? std::clamp (0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
            // The tone's power: its bins' steady level above the floor around it.
            double tone = 0.0;
            for (int k = peak - 2; k <= peak + 2; ++k)
                tone += std::max (0.0, std::pow (10.0, steadyDb (k) / 10.0) - std::pow (10.0, floorDb / 10.0));
            // The peak's centre must lie near the mains tolerance too (its estimate is good to a fraction of
            // a bin): a tone well outside it is the music's.
            const double centreHz = (peak + offset) * hz;
            if (std::abs (centreHz - h * mains) > kMainsTolerance * h * mains + 0.5 * hz)
                continue;
            found[static_cast<std::size_t> (count++)] = { h, centreHz, prominence, peak, tone };
        }
        if (count == 0)
            continue;

        // Each harmonic proposes a fundamental; the one most of the others agree with wins (the lower harmonic
        // on a tie), so a partial of the music near one harmonic cannot pull the rest.
        // A peak's centre is good to about a fifth of a bin; a fundamental proposed by harmonic n to 1/n of that.
        const auto agrees = [&] (const Harmonic& harmonic, double fundamentalHz, int proposedBy)
        {
            // Never looser than half a bin: a partial of the music near a high harmonic could agree with
            // anything.
            return std::abs (harmonic.frequencyHz - harmonic.number * fundamentalHz) <=
                   std::min (0.2 * hz * (1.0 + static_cast<double> (harmonic.number) / proposedBy), 0.5 * hz);
        };
        int proposedBy = 1;
        double fundamental = 0.0, bestSupport = -1.0;
        for (int i = 0; i < count; ++i)
        {
            const auto& proposer = found[static_cast<std::size_t> (i)];
            const double proposed = proposer.frequencyHz / proposer.number;
            double support = 0.0;
            for (int j = 0; j < count; ++j)
                if (agrees (found[static_cast<std::size_t> (j)], proposed, proposer.number))
                    support += found[static_cast<std::size_t> (j)].prominenceDb;
            if (support > bestSupport)
            {
                bestSupport = support;
                fundamental = proposed;
                proposedBy = proposer.number;
            }
        }

        // Harmonics that agree refine the fundamental and count.
        HumHeard heard;
        double score = 0.0, weightedSum = 0.0, weights = 0.0, hum = 0.0;
        bool fundamentalAlone = false;
        for (int i = 0; i < count; ++i)
        {
            const auto& harmonic = found[static_cast<std::size_t> (i)];
            if (! agrees (harmonic, fundamental, proposedBy))
                continue;
            const double weight = harmonic.prominenceDb * harmonic.number;
            weightedSum += weight * harmonic.frequencyHz / harmonic.number;
            weights += weight;
            score += harmonic.prominenceDb;
            ++heard.harmonics;
            heard.harmonicMask |= 1u << (harmonic.number - 1);
            fundamentalAlone = fundamentalAlone || (harmonic.number == 1 && harmonic.prominenceDb >= kLoneFundamentalDb);
            hum += harmonic.power;
        }
        // Mains hum always carries its low harmonics; high ones alone are partials of the music.
        const bool lowHarmonic = (heard.harmonicMask & 0x7u) != 0;
        const bool isHum = (heard.harmonics >= 2 && score >= kAgreeingProminenceDb && lowHarmonic) || fundamentalAlone;
        if (! isHum || score <= bestScore)
            continue;
        bestScore = score;
        heard.found = true;
        heard.frequencyHz = static_cast<float> (weightedSum / weights);
        heard.levelDb = static_cast<float> (10.0 * std::log10 (std::max (2.0 * hum, 1.0e-12)));
        best = heard;
    }
    return best;
}

} // namespace tessivo
