#include "core/repair/NoiseReducer.h"

#include "core/util/RealFft.h"

#include "core/util/NoDenormals.h"
#include "core/util/SimdMath.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

// Hann analysis and synthesis windows at a quarter-frame hop add up to 3/2 everywhere.
constexpr double kOverlapGain = 1.5;

// Each group's smoothed power goes into a histogram of half-dB cells, per bin, from -160 dB up.
constexpr int kHistogramCells = 300;
constexpr float kHistogramLowDb = -160.0f;
constexpr float kHistogramCellDb = 0.5f;
// The floor is learnt from every fourth hop's frame, frames that just meet: a steady floor needs no more,
// and learning is most of what the reducer costs while it only listens.
constexpr int kLearningHops = 4;
// About 50 ms of smoothing (a tenth a hop, over four hops): a noise bin's level then spreads narrowly about
// its mean.
constexpr float kSmoothing = 0.3439f;
// Each frequency's floor is read from its histogram again every 32 learnt frames (about 0.7 s), a slice of
// them a frame.
constexpr int kRefreshFrames = 32;
// The overlap-add sums are whole again this many hops after reducing starts.
constexpr int kWarmupHops = 4;

// The floor is this quantile of a group's smoothed level; the spread down to the tail quantile tells
// noise, which hovers at its level, from quiet music, which comes and goes, and from a synthetic tone,
// which does not move at all.
constexpr double kFloorQuantile = 0.02;
constexpr double kTailQuantile = 0.005;
// The floor quantile's shortfall on white and pink noise, after the median across frequency (measured).
constexpr double kFloorBiasDb = 2.0;
// Pure noise spreads 0.5 to 0.75 dB between the two quantiles. A noisy track has at least a quarter of
// its frequencies that narrow (under 1.4 dB); on 142 clean rendered stems the quarter mark never fell
// under 1.49 dB where the level ratio was in range.
constexpr double kNoiseSpreadLowDb = 0.25;
constexpr double kNoiseSpreadHighDb = 1.4;
// Per bin, pink noise falls 3 dB an octave and a fan's rumble about 6: a floor steeper than 4.5 dB an octave
// is more likely music than noise (on the 101 benchmark stems: 40 of 40 fan noises found, 1 clean stem
// reported, where 6 dB reported 4 and 3 dB found almost no fan below 30 dB under the programme).
constexpr float kFloorSlopeDb = 4.5f;
// A broadband floor: most octaves from 150 Hz carry some of it.
constexpr double kJudgedLowHz = 150.0;
constexpr double kJudgedHighHz = 16000.0;
constexpr double kBroadbandRangeDb = 30.0;
constexpr double kBroadbandShare = 2.0 / 3.0;
// Floors that no one hears are not reported.
constexpr double kLowestFloorDb = -110.0;
// Once found, the floor stays found until the ratio leaves the range by this much.
constexpr double kSnrHysteresisDb = 2.0;

// Loudness-style gating of 400 ms blocks, a block every 100 ms, in quarter-dB cells from -70 dB.
constexpr double kAbsoluteGateDb = -70.0;
constexpr double kRelativeGateDb = 10.0;
constexpr double kLevelCellDb = 0.25;

// Decision-directed a-priori SNR and the Wiener gain's floor.
constexpr float kPriorWeight = 0.98f;
// The gain hears half the learnt floor: quiet music near the floor keeps more of itself (on 16 rendered
// stems the error over the whole track came out 0.7 dB smaller), while pure noise still falls to the
// gain floor.
constexpr float kNoiseShare = 0.5f;
constexpr float kLeastPriorSnr = 0.003f;
constexpr float kLargestSnr = 1.0e8f;
constexpr double kFadeSeconds = 0.05;

double toDb (double power) noexcept
{
    return 10.0 * std::log10 (std::max (power, 1.0e-30));
}

float levelOf (double power) noexcept
{
    return power > 0.0 ? static_cast<float> (toDb (2.0 * power)) : -120.0f;
}

} // namespace

