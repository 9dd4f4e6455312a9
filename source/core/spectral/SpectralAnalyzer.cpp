/*
 * Turns planar audio blocks into overlapping spectral frames and hands each to the spectrum, key
 * and role listeners. process cuts a block into runs that end at a hop boundary or at the
 * history's wrap; mixSegment writes each run's channel mean into a one-frame mono ring and adds
 * per-lane squares (all channels, mid, side) and the peak. completeHop totals those sums, and from
 * the second completed hop on, analyseFrame windows the ring oldest first, runs the FFTW plan,
 * spreads bin power with weights built in prepare, and fills the shared frame. Nothing is measured
 * until prepare succeeds.
 */
#include "core/spectral/SpectralAnalyzer.h"

#include "core/util/RealFft.h"
#include "core/util/SimdMath.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaximumChannels = 64;

// The area under a unit hat centred on 0 (half-width one bin) from minus infinity to t.
double hatArea (double t) noexcept
{
    // A piecewise quadratic integral of the triangle: t = -0.5 gives 0.125, t = 0 gives 0.5 and t
    // = 0.5 gives 0.875.
    if (t <= -1.0)
        return 0.0;
    if (t <= 0.0)
        return 0.5 * (t + 1.0) * (t + 1.0);
    if (t <= 1.0)
        return 1.0 - 0.5 * (1.0 - t) * (1.0 - t);
    return 1.0;
}

} // namespace

SpectralAnalyzer::~SpectralAnalyzer()
{
    releasePlan();
}

