#include "core/repair/BandwidthMeter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr double kWidestBinHz = 25.0;
// One frame in four is analysed, the others only counted: a long-term spectrum needs no more.
constexpr int kFrameStride = 4;
// Frames quieter than this (mean square, -70 dBFS) do not count.
constexpr double kGateMeanSquare = 1.0e-7;
constexpr double kMinimumSeconds = 3.0;
// The cliff: this much lower after it than just before it, everywhere up to the top.
constexpr double kCliffDb = 20.0;
// What is cut must have been audible: within this of the loudest bin.
constexpr double kAudibleDb = 60.0;
// Only a cut well below what the rate allows, and below where hearing fades anyway, is a finding.
constexpr double kHighestOfNyquist = 0.85;
constexpr double kHighestCutoffHz = 18500.0;
constexpr double kLowestCutoffHz = 1500.0;
// A codec cuts a dense spectrum: below its cliff most bins are near the mean. An instrument whose partials
// simply end leaves lines with nothing between them, and that is its sound, not a cut.
constexpr double kDenseWithinDb = 10.0;
constexpr int kMostBinsJudged = 512;

} // namespace

void BandwidthMeter::prepare (double sampleRate, int numChannels)
{
    rate = sampleRate;
    channelCount = std::clamp (numChannels, 1, 2);
    const int size = nextPowerOfTwo (sampleRate / kWidestBinHz);
    fft.prepare (size);
    powerScale = makeHannWindow (window, size);
    frames.assign (static_cast<std::size_t> (size * channelCount), 0.0f);
    powerSums.assign (static_cast<std::size_t> (size / 2 + 1), 0.0);
    cumulative.assign (powerSums.size() + 1, 0.0);
    reset();
}

void BandwidthMeter::reset() noexcept
{
    filled = 0;
    skipped = 0;
    frameCount = 0.0;
    std::fill (powerSums.begin(), powerSums.end(), 0.0);
}

double BandwidthMeter::seconds() const noexcept
{
    // Each analysed frame stands for itself and the skipped ones after it.
    return kFrameStride * frameCount * fft.size() / rate;
}

void BandwidthMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const int size = fft.size();
    const int used = std::min (numChannels, channelCount);
    for (int i = 0; i < numSamples;)
    {
        const int n = std::min (size - filled, numSamples - i);
        for (int c = 0; c < channelCount && skipped == 0; ++c)
        {
            float* frame = frames.data() + static_cast<std::size_t> (c * size + filled);
            if (c < used)
                std::copy (channels[c] + i, channels[c] + i + n, frame);
            else
                std::fill (frame, frame + n, 0.0f);
        }
        filled += n;
        i += n;
        if (filled == size)
        {
            if (skipped == 0)
                analyseFrame();
            skipped = (skipped + 1) % kFrameStride;
            filled = 0;
        }
    }
}

void BandwidthMeter::analyseFrame() noexcept
{
    const int size = fft.size();
    double squares = 0.0;
    for (const float x : frames)
        squares += static_cast<double> (x) * x;
    if (! (squares / (size * channelCount) > kGateMeanSquare) || ! std::isfinite (squares))
        return;
    // Channels add as powers, so an inverted channel cannot hide what the pair holds.
    for (int c = 0; c < channelCount; ++c)
    {
        const float* frame = frames.data() + static_cast<std::size_t> (c * size);
        float* input = fft.input();
        for (int n = 0; n < size; ++n)
            input[n] = frame[n] * window[static_cast<std::size_t> (n)];
        fft.forward();
        const auto* bins = fft.output();
        for (std::size_t k = 0; k < powerSums.size(); ++k)
            powerSums[k] += std::norm (bins[k]) * powerScale;
    }
    frameCount += 1.0;
}

BandLimitHeard BandwidthMeter::judge() noexcept
{
    BandLimitHeard heard;
    if (seconds() < kMinimumSeconds)
        return heard;
    const double binHz = rate / fft.size();
    const int top = static_cast<int> (powerSums.size()) - 2;
    const auto levelDb = [&] (int k)
    { return 10.0 * std::log10 (powerSums[static_cast<std::size_t> (k)] / frameCount + 1.0e-20); };
    // Frequencies here are positive: adding a half and truncating rounds them, without a library call.
    const auto bin = [&] (double hz) { return std::clamp (static_cast<int> (hz / binHz + 0.5), 1, top); };
    // Running sums make any band's mean one subtraction: the search below reads thousands of bands. They
    // run from the top down, so the faint bands above a cut are not lost beside the bass.
    cumulative.back() = 0.0;
    for (std::size_t k = powerSums.size(); k-- > 0;)
        cumulative[k] = cumulative[k + 1] + powerSums[k];
    const auto meanPower = [&] (double lowHz, double highHz)
    {
        const int low = bin (lowHz), high = std::max (bin (lowHz), bin (highHz));
        const double sum = cumulative[static_cast<std::size_t> (low)] - cumulative[static_cast<std::size_t> (high) + 1];
        return std::max (sum, 0.0) / ((high - low + 1) * frameCount);
    };
    const auto meanDb = [&] (double lowHz, double highHz)
    { return 10.0 * std::log10 (meanPower (lowHz, highHz) + 1.0e-20); };

    double loudest = -200.0;
    for (int k = bin (50.0); k <= top; ++k)
        loudest = std::max (loudest, levelDb (k));

    const double nyquist = 0.5 * rate;
    const double twelfth = std::exp2 (1.0 / 24.0);
    const double highest = std::min (kHighestCutoffHz, kHighestOfNyquist * nyquist);
    // From the top down, the first frequency with a cliff just above it and nothing after.
    for (double hz = highest; hz >= kLowestCutoffHz; hz /= std::exp2 (1.0 / 48.0))
    {
        const double below = hz / (twelfth * twelfth * twelfth * twelfth);
        const double before = meanDb (below, hz / twelfth);
        if (before < loudest - kAudibleDb)
            continue;
        double afterPower = 0.0;
        for (double from = hz * twelfth; from < 0.98 * nyquist; from *= twelfth)
            afterPower = std::max (afterPower, meanPower (from, std::min (from * twelfth, 0.98 * nyquist)));
        const double after = hz * twelfth < 0.98 * nyquist ? 10.0 * std::log10 (afterPower + 1.0e-20) : -200.0;
        if (before - after < kCliffDb)
            continue;
        std::array<double, kMostBinsJudged> levels {};
        std::size_t count = 0;
        for (int k = bin (below); k <= bin (hz / twelfth) && count < levels.size(); ++k)
            levels[count++] = levelDb (k);
        std::nth_element (levels.begin(), levels.begin() + count / 2, levels.begin() + count);
        if (levels[count / 2] < before - kDenseWithinDb)
            continue;
        // The cutoff is where the level first falls halfway down the cliff.
        const double halfway = 0.5 * (before + after);
        int k = bin (hz / (twelfth * twelfth));
        while (k < top && levelDb (k + 1) > halfway)
            ++k;
        heard.found = true;
        heard.cutoffHz = static_cast<float> ((k + 0.5) * binHz);
        return heard;
    }
    return heard;
}

} // namespace tessivo
