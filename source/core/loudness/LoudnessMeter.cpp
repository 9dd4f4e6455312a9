/*
 * Measures BS.1770 loudness: it K-weights channels in pairs of double lanes, sums squares over 100
 * ms steps, and derives momentary and short-term values from a ring of step energies. With Full
 * scope it also feeds gating and range histograms and a true-peak meter. The audio thread writes
 * results into values and publishes them through a sequence lock, so that reading on any thread
 * gets one consistent snapshot. Resets from other threads only bump a counter, which the next
 * process call takes. processTogether runs two meters of at most two channels each in a single
 * four-lane pass.
 */
#include "core/loudness/LoudnessMeter.h"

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

// Indices into values and published, in the order that reading returns them.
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

// NaN marks a value not yet known; reading turns it into an empty optional.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
constexpr long long kMinRate = 16;
constexpr long long kMaxRate = 2822400;
constexpr int kMaxChannels = 64;
// Range blocks are 3 s long and start every second, counted in 100 ms steps.
constexpr long long kRangeFirstStep = 30;
// Range blocks are counted at steps 30, 40, 50 and so on.
constexpr long long kRangeStepInterval = 10;

std::optional<double> valueOrNone (double v)
{
    return std::isfinite (v) ? std::optional<double> (v) : std::nullopt;
}

// A non-finite candidate is ignored, and a NaN current maximum is replaced by the first finite
// one.
double maxOf (double current, double candidate)
{
    if (! std::isfinite (candidate))
        return current;
    return std::isfinite (current) ? std::max (current, candidate) : candidate;
}

/** BS.1770's channel weights as libebur128 assigns them by default; a lone channel counts twice as dual
    mono, once as a single channel. */
double channelWeight (int channel, int channelCount, LoudnessMeter::Mono mono)
{
    // With six channels, channels 0 to 2 weigh 1, channel 3 weighs 0, and channels 4 and 5 weigh
    // 1.41; any further channel weighs 0.
    if (channelCount == 1)
        return mono == LoudnessMeter::Mono::Dual ? 2.0 : 1.0;
    if (channelCount == 4)
        return channel < 2 ? 1.0 : 1.41;
    if (channelCount == 5)
        return channel < 3 ? 1.0 : 1.41;
    if (channel < 3)
        return 1.0;
    return channel == 4 || channel == 5 ? 1.41 : 0.0;
}

// A missing channel reads as silence.
float sampleOrSilence (const float* channel, int i) noexcept
{
    return channel != nullptr ? simd::finiteOrSilence (channel[i]) : 0.0f;
}

/** One frame's samples in float, a lane per channel. */
template <int Lanes> struct FrameOf;
template <> struct FrameOf<2>
{
    typedef float Type __attribute__ ((vector_size (8)));
};
template <> struct FrameOf<4>
{
    typedef float Type __attribute__ ((vector_size (16)));
};

/** The K-weighting recursion of BS.1770 (a high shelf, then a high pass with numerator 1, -2, 1) over lanes
   of channels, with each lane's sum of squares. V holds one double per lane. */