void SpectralAnalyzer::releasePlan() noexcept
{
    // FFTW's planner is not thread-safe, so destroying a plan takes the same lock that prepare
    // holds while planning.
    const std::lock_guard<std::mutex> lock (fftPlannerMutex());
    if (plan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
    fftwf_free (fftInput);
    fftwf_free (fftOutput);
    // With plan null, process returns at once and a repeated release skips the destroy.
    plan = nullptr;
    fftInput = nullptr;
    fftOutput = nullptr;
}

int SpectralAnalyzer::frameSizeFor (double sampleRate) noexcept
{
    // The nearest power of two to 85 ms of audio: 0.085 × 44100 = 3748.5, log2 11.87, rounds to
    // 12, giving 4096; at 96 kHz, 8160 rounds to 2^13 = 8192.
    const auto exponent = static_cast<int> (std::lround (std::log2 (kFrameSeconds * sampleRate)));
    // Sizes stay between 256 and 65536 samples.
    return 1 << std::clamp (exponent, 8, 16);
}

bool SpectralAnalyzer::prepare (double sampleRate, int numChannels)
{
    // Everything is cleared first, so a rejected call leaves no plan and process does nothing.
    releasePlan();
    rate = 0.0;
    channelCount = 0;
    size = 0;
    hop = 0;
    // Written as a negated range test so that a NaN rate is rejected too.
    if (! (sampleRate >= 8000.0 && sampleRate <= 768000.0) || numChannels < 1 ||
        numChannels > kMaximumChannels)
        return false;

    rate = sampleRate;
    channelCount = numChannels;
    size = frameSizeFor (sampleRate);
    // Frames overlap by half: each hop of size / 2 samples completes one frame. At 48 kHz, binHz
    // is 48000 / 4096 ≈ 11.7 Hz.
    hop = size / 2;
    const int binCount = size / 2 + 1;
    const double binHz = sampleRate / size;

    history.assign (static_cast<std::size_t> (size), 0.0f);
    binPower.assign (static_cast<std::size_t> (binCount), 0.0f);
    window.resize (static_cast<std::size_t> (size));
    double windowSquares = 0.0;
    for (int n = 0; n < size; ++n)
    {
        // A periodic Hann window (divided by size, not size - 1); its squares sum to 3 × size / 8,
        // which is 1536 for 4096.
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * n / size);
        window[n] = static_cast<float> (w);
        windowSquares += w * w;
    }
    // One-sided power per bin, scaled so that a sine's bins add up to its mean square.
    windowPowerScale = 2.0 / (size * windowSquares);

    {
        const std::lock_guard<std::mutex> lock (fftPlannerMutex());
        // fftwf_malloc gives the aligned buffers FFTW's SIMD paths expect; the output holds
        // binCount interleaved complex values.
        fftInput = static_cast<float*> (fftwf_malloc (sizeof (float) * static_cast<std::size_t> (size)));
        fftOutput = fftwf_malloc (sizeof (fftwf_complex) * static_cast<std::size_t> (binCount));
        // FFTW_ESTIMATE plans without running trial transforms on the buffers, so planning stays
        // fast and leaves the input alone.
        plan = fftwf_plan_dft_r2c_1d (size, fftInput, static_cast<fftwf_complex*> (fftOutput), FFTW_ESTIMATE);
    }

    bandWeights.clear();
    const int usable = LongTermSpectrum::usableBandsFor (binHz, binCount);
    for (int b = 0; b < SpectralBands::kCount; ++b)
    {
        auto& span = bandSpans[b];
        // Weights for all bands share one flat vector; a band at or above the usable count keeps
        // zero bins and always sums to zero power.
        span = { static_cast<int> (bandWeights.size()), 0, 0 };
        if (b >= usable)
            continue;
        const double low = SpectralBands::lowerEdgeHz (b) / binHz;
        const double high = SpectralBands::upperEdgeHz (b) / binHz;
        // Bin k's hat reaches from k - 1 to k + 1, so the span takes one extra bin past each edge.
        // A bin whose whole hat lies inside the band gets weight 1.
        span.firstBin = std::max (0, static_cast<int> (std::floor (low)) - 1);
        const int lastBin = std::min (binCount - 1, static_cast<int> (std::ceil (high)) + 1);
        for (int k = span.firstBin; k <= lastBin; ++k)
            bandWeights.push_back (static_cast<float> (hatArea (high - k) - hatArea (low - k)));
        span.bins = lastBin - span.firstBin + 1;
    }

    fineWeights.clear();
    const int finePoints = FineGrid::usablePointsFor (binHz, binCount);
    for (int g = 0; g < FineGrid::kCount; ++g)
    {
        auto& span = fineSpans[g];
        span = { static_cast<int> (fineWeights.size()), 0, 0 };
        if (g >= finePoints)
            continue;
        // Fine point g covers half a grid step on either side of its own frequency.
        const double low = FineGrid::hz (g - 0.5) / binHz;
        const double high = FineGrid::hz (g + 0.5) / binHz;
        span.firstBin = std::max (0, static_cast<int> (std::floor (low)) - 1);
        const int lastBin = std::min (binCount - 1, static_cast<int> (std::ceil (high)) + 1);
        for (int k = span.firstBin; k <= lastBin; ++k)
            fineWeights.push_back (static_cast<float> ((hatArea (high - k) - hatArea (low - k)) / (high - low)));
        span.bins = lastBin - span.firstBin + 1;
    }
    finePower.fill (0.0f);

    keyEstimator.prepare (binHz, binCount);
    frame = {};
    frame.finePoints = finePoints;
    // The frame points into binPower, which is sized only here, so the pointer stays valid until
    // the next prepare.
    frame.binPower = binPower.data();
    frame.binCount = binCount;
    frame.binHz = binHz;
    frame.hopSeconds = hop / sampleRate;
    // reset clears the history and every listener, so a re-prepared analyzer starts from silence.
    reset();
    return true;
}

void SpectralAnalyzer::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    writePosition = 0;
    hopFill = 0;
    // The first completed hop only fills the ring; the first FFT comes after the second, once a
    // whole frame is present.
    hopsBeforeFirstFrame = 1;
    squareLanes = midLanes = sideLanes = simd::Float4 {};
    hopSquares = hopMidSquares = hopSideSquares = 0.0;
    previousHopSquares = previousHopMidSquares = previousHopSideSquares = 0.0;
    hopPeak = 0.0f;
    // Starting far below any real level keeps the relative gate from excluding early frames.
    loudestDb = -1000.0;
    frames = 0;
    longTermSpectrum.reset();
    shortTermSpectrum.reset();
    keyEstimator.reset();
}