NoiseReducer::~NoiseReducer()
{
    releasePlans();
}

void NoiseReducer::releasePlans() noexcept
{
    const std::lock_guard<std::mutex> lock (fftPlannerMutex());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (fftTime);
    fftwf_free (spectra);
    forwardPlan = inversePlan = nullptr;
    fftTime = nullptr;
    spectra = nullptr;
}

int NoiseReducer::frameSizeFor (double sampleRate) noexcept
{
    const double longest = 0.025 * std::clamp (sampleRate, kMinimumRate, kMaximumRate);
    return 1 << static_cast<int> (std::floor (std::log2 (longest)));
}

int NoiseReducer::latencyFor (double sampleRate) noexcept
{
    return frameSizeFor (sampleRate);
}

bool NoiseReducer::prepare (double sampleRate, int numChannels)
{
    releasePlans();
    rate = 0.0;
    channelCount = 0;
    size = hop = binCount = 0;
    if (! (sampleRate >= kMinimumRate && sampleRate <= kMaximumRate) || numChannels < 1 ||
        numChannels > kMaximumChannels)
        return false;

    rate = sampleRate;
    channelCount = numChannels;
    size = frameSizeFor (sampleRate);
    hop = size / 4;
    binCount = size / 2 + 1;
    // Each channel's spectrum starts on a 32-byte boundary, as the plan's own arrays do.
    spectrumStride = (binCount + 3) & ~3;

    const auto samples = static_cast<std::size_t> (channelCount) * static_cast<std::size_t> (size);
    const auto hopSamples = static_cast<std::size_t> (channelCount) * static_cast<std::size_t> (hop);
    frameInput.assign (samples, 0.0f);
    overlap.assign (samples, 0.0f);
    dryReady.assign (hopSamples, 0.0f);
    wetReady.assign (hopSamples, 0.0f);
    fadeScratch.assign (static_cast<std::size_t> (hop), 0.0f);
    window.resize (static_cast<std::size_t> (size));
    for (int n = 0; n < size; ++n)
        window[n] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * kPi * n / size));

    {
        const std::lock_guard<std::mutex> lock (fftPlannerMutex());
        fftTime = static_cast<float*> (fftwf_malloc (sizeof (float) * static_cast<std::size_t> (size)));
        spectra = fftwf_malloc (sizeof (fftwf_complex) * static_cast<std::size_t> (spectrumStride) *
                                static_cast<std::size_t> (channelCount));
        auto* spectrum = static_cast<fftwf_complex*> (spectra);
        forwardPlan = fftwf_plan_dft_r2c_1d (size, fftTime, spectrum, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d (size, spectrum, fftTime, FFTW_ESTIMATE);
    }
    if (forwardPlan == nullptr || inversePlan == nullptr || fftTime == nullptr || spectra == nullptr)
    {
        releasePlans();
        return false;
    }

    const auto bins = static_cast<std::size_t> (binCount);
    binPower.assign (bins, 0.0f);
    binFloor.assign (bins, 0.0f);
    binGain.assign (bins, 1.0f);
    previousGain.assign (bins, 1.0f);
    previousSnr.assign (bins, 1.0f);

    groupBins = std::max (1, size / 1024);
    groupCount = size / 2 / groupBins + 1;
    const auto groups = static_cast<std::size_t> (groupCount);
    groupSmoothed.assign (groups, 0.0f);
    // Padded to whole SIMD lanes.
    groupLevel.assign ((groups + 3) & ~std::size_t { 3 }, 0.0f);
    groupHistogram.assign (groups * kHistogramCells, std::uint16_t { 0 });
    groupFrames.assign (groups, 0u);
    groupLowQuantileDb.assign (groups, kHistogramLowDb);
    groupSpreadDb.assign (groups, 0.0f);
    groupFloor.assign (groups, 0.0f);
    groupMedianDb.assign (groups, kHistogramLowDb);
    tailCursors.assign (groups, QuantileCursor {});
    floorCursors.assign (groups, QuantileCursor {});
    groupBoundDb.assign (groups, 0.0f);
    groupOctave.resize (groups);
    groupMedianHalfWidth.assign (groups, 0);
    const double groupHz = groupBins * sampleRate / size;
    // A sixth of an octave across, and never fewer than seven groups, so that a steady tone's few bins
    // are a minority in the median wherever it sits.
    const double sixthOctave = std::pow (2.0, 1.0 / 12.0) - 1.0;
    int widest = 0;
    for (int g = 0; g < groupCount; ++g)
    {
        const auto half = static_cast<int> (std::lround (g * sixthOctave));
        groupMedianHalfWidth[g] = std::clamp (half, 3, 24);
        groupOctave[g] = static_cast<float> (std::log2 (std::max (0.5, static_cast<double> (g)) * groupHz));
        widest = std::max (widest, groupMedianHalfWidth[g]);
    }
    medianScratch.assign (std::max (static_cast<std::size_t> (2 * widest + 3), groups), 0.0f);
    firstJudgedGroup = std::min (groupCount - 1, static_cast<int> (std::ceil (kJudgedLowHz / groupHz)));
    lastJudgedGroup = std::clamp (static_cast<int> (std::min (kJudgedHighHz, 0.45 * sampleRate) / groupHz),
                                  firstJudgedGroup, groupCount - 1);
    refreshSlice = (groupCount + kRefreshFrames - 1) / kRefreshFrames;

    hopsPerQuarterBlock = std::max (1, static_cast<int> (std::lround (0.1 * sampleRate / hop)));
    blockCounts.assign (kLevelCells, 0u);
    blockPowers.assign (kLevelCells, 0.0);
    mixStep = static_cast<float> (1.0 / (kFadeSeconds * sampleRate));

    reset();
    return true;
}