template <typename V, int Lanes>
[[gnu::always_inline]] inline void weighLanes (const double (&k)[7], const float* const (&in)[Lanes],
                                               int start, int count, V (&state)[7]) noexcept
{
    using simd::Float4;
    using Frame = typename FrameOf<Lanes>::Type;
    // Samples are first converted into a stack batch of 64 frames, keeping the loads apart from
    // the serial recursion.
    constexpr int kBatch = 64;
    // The state holds input history, shelf output history and filter output history (two each),
    // then the running sum of squares.
    V x1 = state[0], x2 = state[1], s1 = state[2], s2 = state[3], y1 = state[4], y2 = state[5],
      sum = state[6];
    for (int from = start; from < start + count; from += kBatch)
    {
        const int n = std::min (kBatch, start + count - from);
        // The batch's frames in double, the channels read four samples at a time.
        V frames[kBatch];
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            // Four samples per channel are loaded, then transposed into four frames with one lane
            // per channel.
            Float4 columns[Lanes];
            for (int c = 0; c < Lanes; ++c)
                columns[c] =
                    in[c] != nullptr ? simd::finiteOrSilence (simd::load (in[c] + from + i)) : Float4 {};
            for (int j = 0; j < 4; ++j)
            {
                Frame frame;
                for (int c = 0; c < Lanes; ++c)
                    frame[c] = columns[c][j];
                frames[i + j] = __builtin_convertvector(frame, V);
            }
        }
        // The tail of the batch, when it is not a multiple of four, is read one sample at a time.
        for (; i < n; ++i)
        {
            Frame frame;
            for (int c = 0; c < Lanes; ++c)
                frame[c] = sampleOrSilence (in[c], from + i);
            frames[i] = __builtin_convertvector(frame, V);
        }

        for (i = 0; i < n; ++i)
        {
            const V x = frames[i];
            // Feedback terms last, so each recursion waits on one multiply and one add only.
            const V shelved = k[0] * x + k[1] * x1 + k[2] * x2 - k[4] * s2 - k[3] * s1;
            // The high pass's numerator 1, -2, 1 is applied to the shelf output as shelved - 2·s1
            // + s2.
            const V y = (shelved - (s1 + s1)) + s2 - k[6] * y2 - k[5] * y1;
            sum += y * y;
            x2 = x1;
            x1 = x;
            s2 = s1;
            s1 = shelved;
            y2 = y1;
            y1 = y;
        }
    }
    // The state is written back so the next call continues the recursion without a break.
    state[0] = x1, state[1] = x2, state[2] = s1, state[3] = s2, state[4] = y1, state[5] = y2, state[6] = sum;
}

// Four double lanes are one register with AVX and two without.
typedef double Double4 __attribute__ ((vector_size (32)));

TESSIVO_TARGET_CLONES ("avx", "default")
void weighFourLanes (const double (&k)[7], const float* const (&in)[4], int start, int count,
                     simd::Double2 (&first)[7], simd::Double2 (&second)[7]) noexcept
{
    // Lanes 0 and 1 carry the first meter's pair and lanes 2 and 3 the second's.
    Double4 state[7];
    for (int v = 0; v < 7; ++v)
        state[v] = __builtin_shufflevector (first[v], second[v], 0, 1, 2, 3);
    weighLanes<Double4, 4> (k, in, start, count, state);
    for (int v = 0; v < 7; ++v)
    {
        first[v] = __builtin_shufflevector (state[v], state[v], 0, 1);
        second[v] = __builtin_shufflevector (state[v], state[v], 2, 3);
    }
}

} // namespace

// The classic locale always gives a point as the decimal mark; for example, -23.04 with "LUFS"
// reads "-23.0 LUFS", and no value reads "- LUFS".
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
    // Readers that run before the first publish see every field as empty.
    for (auto& v : published)
        v.store (kNone, std::memory_order_relaxed);
    values.fill (kNone);
}

bool LoudnessMeter::prepare (double sampleRate, int numChannels, Scope newScope, Mono mono)
{
    scope = newScope;
    // The rate is rounded, and a non-finite rate becomes 0, so it is rejected.
    const long long rate = std::isfinite (sampleRate) ? std::llround (sampleRate) : 0;
    const bool usable =
        rate >= kMinRate && rate <= kMaxRate && numChannels >= 1 && numChannels <= kMaxChannels;
    // An unusable setup leaves zero channels and zero frames per step, so process weighs nothing
    // but still publishes.
    channelCount = usable ? numChannels : 0;
    // Steps are the rate / 10 rounded half up: 44100 gives 4410 and 11025 gives 1103.
    framesPerStep = usable ? static_cast<int> ((rate + 5) / 10) : 0;
    // With an odd channel count, the last pair's second lane gets no weight here.
    pairs.assign (static_cast<size_t> ((channelCount + 1) / 2), ChannelPair {});
    for (int c = 0; c < channelCount; ++c)
        pairs[static_cast<size_t> (c / 2)].weight[c % 2] = channelWeight (c, channelCount, mono);

    if (usable)
    {
        // The K-weighting of BS.1770, computed for the rate as libebur128 computes it.
        const double fs = static_cast<double> (rate);
        // The shelf's coefficients fill filter[0] to filter[4] (three numerator, two feedback);
        // the high pass's two feedback terms fill filter[5] and filter[6].
        double k = std::tan (kPi * 1681.974450955533 / fs);
        double q = 0.7071752369554196;
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        double a0 = 1.0 + k / q + k * k;
        filter[0] = (vh + vb * k / q + k * k) / a0;
        filter[1] = 2.0 * (k * k - vh) / a0;
        filter[2] = (vh - vb * k / q + k * k) / a0;
        filter[3] = 2.0 * (k * k - 1.0) / a0;
        filter[4] = (1.0 - k / q + k * k) / a0;
        k = std::tan (kPi * 38.13547087602444 / fs);
        q = 0.5003270373238773;
        a0 = 1.0 + k / q + k * k;
        filter[5] = 2.0 * (k * k - 1.0) / a0;
        filter[6] = (1.0 - k / q + k * k) / a0;
    }
    // Without Full scope the true-peak meter is prepared with no channels.
    truePeak.prepare (static_cast<double> (rate), scope == Scope::Full ? channelCount : 0);
    // Reset requests made before prepare are counted as taken, since the restart below covers
    // them.
    resetsTaken = resetRequests.load (std::memory_order_acquire);
    restartMeasurement();
    publish();
    return usable;
}