void SpectralAnalyzer::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (plan == nullptr || channels == nullptr || numSamples <= 0)
        return;

    // Extra channels are dropped; missing ones add nothing but still count in monoScale, so one
    // channel into a stereo setup mixes as left / 2.
    const int used = std::clamp (numChannels, 0, channelCount);
    // Segments end where a hop completes or the history wraps, so each is one straight run of samples.
    for (int done = 0; done < numSamples;)
    {
        // writePosition always equals hopFill or hopFill + hop, so a wrap only ever coincides with
        // a hop's end. Example: hopFill 1000, writePosition 3000, a block of 512 gives n = 512.
        const int n = std::min ({ numSamples - done, hop - hopFill, size - writePosition });
        mixSegment (channels, used, done, n);
        done += n;
        writePosition += n;
        if (writePosition == size)
            writePosition = 0;
        hopFill += n;
        // completeHop may run an FFT over the ring, which this segment has just brought up to
        // date.
        if (hopFill == hop)
            completeHop();
    }
}

void SpectralAnalyzer::mixSegment (const float* const* channels, int used, int from, int n) noexcept
{
    using namespace simd;
    // Sample j of a hop always adds to lane j % 4, so the sums do not depend on how blocks split the hop.
    const int lead = std::min (n, (4 - hopFill % 4) % 4);
    const int body = lead + ((n - lead) & ~3);
    const auto laneOf = [this] (int i) { return (hopFill + i) & 3; };

    // The segment does not wrap, so mono[0] to mono[n - 1] stay inside the history.
    float* mono = history.data() + writePosition;
    const float monoScale = 1.0f / static_cast<float> (channelCount);
    Float4 peak {};

    // A stereo pair, the common case, in one pass: the same sums as the general passes below.
    if (channelCount == 2 && used == 2 && channels[0] != nullptr && channels[1] != nullptr)
    {
        const float* left = channels[0] + from;
        const float* right = channels[1] + from;
        const Float4 half = splat (0.5f);
        for (int i = 0; i < n; ++i)
        {
            // Scalar samples run until the lane is aligned, then whole groups of four, then the
            // scalar tail; when lead equals body the vector loop does nothing.
            if (i == lead)
                for (; i < body; i += 4)
                {
                    // Non-finite samples become silence before any sum, so one bad value cannot
                    // poison a hop's totals.
                    const Float4 l = finiteOrSilence (load (left + i));
                    const Float4 r = finiteOrSilence (load (right + i));
                    // Mid and side are half sum and half difference: a left-only sample of 1 adds
                    // 0.25 to each.
                    const Float4 m = half * (l + r);
                    const Float4 d = half * (l - r);
                    store (mono + i, (l + r) * monoScale);
                    squareLanes += l * l + r * r;
                    midLanes += m * m;
                    sideLanes += d * d;
                    peak = max (peak, max (abs (l), abs (r)));
                }
            if (i == n)
                break;
            const float l = finiteOrSilence (left[i]);
            const float r = finiteOrSilence (right[i]);
            const float m = 0.5f * (l + r);
            const float d = 0.5f * (l - r);
            mono[i] = (l + r) * monoScale;
            squareLanes[laneOf (i)] += l * l + r * r;
            midLanes[laneOf (i)] += m * m;
            sideLanes[laneOf (i)] += d * d;
            // Scalar peaks use lane 0 only; horizontalMax later folds all lanes together.
            peak[0] = std::max ({ peak[0], std::abs (l), std::abs (r) });
        }
        // hopPeak grows across every segment of the hop until completeHop clears it.
        hopPeak = std::max (hopPeak, horizontalMax (peak));
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        // Each sample's channels are summed in channel order, then the sample joins its lane.
        if (i == lead)
            for (; i < body; i += 4)
            {
                Float4 sum {};
                Float4 squares {};
                for (int c = 0; c < used; ++c)
                {
                    // A null channel pointer is skipped, which is the same as silence.
                    if (channels[c] == nullptr)
                        continue;
                    const Float4 s = finiteOrSilence (load (channels[c] + from + i));
                    sum += s;
                    squares += s * s;
                    peak = max (peak, abs (s));
                }
                store (mono + i, sum * monoScale);
                squareLanes += squares;
            }
        if (i == n)
            break;
        float sum = 0.0f;
        float squares = 0.0f;
        for (int c = 0; c < used; ++c)
        {
            if (channels[c] == nullptr)
                continue;
            const float s = finiteOrSilence (channels[c][from + i]);
            sum += s;
            squares += s * s;
            peak[0] = std::max (peak[0], std::abs (s));
        }
        mono[i] = sum * monoScale;
        squareLanes[laneOf (i)] += squares;
    }
    hopPeak = std::max (hopPeak, horizontalMax (peak));

    // Width: a mono track is all mid; a missing right channel counts as silent.
    if (channelCount == 1)
        return;
    // Width uses only the first two channels, whatever channelCount is.
    const float* left = used > 0 && channels[0] != nullptr ? channels[0] + from : nullptr;
    const float* right = used > 1 && channels[1] != nullptr ? channels[1] + from : nullptr;
    const Float4 half = splat (0.5f);
    for (int i = 0; i < n; ++i)
    {
        if (i == lead)
            for (; i < body; i += 4)
            {
                const Float4 l = left != nullptr ? finiteOrSilence (load (left + i)) : Float4 {};
                const Float4 r = right != nullptr ? finiteOrSilence (load (right + i)) : Float4 {};
                const Float4 m = half * (l + r);
                const Float4 d = half * (l - r);
                midLanes += m * m;
                sideLanes += d * d;
            }
        if (i == n)
            break;
        const float l = left != nullptr ? finiteOrSilence (left[i]) : 0.0f;
        const float r = right != nullptr ? finiteOrSilence (right[i]) : 0.0f;
        const float m = 0.5f * (l + r);
        const float d = 0.5f * (l - r);
        midLanes[laneOf (i)] += m * m;
        sideLanes[laneOf (i)] += d * d;
    }
}