void NoiseReducer::reset() noexcept
{
    std::fill (frameInput.begin(), frameInput.end(), 0.0f);
    oldestHop = 0;
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    std::fill (dryReady.begin(), dryReady.end(), 0.0f);
    std::fill (wetReady.begin(), wetReady.end(), 0.0f);
    hopFill = 0;
    hopsToLearning = kLearningHops;
    mix = 0.0f;
    wetWarmup = 0;
    forget();
}

void NoiseReducer::forget() noexcept
{
    std::fill (binFloor.begin(), binFloor.end(), 0.0f);
    std::fill (previousGain.begin(), previousGain.end(), 1.0f);
    std::fill (previousSnr.begin(), previousSnr.end(), 1.0f);
    std::fill (groupSmoothed.begin(), groupSmoothed.end(), 0.0f);
    std::fill (groupHistogram.begin(), groupHistogram.end(), std::uint16_t { 0 });
    std::fill (groupFrames.begin(), groupFrames.end(), 0u);
    std::fill (groupLowQuantileDb.begin(), groupLowQuantileDb.end(), kHistogramLowDb);
    std::fill (groupSpreadDb.begin(), groupSpreadDb.end(), 0.0f);
    std::fill (groupFloor.begin(), groupFloor.end(), 0.0f);
    std::fill (groupMedianDb.begin(), groupMedianDb.end(), kHistogramLowDb);
    std::fill (tailCursors.begin(), tailCursors.end(), QuantileCursor {});
    std::fill (floorCursors.begin(), floorCursors.end(), QuantileCursor {});
    histogramFrames = 0;
    refreshCursor = 0;
    quarterHops = quartersSeen = 0;
    quarterSquares = 0.0;
    std::fill (std::begin (quarters), std::end (quarters), 0.0);
    std::fill (blockCounts.begin(), blockCounts.end(), 0u);
    std::fill (blockPowers.begin(), blockPowers.end(), 0.0);
    // Nothing found any more: the output fades back to the delayed input from where it is.
    current = {};
}

