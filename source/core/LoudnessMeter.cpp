/*
 * process splits each block at 100 ms boundaries, weigh K-weights each channel pair in two double
 * lanes and sums the squared output, and completeStep turns each finished step into momentary and
 * short-term loudness and feeds the gating and range histograms. Results are built in values on
 * the audio thread and reach other threads through publish, a sequence counter that reading
 * retries against until it sees a consistent copy. Reset requests from any thread are only
 * counted, and acted upon at the start of the next process call.
 */
#include "core/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace tessivo
{
namespace
{

// Indices into values and published; the order must match kFieldCount and the order in which
// reading unpacks them.
enum Field
{
    Momentary,
    ShortTerm,
    Integrated,
    Range,
    TruePeak,
    MaxMomentary,
    MaxShortTerm
};

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
constexpr long long kMinRate = 16;
constexpr long long kMaxRate = 2822400;
constexpr int kMaxChannels = 64;
// Range blocks are 3 s long and start every second, counted in 100 ms steps.
constexpr long long kRangeFirstStep = 30;
constexpr long long kRangeStepInterval = 10;

std::optional<double> valueOrNone (double v)
{
    return std::isfinite (v) ? std::optional<double> (v) : std::nullopt;
}

// Keeps the larger finite value, so a NaN current (no maximum yet) takes the first finite
// candidate and a NaN candidate changes nothing.
double maxOf (double current, double candidate)
{
    if (! std::isfinite (candidate))
        return current;
    return std::isfinite (current) ? std::max (current, candidate) : candidate;
}

/** BS.1770's channel weights as libebur128 assigns them by default; a lone channel is dual mono. */
double channelWeight (int channel, int channelCount)
{
    // Examples: with 6 channels, index 3 gets 0.0 and 4 and 5 get 1.41; with 8 channels, indices 6
    // and 7 get 0.0.
    if (channelCount == 1)
        return 2.0;
    if (channelCount == 4)
        return channel < 2 ? 1.0 : 1.41;
    if (channelCount == 5)
        return channel < 3 ? 1.0 : 1.41;
    if (channel < 3)
        return 1.0;
    return channel == 4 || channel == 5 ? 1.41 : 0.0;
}

float finiteOrSilence (const float* channel, int i) noexcept
{
    if (channel == nullptr)
        return 0.0f;
    const float x = channel[i];
    return std::isfinite (x) ? x : 0.0f;
}

} // namespace

std::string loudnessText (const std::optional<double>& value, const char* unit)
{
    if (! value)
        return std::string ("- ") + unit;
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (1) << *value << ' ' << unit;
    return out.str();
}

LoudnessMeter::LoudnessMeter()
{
    for (auto& v : published)
        v.store (kNone, std::memory_order_relaxed);
    values.fill (kNone);
}

bool LoudnessMeter::prepare (double sampleRate, int numChannels, Scope newScope)
{
    scope = newScope;
    // Rounding lets a rate such as 44099.7 Hz count as 44100; NaN or infinite rates become 0 and
    // fail the range check.
    const long long rate = std::isfinite (sampleRate) ? std::llround (sampleRate) : 0;
    const bool usable =
        rate >= kMinRate && rate <= kMaxRate && numChannels >= 1 && numChannels <= kMaxChannels;
    channelCount = usable ? numChannels : 0;
    // Frames per 100 ms, rounded to nearest: 44100 Hz gives (44100 + 5) / 10 = 4410, and 16 Hz
    // gives 21 / 10 = 2.
    framesPerStep = usable ? static_cast<int> ((rate + 5) / 10) : 0;
    // One pair per two channels, rounding up, so an odd count leaves the last pair's right lane
    // with weight 0 and no input.
    pairs.assign (static_cast<size_t> ((channelCount + 1) / 2), ChannelPair {});
    for (int c = 0; c < channelCount; ++c)
        pairs[static_cast<size_t> (c / 2)].weight[c % 2] = channelWeight (c, channelCount);

    if (usable)
    {
        // The K-weighting of BS.1770, computed for the rate as libebur128 computes it.
        const double fs = static_cast<double> (rate);
        double k = std::tan (kPi * 1681.974450955533 / fs);
        double q = 0.7071752369554196;
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        double a0 = 1.0 + k / q + k * k;
        filter.b0 = (vh + vb * k / q + k * k) / a0;
        filter.b1 = 2.0 * (k * k - vh) / a0;
        filter.b2 = (vh - vb * k / q + k * k) / a0;
        filter.a1 = 2.0 * (k * k - 1.0) / a0;
        filter.a2 = (1.0 - k / q + k * k) / a0;
        k = std::tan (kPi * 38.13547087602444 / fs);
        q = 0.5003270373238773;
        a0 = 1.0 + k / q + k * k;
        // Only the high pass's denominator is stored; weigh applies its 1, -2, 1 numerator
        // directly.
        filter.c1 = 2.0 * (k * k - 1.0) / a0;
        filter.c2 = (1.0 - k / q + k * k) / a0;
    }
    truePeak.prepare (static_cast<double> (rate), scope == Scope::Full ? channelCount : 0);
    // Adopts every reset request made so far, since prepare already starts afresh; without this
    // the next process call would restart again.
    resetsTaken = resetRequests.load (std::memory_order_acquire);
    restartMeasurement();
    publish();
    return usable;
}

void LoudnessMeter::reset() noexcept
{
    // Only counts the request; the audio thread compares the count in process, so measurement
    // state is never touched from this thread.
    resetRequests.fetch_add (1, std::memory_order_acq_rel);
}

void LoudnessMeter::restartMeasurement() noexcept
{
    for (auto& pair : pairs)
        pair = ChannelPair { pair.weight };
    truePeak.reset();
    gatingBlocks.clear();
    rangeBlocks.clear();
    framesToStep = framesPerStep;
    steps = 0;
    stepEnergies.fill (0.0);
    stepIndex = 0;
    values.fill (kNone);
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto requested = resetRequests.load (std::memory_order_acquire);
    if (requested != resetsTaken)
    {
        resetsTaken = requested;
        restartMeasurement();
    }
    if (framesPerStep <= 0 || numSamples <= 0)
    {
        publish();
        return;
    }

    // Channels beyond the prepared count are ignored; a null channel array measures as silence in
    // every lane.
    const int usedChannels = channels == nullptr ? 0 : std::min (numChannels, channelCount);
    for (int done = 0; done < numSamples;)
    {
        // Stops each chunk at the 100 ms boundary: with 4410 frames per step, 4 frames to go and a
        // 512-frame block, 4 frames complete a step and the next chunk takes the remaining 508.
        const int n = std::min (numSamples - done, framesToStep);
        weigh (done, n, channels, usedChannels);
        done += n;
        framesToStep -= n;
        if (framesToStep == 0)
        {
            completeStep();
            framesToStep = framesPerStep;
        }
    }

    if (scope == Scope::Full)
    {
        truePeak.process (channels, usedChannels, numSamples);
        const double peak = truePeak.peak();
        values[TruePeak] = peak > 0.0 ? 20.0 * std::log10 (peak) : kNone;
    }
    publish();
}

void LoudnessMeter::weigh (int done, int count, const float* const* channels, int usedChannels) noexcept
{
    using simd::Double2;
    using simd::Float4;
    typedef float Float2 __attribute__ ((vector_size (8)));
    constexpr int kBatch = 64;
    const Filter f = filter;
    // Replaces NaN and infinities by 0 lane by lane, since both fail the comparison; the vector
    // form of finiteOrSilence.
    const auto finite = [] (Float4 x) noexcept
    {
        return simd::select (simd::less (simd::abs (x), simd::splat (std::numeric_limits<float>::infinity())),
                             x, Float4 {});
    };
    for (size_t p = 0; p < pairs.size(); ++p)
    {
        const int c = static_cast<int> (p) * 2;
        const float* left = c < usedChannels ? channels[c] : nullptr;
        const float* right = c + 1 < usedChannels ? channels[c + 1] : nullptr;
        auto& s = pairs[p];
        Double2 x1 = s.x1, x2 = s.x2, s1 = s.s1, s2 = s.s2, y1 = s.y1, y2 = s.y2, sum = s.sum;
        for (int start = done; start < done + count; start += kBatch)
        {
            const int n = std::min (kBatch, done + count - start);
            // The batch's frames as (left, right) pairs in double, taken four at a time.
            Double2 frames[kBatch];
            int i = 0;
            for (; i + 4 <= n; i += 4)
            {
                const Float4 l = left != nullptr ? finite (simd::load (left + start + i)) : Float4 {};
                const Float4 r = right != nullptr ? finite (simd::load (right + start + i)) : Float4 {};
                for (int k = 0; k < 4; ++k)
                    frames[i + k] = __builtin_convertvector((Float2 { l[k], r[k] }), Double2);
            }
            for (; i < n; ++i)
                frames[i] = Double2 { finiteOrSilence (left, start + i), finiteOrSilence (right, start + i) };

            for (i = 0; i < n; ++i)
            {
                const Double2 x = frames[i];
                // Feedback terms last, so each recursion waits on one multiply and one add only.
                const Double2 shelved = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a2 * s2 - f.a1 * s1;
                // The high pass on the shelf output, numerator 1, -2, 1 as shelved - 2 s1 + s2,
                // then its feedback.
                const Double2 y = (shelved - (s1 + s1)) + s2 - f.c2 * y2 - f.c1 * y1;
                sum += y * y;
                x2 = x1;
                x1 = x;
                s2 = s1;
                s1 = shelved;
                y2 = y1;
                y1 = y;
            }
        }
        s.x1 = x1, s.x2 = x2, s.s1 = s1, s.s2 = s2, s.y1 = y1, s.y2 = y2, s.sum = sum;
    }
}

void LoudnessMeter::completeStep() noexcept
{
    // The newest 100 ms sub-block's energy; momentary and short-term are means of the last 4 and 30.
    double energy = 0.0;
    for (auto& pair : pairs)
    {
        // Squared K-weighted output times channel weight, summed over both lanes; a lane without a
        // channel has weight 0 or a zero sum.
        const simd::Double2 weighted = pair.sum * pair.weight;
        energy += weighted[0] + weighted[1];
        pair.sum = simd::Double2 {};
    }
    // Mean square per frame of the step, stored in a 30-entry ring; stepIndex then points at the
    // oldest entry.
    stepEnergies[static_cast<size_t> (stepIndex)] = energy / framesPerStep;
    stepIndex = (stepIndex + 1) % kShortTermSteps;
    ++steps;
    // No value before the first 400 ms: steps 1 to 3 only fill the ring.
    if (steps < kMomentarySteps)
        return;

    double momentary = 0.0;
    double shortTerm = 0.0;
    for (int k = 0; k < kShortTermSteps; ++k)
    {
        const double e =
            stepEnergies[static_cast<size_t> ((stepIndex + kShortTermSteps - 1 - k) % kShortTermSteps)];
        shortTerm += e;
        if (k < kMomentarySteps)
            momentary += e;
    }
    momentary /= kMomentarySteps;
    shortTerm /= kShortTermSteps;
    values[Momentary] = energyToLufs (momentary);
    values[ShortTerm] = energyToLufs (shortTerm);
    values[MaxMomentary] = maxOf (values[MaxMomentary], values[Momentary]);
    values[MaxShortTerm] = maxOf (values[MaxShortTerm], values[ShortTerm]);

    if (scope != Scope::Full)
        return;
    // Every momentary window is a gating block; a short-term window every second is a range block. The
    // values change only when a block is counted.
    if (gatingBlocks.add (momentary))
        values[Integrated] = gatingBlocks.integratedLufs();
    // Steps 30, 40, 50 and so on: at step 30 the first 3 s window is full, then another every 10
    // steps (1 s).
    if (steps >= kRangeFirstStep && (steps - kRangeFirstStep) % kRangeStepInterval == 0 &&
        rangeBlocks.add (shortTerm))
        values[Range] = rangeBlocks.rangeLu();
}

void LoudnessMeter::publish() noexcept
{
    const auto s = sequence.load (std::memory_order_relaxed);
    // An odd sequence tells readers a write is under way; the release fence orders it before the
    // value stores.
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (size_t i = 0; i < published.size(); ++i)
        published[i].store (values[i], std::memory_order_relaxed);
    // Back to even with release, so a reader that sees it also sees every value stored before.
    sequence.store (s + 2, std::memory_order_release);
}

LoudnessReading LoudnessMeter::reading() const noexcept
{
    std::array<double, kFieldCount> v {};
    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = published[i].load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        // Accepts the copy only when no write was in progress at the start and none began
        // meanwhile; otherwise the copy may mix two publishes and is retried.
        if ((before & 1u) == 0 && sequence.load (std::memory_order_relaxed) == before)
            break;
    }
    return { valueOrNone (v[Momentary]),   valueOrNone (v[ShortTerm]), valueOrNone (v[Integrated]),
             valueOrNone (v[Range]),       valueOrNone (v[TruePeak]),  valueOrNone (v[MaxMomentary]),
             valueOrNone (v[MaxShortTerm]) };
}

} // namespace tessivo