void SpectralAnalyzer::completeHop() noexcept
{
    hopFill = 0;
    const auto total = [] (simd::Float4& lanes)
    {
        // Lanes are summed in a fixed pairing, in double, and then cleared for the next hop.
        const double sum =
            (static_cast<double> (lanes[0]) + lanes[1]) + (static_cast<double> (lanes[2]) + lanes[3]);
        lanes = simd::Float4 {};
        return sum;
    };
    hopSquares = total (squareLanes);
    // A mono track is all mid.
    hopMidSquares = channelCount == 1 ? hopSquares : total (midLanes);
    hopSideSquares = total (sideLanes);
    // The first frame waits for a whole frame of audio: a half-empty one would start with a click.
    if (hopsBeforeFirstFrame > 0)
        --hopsBeforeFirstFrame;
    else
        analyseFrame();

    // Each frame spans two hops, so the next frame needs this hop's sums as its earlier half.
    previousHopSquares = hopSquares;
    previousHopMidSquares = hopMidSquares;
    previousHopSideSquares = hopSideSquares;
    // The frame's peak is therefore the newest hop's alone, not the whole frame's.
    hopPeak = 0.0f;
}

void SpectralAnalyzer::analyseFrame() noexcept
{
    // Counted before the fine-grid parity test: the first frame is 1, odd, and gets no fine grid.
    ++frames;

    // writePosition is the oldest sample once the ring is full, so the ring unrolls from there to
    // end, then from the start.
    const int tail = size - writePosition;
    for (int n = 0; n < tail; ++n)
        fftInput[n] = history[writePosition + n] * window[n];
    for (int n = tail; n < size; ++n)
        fftInput[n] = history[n - tail] * window[n];
    // The new-array execute call reuses the plan with the same aligned buffers it was planned for.
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (plan), fftInput, static_cast<fftwf_complex*> (fftOutput));

    // FFTW's complex output is re, im pairs, read here as flat floats.
    const auto* bins = static_cast<const float*> (fftOutput);
    const int binCount = frame.binCount;
    const auto scale = static_cast<float> (windowPowerScale);
    for (int k = 0; k < binCount; ++k)
    {
        const float re = bins[2 * k];
        const float im = bins[2 * k + 1];
        binPower[k] = (re * re + im * im) * scale;
    }
    // DC and Nyquist have no mirror image to fold in.
    binPower[0] *= 0.5f;
    binPower[binCount - 1] *= 0.5f;
    // Each band is a dot product of its weights with its span of bins.
    for (int b = 0; b < SpectralBands::kCount; ++b)
    {
        const auto& span = bandSpans[b];
        const float* weights = bandWeights.data() + span.firstWeight;
        const float* powers = binPower.data() + span.firstBin;
        float power = 0.0f;
        for (int i = 0; i < span.bins; ++i)
            power += weights[i] * powers[i];
        frame.bandPower[b] = power;
    }

    // frameSamples equals size. The overall mean square is per channel, while mid and side are not
    // divided by channels.
    const double frameSamples = 2.0 * hop;
    frame.meanSquare = static_cast<float> ((previousHopSquares + hopSquares) / (frameSamples * channelCount));
    frame.midMeanSquare = static_cast<float> ((previousHopMidSquares + hopMidSquares) / frameSamples);
    frame.sideMeanSquare = static_cast<float> ((previousHopSideSquares + hopSideSquares) / frameSamples);
    frame.peak = hopPeak;

    const double levelDb =
        frame.meanSquare > 0.0f ? 10.0 * std::log10 (static_cast<double> (frame.meanSquare)) : -1000.0;
    // Updating the loudest level before the test lets a new loudest frame pass its own relative
    // gate. With the loudest at -10 dB, a -40 dB frame clears -60 dB but fails the -35 dB bar.
    loudestDb = std::max (loudestDb, levelDb);
    frame.aboveGate = levelDb > kAbsoluteGateDb && levelDb > loudestDb - kRelativeGateDb;

    shortTermSpectrum.addFrame (frame);
    // Without judging, the fine grid, the key estimator and role evidence get nothing.
    if (! judges)
    {
        longTermSpectrum.addPower (frame);
        return;
    }
    // Only a frame the long-term spectrum counts needs the fine grid, and only every other one.
    frame.finePower = frame.aboveGate && (frames & 1u) == 0 ? &finePower : nullptr;
    for (int g = 0; frame.finePower != nullptr && g < frame.finePoints; ++g)
    {
        const auto& span = fineSpans[g];
        const float* weights = fineWeights.data() + span.firstWeight;
        const float* powers = binPower.data() + span.firstBin;
        float power = 0.0f;
        for (int i = 0; i < span.bins; ++i)
            power += weights[i] * powers[i];
        finePower[g] = power;
    }
    // The long-term spectrum, the key estimator and role evidence are always fed in this order.
    longTermSpectrum.addFrame (frame);
    keyEstimator.addFrame (frame);
    if (roleEvidence != nullptr)
        roleEvidence->addFrame (frame);
}

void SpectralAnalyzer::copySnapshotTo (SpectralSnapshot& snapshot) const noexcept
{
    // Plain copies of the listeners' current statistics; the frame counter includes ungated
    // frames.
    snapshot.longTerm = longTermSpectrum.statistics();
    snapshot.shortTermPower = shortTermSpectrum.bandPower();
    snapshot.chroma = keyEstimator.statistics();
    snapshot.frames = frames;
}

} // namespace tessivo