void NoiseReducer::analyse (const float* const* channels, int numChannels, int numSamples) noexcept
{
    run (channels, nullptr, numChannels, numSamples, 0.0f);
}

void NoiseReducer::process (float* const* channels, int numChannels, int numSamples, float depth) noexcept
{
    run (channels, channels, numChannels, numSamples, depth);
}

void NoiseReducer::run (const float* const* input, float* const* output, int numChannels, int numSamples,
                        float depth) noexcept
{
    if (forwardPlan == nullptr || input == nullptr || numSamples <= 0)
        return;
    const ScopedNoDenormals noDenormals;

    const int used = std::clamp (numChannels, 0, channelCount);
    const bool synthesise = output != nullptr;
    depth = depth > 0.0f ? std::min (depth, 1.0f) : 0.0f;
    if (! synthesise)
    {
        // Nothing is put out: the sums start again, and the reduced signal waits until they are whole.
        mix = 0.0f;
        stopReducing();
    }

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, hop - hopFill);
        for (int c = 0; c < channelCount; ++c)
        {
            // The newest hop's place in the ring is the one the oldest hop has just left.
            float* destination = frameInput.data() + c * size + (oldestHop + size - hop) % size + hopFill;
            if (c < used && input[c] != nullptr)
                std::memcpy (destination, input[c] + done, sizeof (float) * static_cast<std::size_t> (n));
            else
                std::fill (destination, destination + n, 0.0f);
        }
        if (synthesise)
            emit (output, used, done, n, current.found && depth > 0.0f && wetWarmup == 0);
        done += n;
        hopFill += n;
        if (hopFill == hop)
        {
            hopFill = 0;
            completeHop (synthesise, depth);
        }
    }
}

void NoiseReducer::emit (float* const* output, int used, int from, int n, bool reduced) noexcept
{
    const float target = reduced ? 1.0f : 0.0f;
    const bool settled = mix == target;
    if (! settled)
        for (int i = 0; i < n; ++i)
        {
            mix = target > mix ? std::min (target, mix + mixStep) : std::max (target, mix - mixStep);
            fadeScratch[i] = mix;
        }

    for (int c = 0; c < used; ++c)
    {
        if (output[c] == nullptr)
            continue;
        float* out = output[c] + from;
        const float* dry = dryReady.data() + c * hop + hopFill;
        const float* wet = wetReady.data() + c * hop + hopFill;
        const auto bytes = sizeof (float) * static_cast<std::size_t> (n);
        if (settled)
        {
            std::memcpy (out, target == 0.0f ? dry : wet, bytes);
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            const float m = fadeScratch[i];
            out[i] = m == 0.0f ? dry[i] : (m == 1.0f ? wet[i] : dry[i] + m * (wet[i] - dry[i]));
        }
    }
}

void NoiseReducer::stopReducing() noexcept
{
    // Nothing is put out reduced: the sums and the gains' memory start again when reducing does, and the
    // reduced signal waits until the sums are whole.
    if (wetWarmup == 0)
    {
        std::fill (overlap.begin(), overlap.end(), 0.0f);
        std::fill (previousGain.begin(), previousGain.end(), 1.0f);
        std::fill (previousSnr.begin(), previousSnr.end(), 1.0f);
    }
    wetWarmup = kWarmupHops;
}