void LoudnessMeter::reset() noexcept
{
    // Only counts the request; the audio thread restarts at its next process call.
    resetRequests.fetch_add (1, std::memory_order_acq_rel);
}

void LoudnessMeter::restartMeasurement() noexcept
{
    // Each pair keeps its weights while the rest of it is rebuilt.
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

void LoudnessMeter::takeResetRequest() noexcept
{
    // Several requests since the last block collapse into one restart.
    const auto requested = resetRequests.load (std::memory_order_acquire);
    if (requested != resetsTaken)
    {
        resetsTaken = requested;
        restartMeasurement();
    }
}

int LoudnessMeter::usedChannels (const float* const* channels, int numChannels) const noexcept
{
    // Extra input channels are ignored, and channels beyond the input's count are read as silence.
    return channels == nullptr ? 0 : std::max (0, std::min (numChannels, channelCount));
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    takeResetRequest();
    const int used = usedChannels (channels, numChannels);
    // Blocks are split at step edges: with 300 frames left in the step and 512 given, 300 frames
    // complete the step, then 212 start the next.
    for (int done = 0; framesPerStep > 0 && done < numSamples;)
    {
        const int n = std::min (numSamples - done, framesToStep);
        weigh (done, n, channels, used);
        advance (n);
        done += n;
    }
    finishBlock (channels, used, numSamples);
}

void LoudnessMeter::processTogether (LoudnessMeter& first, const float* const* firstChannels,
                                     LoudnessMeter& second, const float* const* secondChannels,
                                     int numChannels, int numSamples) noexcept
{
    // The shared pass needs one pair per meter, equal step lengths and identical coefficients,
    // since it filters with the first meter's.
    const bool sideBySide = first.pairs.size() == 1 && second.pairs.size() == 1 &&
                            first.framesPerStep == second.framesPerStep &&
                            std::equal (std::begin (first.filter), std::end (first.filter), second.filter);
    if (! sideBySide)
    {
        first.process (firstChannels, numChannels, numSamples);
        second.process (secondChannels, numChannels, numSamples);
        return;
    }

    first.takeResetRequest();
    second.takeResetRequest();
    const int firstUsed = first.usedChannels (firstChannels, numChannels);
    const int secondUsed = second.usedChannels (secondChannels, numChannels);
    const float* const lanes[4] = { firstUsed > 0 ? firstChannels[0] : nullptr,
                                    firstUsed > 1 ? firstChannels[1] : nullptr,
                                    secondUsed > 0 ? secondChannels[0] : nullptr,
                                    secondUsed > 1 ? secondChannels[1] : nullptr };
    // Each meter keeps its own 100 ms steps; a reset taken by one only may have put them out of phase.
    for (int done = 0; done < numSamples;)
    {
        // Chunks end at whichever meter's step edge comes first, so neither meter crosses a step
        // inside a chunk.
        const int n = std::min ({ numSamples - done, first.framesToStep, second.framesToStep });
        weighFourLanes (first.filter, lanes, done, n, first.pairs[0].state, second.pairs[0].state);
        first.advance (n);
        second.advance (n);
        done += n;
    }
    first.finishBlock (firstChannels, firstUsed, numSamples);
    second.finishBlock (secondChannels, secondUsed, numSamples);
}

void LoudnessMeter::weigh (int done, int count, const float* const* channels, int used) noexcept
{
    for (size_t p = 0; p < pairs.size(); ++p)
    {
        const int c = static_cast<int> (p) * 2;
        const float* const lanes[2] = { c < used ? channels[c] : nullptr,
                                        c + 1 < used ? channels[c + 1] : nullptr };
        weighLanes<simd::Double2, 2> (filter, lanes, done, count, pairs[p].state);
    }
}

void LoudnessMeter::advance (int frames) noexcept
{
    framesToStep -= frames;
    // framesToStep lands exactly on 0, because callers never pass more frames than remain.
    if (framesToStep == 0)
    {
        completeStep();
        framesToStep = framesPerStep;
    }
}

void LoudnessMeter::finishBlock (const float* const* channels, int used, int numSamples) noexcept
{
    // Only Full scope measures true peak, and only for a non-empty block; for example, a peak of
    // 0.5 reads about -6.0 dB.
    if (scope == Scope::Full && numSamples > 0)
    {
        truePeak.process (channels, used, numSamples);
        const double peak = truePeak.peak();
        values[TruePeak] = peak > 0.0 ? 20.0 * std::log10 (peak) : kNone;
    }
    publish();
}

void LoudnessMeter::completeStep() noexcept
{
    // The newest 100 ms sub-block's energy; momentary and short-term are means of the last 4 and 30.
    double energy = 0.0;
    // Both lanes' sums are weighted and added, then cleared for the next step.
    for (auto& pair : pairs)
    {
        auto& sum = pair.state[6];
        const simd::Double2 weighted = sum * pair.weight;
        energy += weighted[0] + weighted[1];
        sum = simd::Double2 {};
    }
    // Divided by the step length to give a mean square per step.
    stepEnergies[static_cast<size_t> (stepIndex)] = energy / framesPerStep;
    stepIndex = (stepIndex + 1) % kShortTermSteps;
    ++steps;
    // No momentary or short-term value exists before four steps; until 30 steps, the slots left at
    // 0 by the restart count in the short-term mean.
    if (steps < kMomentarySteps)
        return;

    double momentary = 0.0;
    double shortTerm = 0.0;
    for (int k = 0; k < kShortTermSteps; ++k)
    {
        // k = 0 is the newest step, just behind stepIndex, and k counts back from it.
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
    if (steps >= kRangeFirstStep && (steps - kRangeFirstStep) % kRangeStepInterval == 0 &&
        rangeBlocks.add (shortTerm))
        values[Range] = rangeBlocks.rangeLu();
}

void LoudnessMeter::publish() noexcept
{
    // A sequence lock whose values are atomics too: odd while writing. Release stores and acquire loads
    // order it without fences (free on x86, and what ThreadSanitizer understands).
    const auto s = sequence.load (std::memory_order_relaxed);
    // An odd sequence tells readers a write is in progress; only the audio thread writes.
    sequence.store (s + 1, std::memory_order_relaxed);
    for (size_t i = 0; i < published.size(); ++i)
        published[i].store (values[i], std::memory_order_release);
    sequence.store (s + 2, std::memory_order_release);
}

LoudnessReading LoudnessMeter::reading() const noexcept
{
    std::array<double, kFieldCount> v {};
    for (;;)
    {
        // A reader retries whenever the count was odd or changed during its copy.
        const auto before = sequence.load (std::memory_order_acquire);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = published[i].load (std::memory_order_acquire);
        if ((before & 1u) == 0 && sequence.load (std::memory_order_relaxed) == before)
            break;
    }
    return { valueOrNone (v[Momentary]),   valueOrNone (v[ShortTerm]), valueOrNone (v[Integrated]),
             valueOrNone (v[Range]),       valueOrNone (v[TruePeak]),  valueOrNone (v[MaxMomentary]),
             valueOrNone (v[MaxShortTerm]) };
}

} // namespace tessivo