void NoiseReducer::completeHop (bool synthesise, float depth) noexcept
{
    const bool learning = --hopsToLearning == 0;
    if (learning)
        hopsToLearning = kLearningHops;
    // The inverse transforms run only while the reduced signal is, or is about to be, heard: found and
    // asked for, or fading out.
    const bool reducing = synthesise && ((current.found && depth > 0.0f) || mix > 0.0f);

    auto* spectrum = static_cast<fftwf_complex*> (spectra);
    double squares = 0.0;
    for (int c = 0; c < channelCount; ++c)
    {
        const float* ring = frameInput.data() + c * size;
        const float* newest = ring + (oldestHop + size - hop) % size;
        simd::Float4 lanes {};
        for (int n = 0; n < hop; n += 4)
        {
            const auto x = simd::finiteOrSilence (simd::load (newest + n));
            lanes += x * x;
        }
        squares += static_cast<double> (lanes[0]) + lanes[1] + lanes[2] + lanes[3];
        std::memcpy (dryReady.data() + c * hop, ring + oldestHop, sizeof (float) * static_cast<std::size_t> (hop));
        if (learning || reducing)
        {
            // The frame runs from the oldest hop to the ring's end, then on from its start.
            const int firstPart = size - oldestHop;
            for (int n = 0; n < firstPart; ++n)
                fftTime[n] = simd::finiteOrSilence (ring[oldestHop + n]) * window[n];
            for (int n = firstPart; n < size; ++n)
                fftTime[n] = simd::finiteOrSilence (ring[n - firstPart]) * window[n];
            fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), fftTime,
                                   spectrum + c * spectrumStride);
        }
    }
    oldestHop = (oldestHop + hop) % size;
    trackProgramme (squares / (static_cast<double> (hop) * channelCount));

    if (learning || reducing)
        measurePower();
    if (learning)
        learn();

    if (! synthesise)
        return;
    if (! reducing)
    {
        stopReducing();
        return;
    }
    if (wetWarmup > 0)
        --wetWarmup;
    reduce (depth);
}

void NoiseReducer::measurePower() noexcept
{
    // One-sided power per bin, averaged over the channels, scaled so that a sine's bins add up to its
    // mean square; DC and Nyquist have no mirror image to fold in.
    const auto* spectrum = static_cast<const fftwf_complex*> (spectra);
    const auto scale = static_cast<float> (2.0 / (size * (0.375 * size) * channelCount));
    std::fill (binPower.begin(), binPower.end(), 0.0f);
    for (int c = 0; c < channelCount; ++c)
    {
        const fftwf_complex* bins = spectrum + c * spectrumStride;
        for (int k = 0; k < binCount; ++k)
            binPower[k] += (bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]) * scale;
    }
    binPower[0] *= 0.5f;
    binPower[binCount - 1] *= 0.5f;
}

void NoiseReducer::trackProgramme (double meanSquare) noexcept
{
    quarterSquares += meanSquare;
    if (++quarterHops < hopsPerQuarterBlock)
        return;
    quarters[quartersSeen % 4] = quarterSquares / quarterHops;
    quarterSquares = 0.0;
    quarterHops = 0;
    if (++quartersSeen < 4)
        return;
    const double block = 0.25 * (quarters[0] + quarters[1] + quarters[2] + quarters[3]);
    const double level = toDb (2.0 * block);
    if (level > kAbsoluteGateDb)
    {
        const int cell = std::min (kLevelCells - 1, static_cast<int> ((level - kAbsoluteGateDb) / kLevelCellDb));
        ++blockCounts[cell];
        blockPowers[cell] += block;
    }
}

void NoiseReducer::learn() noexcept
{
    const bool firstFrame = histogramFrames == 0;
    for (int g = 0; g < groupCount; ++g)
    {
        const int first = g * groupBins;
        const int last = std::min (binCount, first + groupBins);
        float power = 0.0f;
        for (int k = first; k < last; ++k)
            power += binPower[k];
        float& smoothed = groupSmoothed[g];
        smoothed = firstFrame ? power : smoothed + kSmoothing * (power - smoothed);
        // Silence reads as the histogram's lowest cell.
        groupLevel[static_cast<std::size_t> (g)] = std::max (smoothed / static_cast<float> (last - first), 1.0e-30f);
    }
    for (std::size_t g = 0; g < groupLevel.size(); g += 4)
        simd::store (groupLevel.data() + g, simd::log2 (simd::load (groupLevel.data() + g)));
    constexpr float dbPerOctave = 3.0103f;
    bool halve = false;
    for (int g = 0; g < groupCount; ++g)
    {
        const int cell = std::clamp (
            static_cast<int> ((dbPerOctave * groupLevel[static_cast<std::size_t> (g)] - kHistogramLowDb) /
                              kHistogramCellDb),
            0, kHistogramCells - 1);
        auto& count = groupHistogram[static_cast<std::size_t> (g) * kHistogramCells + static_cast<std::size_t> (cell)];
        halve = ++count == 0xffff || halve;
        ++groupFrames[g];
        if (cell < tailCursors[g].cell)
            ++tailCursors[g].below;
        if (cell < floorCursors[g].cell)
            ++floorCursors[g].below;
    }
    ++histogramFrames;
    // Hours of a steady floor: the counts are halved, which keeps every quantile.
    if (halve)
        halveHistograms();

    const int end = std::min (groupCount, refreshCursor + refreshSlice);
    // A quantile's cell moves a little between refreshes: it is followed from where it was, not searched
    // for from the bottom. Within the cell, its count is spread evenly across it.
    const auto quantileDb = [] (const std::uint16_t* cells, float rank, QuantileCursor& cursor)
    {
        while (cursor.cell > 0 && static_cast<float> (cursor.below) >= rank)
            cursor.below -= cells[--cursor.cell];
        while (cursor.cell < kHistogramCells - 1 &&
               static_cast<float> (cursor.below + cells[cursor.cell]) < rank)
            cursor.below += cells[cursor.cell++];
        const auto count = static_cast<float> (cells[cursor.cell]);
        const float within = count > 0.0f ? (rank - static_cast<float> (cursor.below)) / count : 0.0f;
        return kHistogramLowDb +
               kHistogramCellDb * (static_cast<float> (cursor.cell) + std::clamp (within, 0.0f, 1.0f));
    };
    for (int g = refreshCursor; g < end; ++g)
    {
        const std::uint16_t* cells = groupHistogram.data() + static_cast<std::size_t> (g) * kHistogramCells;
        const auto frames = static_cast<float> (groupFrames[g]);
        const float tail = quantileDb (cells, static_cast<float> (kTailQuantile) * frames, tailCursors[g]);
        // A group that is digitally silent for the tail's share of the time has no floor to speak of.
        const bool silent = tailCursors[g].cell == 0;
        const float low = quantileDb (cells, static_cast<float> (kFloorQuantile) * frames, floorCursors[g]);
        groupLowQuantileDb[g] = low;
        groupSpreadDb[g] = silent ? -1.0f : low - tail;
    }
    refreshCursor = end;
    if (refreshCursor == groupCount)
    {
        refreshCursor = 0;
        medianAcrossFrequency();
        refreshFloor();
        judge();
    }
}

void NoiseReducer::halveHistograms() noexcept
{
    for (int g = 0; g < groupCount; ++g)
    {
        std::uint16_t* cells = groupHistogram.data() + static_cast<std::size_t> (g) * kHistogramCells;
        std::uint32_t frames = 0;
        tailCursors[g].below = floorCursors[g].below = 0;
        for (int cell = 0; cell < kHistogramCells; ++cell)
        {
            cells[cell] = static_cast<std::uint16_t> (cells[cell] / 2);
            tailCursors[g].below += cell < tailCursors[g].cell ? cells[cell] : 0u;
            floorCursors[g].below += cell < floorCursors[g].cell ? cells[cell] : 0u;
            frames += cells[cell];
        }
        groupFrames[g] = frames;
    }
}

void NoiseReducer::medianAcrossFrequency() noexcept
{
    // The median across frequency drops the track's narrow steady tones. Both edges of a group's window only
    // move up with the group, so one sorted window slides along the spectrum.
    float* const sorted = medianScratch.data();
    int count = 0;
    int from = 0;
    int to = -1;
    for (int g = 0; g < groupCount; ++g)
    {
        const int half = groupMedianHalfWidth[g];
        for (const int last = std::min (groupCount - 1, g + half); to < last;)
        {
            const float level = groupLowQuantileDb[++to];
            float* const at = std::upper_bound (sorted, sorted + count, level);
            std::memmove (at + 1, at, sizeof (float) * static_cast<std::size_t> (sorted + count - at));
            *at = level;
            ++count;
        }
        for (const int first = std::max (0, g - half); from < first; ++from)
        {
            float* const at = std::lower_bound (sorted, sorted + count, groupLowQuantileDb[from]);
            std::memmove (at, at + 1, sizeof (float) * static_cast<std::size_t> (sorted + count - at - 1));
            --count;
        }
        groupMedianDb[g] = sorted[count / 2];
    }
}

void NoiseReducer::refreshFloor() noexcept
{
    // Music that fills a frequency's quiet moments too (a bass line that never stops, a held chord) lifts
    // its floor above the noise's. Noise's own spectrum is smooth, so the floor may rise no faster than
    // kFloorSlopeDb an octave from any frequency in the judged range, on either side, where it lies lower.
    constexpr float unbounded = 1.0e9f;
    const auto bounds = [this] (int g)
    {
        return g >= firstJudgedGroup && g <= lastJudgedGroup &&
               groupMedianDb[g] > kHistogramLowDb + kHistogramCellDb;
    };
    float bound = unbounded;
    for (int g = 0; g < groupCount; ++g)
    {
        if (g > 0)
            bound += kFloorSlopeDb * (groupOctave[g] - groupOctave[g - 1]);
        if (bounds (g))
            bound = std::min (bound, groupMedianDb[g]);
        groupBoundDb[g] = bound;
    }
    bound = unbounded;
    for (int g = groupCount - 1; g >= 0; --g)
    {
        if (g < groupCount - 1)
            bound += kFloorSlopeDb * (groupOctave[g + 1] - groupOctave[g]);
        if (bounds (g))
            bound = std::min (bound, groupMedianDb[g]);
        groupBoundDb[g] = std::min (groupBoundDb[g], bound);
    }

    const auto bias = static_cast<float> (std::pow (10.0, kFloorBiasDb / 10.0));
    for (int g = 0; g < groupCount; ++g)
    {
        const float level = std::min (groupMedianDb[g], groupBoundDb[g]);
        const int bins = std::min (binCount, (g + 1) * groupBins) - g * groupBins;
        const float perBin = groupMedianDb[g] <= kHistogramLowDb + kHistogramCellDb
                                 ? 0.0f
                                 : bias * std::pow (10.0f, 0.1f * level);
        groupFloor[g] = perBin * static_cast<float> (bins);
        std::fill (binFloor.begin() + g * groupBins, binFloor.begin() + g * groupBins + bins, perBin);
    }
}

double NoiseReducer::programmePower() const noexcept
{
    double count = 0.0;
    double power = 0.0;
    for (int cell = 0; cell < kLevelCells; ++cell)
    {
        count += blockCounts[cell];
        power += blockPowers[cell];
    }
    if (count == 0.0)
        return 0.0;
    const double threshold = toDb (2.0 * power / count) - kRelativeGateDb;
    const int first = std::clamp (static_cast<int> (std::ceil ((threshold - kAbsoluteGateDb) / kLevelCellDb)),
                                  0, kLevelCells - 1);
    count = power = 0.0;
    for (int cell = first; cell < kLevelCells; ++cell)
    {
        count += blockCounts[cell];
        power += blockPowers[cell];
    }
    return count > 0.0 ? power / count : 0.0;
}

void NoiseReducer::judge() noexcept
{
    double floorPower = 0.0;
    for (int g = 0; g < groupCount; ++g)
        floorPower += groupFloor[g];
    const double programme = programmePower();
    const bool wasFound = current.found;
    current.floorDb = levelOf (floorPower);
    current.programmeDb = levelOf (programme);
    current.snrDb = floorPower > 0.0 && programme > 0.0 ? current.programmeDb - current.floorDb : 0.0f;
    current.found = false;
    if (histogramFrames < kLearningSeconds * rate / (hop * kLearningHops) || floorPower <= 0.0 || programme <= 0.0 ||
        current.floorDb < kLowestFloorDb)
        return;

    const double margin = wasFound ? kSnrHysteresisDb : 0.0;
    if (current.snrDb < kMinimumSnrDb - margin || current.snrDb > kMaximumSnrDb + margin)
        return;

    // Noise-like: each frequency hovers at its floor, neither still (a synthetic tone's leakage) nor
    // coming and going (quiet music).
    int judged = 0;
    int silent = 0;
    for (int g = firstJudgedGroup; g <= lastJudgedGroup; ++g)
    {
        if (groupSpreadDb[g] < 0.0f)
            ++silent;
        else
            medianScratch[judged++] = groupSpreadDb[g];
    }
    if (judged == 0 || silent * 3 > judged + silent)
        return;
    auto quarter = medianScratch.begin() + judged / 4;
    std::nth_element (medianScratch.begin(), quarter, medianScratch.begin() + judged);
    if (*quarter < kNoiseSpreadLowDb || *quarter > kNoiseSpreadHighDb)
        return;

    // Broadband: most octaves above the judged range's foot carry the floor.
    const double groupHz = groupBins * rate / size;
    double octavePower[8] {};
    int octaves = 0;
    for (int g = firstJudgedGroup; g <= lastJudgedGroup; ++g)
    {
        const int octave = static_cast<int> (std::log2 (g * groupHz / kJudgedLowHz));
        if (octave < 0 || octave >= 8)
            continue;
        octavePower[octave] += groupFloor[g];
        octaves = std::max (octaves, octave + 1);
    }
    const double loudest = *std::max_element (octavePower, octavePower + octaves);
    int carrying = 0;
    for (int o = 0; o < octaves; ++o)
        if (octavePower[o] > 0.0 && toDb (octavePower[o]) > toDb (loudest) - kBroadbandRangeDb)
            ++carrying;
    current.found = octaves > 0 && carrying >= kBroadbandShare * octaves;
}

void NoiseReducer::reduce (float depth) noexcept
{
    const auto gainFloor = static_cast<float> (std::pow (10.0, kGainFloorDb / 20.0));
    for (int k = 0; k < binCount; ++k)
    {
        const float noise = kNoiseShare * binFloor[k];
        float gain = 1.0f;
        float posterior = 1.0f;
        if (noise > 0.0f)
        {
            posterior = std::min (binPower[k] / noise, kLargestSnr);
            const float prior = std::max (kPriorWeight * previousGain[k] * previousGain[k] * previousSnr[k] +
                                              (1.0f - kPriorWeight) * std::max (posterior - 1.0f, 0.0f),
                                          kLeastPriorSnr);
            gain = std::max (prior / (1.0f + prior), gainFloor);
        }
        previousGain[k] = gain;
        previousSnr[k] = posterior;
        binGain[k] = 1.0f - depth * (1.0f - gain);
    }

    auto* spectrum = static_cast<fftwf_complex*> (spectra);
    const auto norm = static_cast<float> (1.0 / (kOverlapGain * size));
    for (int c = 0; c < channelCount; ++c)
    {
        fftwf_complex* bins = spectrum + c * spectrumStride;
        for (int k = 0; k < binCount; ++k)
        {
            bins[k][0] *= binGain[k];
            bins[k][1] *= binGain[k];
        }
        fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), bins, fftTime);
        float* sums = overlap.data() + c * size;
        for (int n = 0; n < size; ++n)
            sums[n] += fftTime[n] * window[n] * norm;
        std::memcpy (wetReady.data() + c * hop, sums, sizeof (float) * static_cast<std::size_t> (hop));
        std::memmove (sums, sums + hop, sizeof (float) * static_cast<std::size_t> (size - hop));
        std::fill (sums + size - hop, sums + size, 0.0f);
    }
}

} // namespace tessivo
