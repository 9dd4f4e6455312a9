#include "core/repair/HumCanceller.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
// The model's averaging time once settled; before that it averages over half the time it has heard. The
// first average, which the frequency is read from, is shorter.
constexpr double kAveragingSeconds = 4.0;
constexpr double kFirstAveragingSeconds = 0.5;
// The power a sample is weighed against: the last few tens of milliseconds around it.
constexpr double kLocalPowerSeconds = 0.1;
constexpr double kPowerFloor = 1.0e-12;
constexpr double kLongPowerSeconds = 10.0;
constexpr double kMostWeight = 1000.0;
// The phases are read this often and fitted over kPhasePoints of them.
constexpr double kDriftCheckSeconds = 0.5;
constexpr int kLeastPointsFitted = 4;
// The fitted frequency is taken once its standard error is below this.
constexpr double kTrustedErrorHz = 0.002;
// The fit only refines the frequency the ear heard (to a hundredth of a hertz or so); further off, a note
// of the music near a harmonic could capture it.
constexpr double kMaxRefinement = 0.003;
// A target further than this from the one tracked is another hum: the model starts afresh.
constexpr double kSameHum = 0.01;
constexpr double kRefitMove = 0.001;
constexpr double kAmountGlideSeconds = 0.05;
constexpr double kHistorySeconds = 1.5;
constexpr int kChunk = 256;

} // namespace

void HumCanceller::prepare (double sampleRate, int numChannels)
{
    rate = sampleRate;
    channelState.resize (static_cast<std::size_t> (std::max (1, numChannels)));
    for (auto& channel : channelState)
    {
        channel.decimator.prepare (sampleRate);
        channel.history.assign (static_cast<std::size_t> (kHistorySeconds * channel.decimator.outputRate()), 0.0f);
        channel.first.assign (kMaxHumHarmonics, {});
        channel.second.assign (kMaxHumHarmonics, {});
        channel.shrunk.assign (kMaxHumHarmonics, {});
        channel.spread.assign (kMaxHumHarmonics, 0.0);
        channel.model.assign (kMaxHumHarmonics, {});
    }
    references.assign (kMaxHumHarmonics, {});
    corrections.assign (kMaxHumHarmonics, {});
    phases.assign (static_cast<std::size_t> (kMaxHumHarmonics * kPhasePoints), {});
    reset();
}

void HumCanceller::reset() noexcept
{
    for (auto& channel : channelState)
    {
        channel.decimator.reset();
        std::fill (channel.history.begin(), channel.history.end(), 0.0f);
    }
    historyNext = 0;
    historyCount = 0;
    sinceDecimated = 0;
    restart();
    highestHarmonic = 0;
    mask = 0;
    target = 0.0;
    frequency = 0.0;
    appliedAmount = 0.0f;
}

void HumCanceller::restart() noexcept
{
    for (auto& channel : channelState)
    {
        std::fill (channel.first.begin(), channel.first.end(), std::complex<double> {});
        std::fill (channel.second.begin(), channel.second.end(), std::complex<double> {});
        std::fill (channel.shrunk.begin(), channel.shrunk.end(), std::complex<double> {});
        std::fill (channel.spread.begin(), channel.spread.end(), 0.0);
        std::fill (channel.model.begin(), channel.model.end(), std::complex<double> {});
        channel.localPower = 0.0;
        channel.longPower = 0.0;
        channel.firstWeight = 0.0;
        channel.secondWeight = 0.0;
    }
    phasor = { 1.0, 0.0 };
    leadCycles = 0.0;
    phaseCount = 0;
    phaseNext = 0;
    learnt = 0;
}

void HumCanceller::setTarget (float fundamentalHz, std::uint32_t harmonicMask) noexcept
{
    const double hz = fundamentalHz;
    const bool near = target > 0.0 && std::abs (hz - target) <= kSameHum * target;
    mask = harmonicMask & ((1u << kMaxHumHarmonics) - 1u);
    highestHarmonic = 0;
    for (int h = kMaxHumHarmonics; h >= 1; --h)
        if ((mask >> (h - 1)) & 1u)
        {
            highestHarmonic = h;
            break;
        }
    if (near)
    {
        // Small moves of the ear's estimate are the fit's to follow; only a real move starts it again.
        if (std::abs (hz - target) < kRefitMove * target)
            return;
        // The ear's longer listening moved its estimate: the fit starts again around the new one, the model
        // kept.
        if (hz != target)
        {
            target = hz;
            leadCycles = 0.0;
            phaseCount = 0;
            phaseNext = 0;
            setFrequency (std::clamp (frequency, hz * (1.0 - kMaxRefinement), hz * (1.0 + kMaxRefinement)));
        }
        return;
    }
    restart();
    target = hz;
    setFrequency (hz);
    catchUp();
}

void HumCanceller::setFrequency (double hz) noexcept
{
    frequency = hz;
    rotation = std::polar (1.0, 2.0 * kPi * hz / rate);
    // A decimated sample made now shows the audio of the decimator's delay ago, and its gain there: the
    // demodulated phasor is turned forward by that delay and scaled back.
    const auto& decimator = channelState.front().decimator;
    const double delayPhase = 2.0 * kPi * hz * decimator.delaySamples() / rate;
    for (int h = 1; h <= kMaxHumHarmonics; ++h)
    {
        const double gain = std::max (decimator.gainAt (h * hz), 0.05);
        corrections[static_cast<std::size_t> (h - 1)] = std::polar (2.0 / gain, h * delayPhase);
    }
    untilDriftCheck = static_cast<int> (kDriftCheckSeconds * decimator.outputRate());
}

void HumCanceller::learn (int channel, float sample, const std::complex<double>* reference) noexcept
{
    auto& state = channelState[static_cast<std::size_t> (channel)];
    // Until the decimator's history has filled, its outputs are the filter's own start, not the audio.
    if (static_cast<double> (learnt) * state.decimator.factor() < 2.0 * state.decimator.delaySamples())
        return;
    const double decimatedRate = state.decimator.outputRate();
    const double rampUp = 2.0 / (static_cast<double> (learnt) + 2.0);
    const double alpha = std::max (1.0 / (kAveragingSeconds * decimatedRate), rampUp);
    const double firstAlpha = std::max (1.0 / (kFirstAveragingSeconds * decimatedRate), rampUp);
    // Each sample counts inversely to the power around it: in a pause only the hum sounds and its phasor is
    // read clean, while a loud passage, whose music leaks into every estimate, counts for little.
    const double square = static_cast<double> (sample) * sample;
    state.localPower += std::max (rampUp, 1.0 / (kLocalPowerSeconds * decimatedRate)) * (square - state.localPower);
    state.longPower += std::max (rampUp, 1.0 / (kLongPowerSeconds * decimatedRate)) * (square - state.longPower);
    // A pause counts at most kMostWeight times a passage at the track's usual level.
    const double weight = 1.0 / (std::max (state.localPower, state.longPower / kMostWeight) + kPowerFloor);
    state.firstWeight += firstAlpha * (weight - state.firstWeight);
    state.secondWeight += alpha * (weight - state.secondWeight);
    for (int h = 0; h < highestHarmonic; ++h)
    {
        const auto index = static_cast<std::size_t> (h);
        const auto demodulated = static_cast<double> (sample) * std::conj (reference[h]) * corrections[index];
        auto& first = state.first[index];
        auto& second = state.second[index];
        auto& model = state.model[index];
        first += firstAlpha * (weight * demodulated - first);
        // Two averages in cascade: a note a hertz away leaks in at -56 dB rather than -28.
        second += alpha * (weight * demodulated - second);
        model += alpha * (second / state.secondWeight - model);
        // How far the short average strays from the model is the music's share of the estimate: the model
        // strays by that, scaled down by the ratio of the averaging times.
        auto& spread = state.spread[index];
        spread += alpha * (std::norm (first / state.firstWeight - model) - spread);
        // A harmonic is subtracted as far as it stands above that uncertainty (a Wiener weight): a weak one
        // among loud music would take more music than hum.
        const double uncertainty = spread * alpha / (2.0 * firstAlpha);
        const double power = std::norm (model);
        state.shrunk[index] = power > 0.0 ? model * (power / (power + uncertainty)) : model;
    }
}

void HumCanceller::followDrift() noexcept
{
    const auto& decimator = channelState.front().decimator;
    untilDriftCheck = static_cast<int> (kDriftCheckSeconds * decimator.outputRate());
    const double seconds = static_cast<double> (learnt) / decimator.outputRate();
    if (seconds < 2.0 * kFirstAveragingSeconds)
        return;

    // Each harmonic's phase against an oscillator at the target frequency: the first average's phase plus
    // how far our oscillator has run ahead of that one. Unwrapped against the previous point.
    const int newest = phaseNext;
    const int previous = (phaseNext + kPhasePoints - 1) % kPhasePoints;
    for (int h = 1; h <= highestHarmonic; ++h)
    {
        const auto index = static_cast<std::size_t> (h - 1);
        double phase = std::arg (channelState.front().first[index]) + 2.0 * kPi * h * leadCycles;
        if (phaseCount > 0)
        {
            const double before = phases[index * kPhasePoints + static_cast<std::size_t> (previous)].phase;
            phase -= 2.0 * kPi * std::round ((phase - before) / (2.0 * kPi));
        }
        phases[index * kPhasePoints + static_cast<std::size_t> (newest)] = { seconds, phase };
    }
    phaseNext = (phaseNext + 1) % kPhasePoints;
    phaseCount = std::min (phaseCount + 1, kPhasePoints);
    if (phaseCount < kLeastPointsFitted)
        return;

    // The slope of each harmonic's phase is its frequency's distance from the target times the harmonic
    // number. Each fit's own scatter says how far to trust it: the harmonics are combined by the inverse of
    // their slopes' variances, and a combination still unsure leaves the frequency where the ear heard it.
    double weighted = 0.0, weights = 0.0;
    for (int h = 1; h <= highestHarmonic; ++h)
    {
        const auto index = static_cast<std::size_t> (h - 1);
        if (((mask >> index) & 1u) == 0)
            continue;
        const auto* points = phases.data() + index * kPhasePoints;
        double meanT = 0.0, meanP = 0.0;
        for (int i = 0; i < phaseCount; ++i)
        {
            meanT += points[i].seconds;
            meanP += points[i].phase;
        }
        meanT /= phaseCount;
        meanP /= phaseCount;
        double covariance = 0.0, variance = 0.0;
        for (int i = 0; i < phaseCount; ++i)
        {
            covariance += (points[i].seconds - meanT) * (points[i].phase - meanP);
            variance += (points[i].seconds - meanT) * (points[i].seconds - meanT);
        }
        if (variance <= 0.0)
            continue;
        const double slope = covariance / variance;
        double scatter = 0.0;
        for (int i = 0; i < phaseCount; ++i)
        {
            const double miss = points[i].phase - meanP - slope * (points[i].seconds - meanT);
            scatter += miss * miss;
        }
        const double slopeVariance = scatter / std::max (1, phaseCount - 2) / variance;
        const double hzVariance = slopeVariance / (4.0 * kPi * kPi * h * h) + 1.0e-12;
        weighted += slope / (2.0 * kPi * h) / hzVariance;
        weights += 1.0 / hzVariance;
    }
    if (weights <= 0.0 || 1.0 / std::sqrt (weights) > kTrustedErrorHz)
        return;
    setFrequency (std::clamp (target + weighted / weights, target * (1.0 - kMaxRefinement),
                              target * (1.0 + kMaxRefinement)));
}

void HumCanceller::keep (int channel, float decimated) noexcept
{
    auto& history = channelState[static_cast<std::size_t> (channel)].history;
    history[static_cast<std::size_t> (historyNext)] = decimated;
}

void HumCanceller::catchUp() noexcept
{
    const auto& decimator = channelState.front().decimator;
    const int length = static_cast<int> (channelState.front().history.size());
    if (historyCount == 0 || length == 0)
        return;
    // The newest kept sample was made sinceDecimated + 1 inputs before the next one, whose phase the
    // oscillator now holds; older ones a decimation step apart each.
    const double step = 2.0 * kPi * frequency * decimator.factor() / rate;
    const double newestPhase = -2.0 * kPi * frequency * (sinceDecimated + 1) / rate;
    auto base = std::polar (1.0, newestPhase - step * (historyCount - 1));
    const auto advance = std::polar (1.0, step);
    std::array<std::complex<double>, kMaxHumHarmonics> reference {};
    const int oldest = (historyNext - historyCount + length) % length;
    for (int k = 0; k < historyCount; ++k)
    {
        reference[0] = base;
        for (int h = 1; h < highestHarmonic; ++h)
            reference[static_cast<std::size_t> (h)] = reference[static_cast<std::size_t> (h - 1)] * base;
        const auto index = static_cast<std::size_t> ((oldest + k) % length);
        for (std::size_t c = 0; c < channelState.size(); ++c)
            learn (static_cast<int> (c), channelState[c].history[index], reference.data());
        ++learnt;
        base *= advance;
    }
}

void HumCanceller::process (float* const* channels, int numChannels, int numSamples, float amount) noexcept
{
    if (highestHarmonic == 0)
    {
        // No hum yet: the decimated history is kept, so a hum heard later is modelled from before it was
        // heard. The channels' decimators run in step, block by block.
        const int used = std::min (numChannels, static_cast<int> (channelState.size()));
        const int length = static_cast<int> (channelState.front().history.size());
        std::array<float, kChunk> decimated {};
        for (int start = 0; start < numSamples; start += kChunk)
        {
            const int n = std::min (kChunk, numSamples - start);
            int produced = 0;
            for (int c = 0; c < used; ++c)
            {
                produced = channelState[static_cast<std::size_t> (c)].decimator.process (channels[c] + start, n,
                                                                                          decimated.data());
                for (int k = 0; k < produced && length > 0; ++k)
                    channelState[static_cast<std::size_t> (c)]
                        .history[static_cast<std::size_t> ((historyNext + k) % length)] = decimated[static_cast<std::size_t> (k)];
            }
            if (length > 0)
            {
                historyNext = (historyNext + produced) % length;
                historyCount = std::min (historyCount + produced, length);
            }
        }
        sinceDecimated = channelState.front().decimator.samplesSinceOutput();
        return;
    }
    const int used = std::min (numChannels, static_cast<int> (channelState.size()));
    const float glide = static_cast<float> (1.0 / (kAmountGlideSeconds * rate));
    std::array<std::complex<double>, kMaxHumHarmonics> reference {};

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            reference[0] = phasor;
            for (int h = 1; h < highestHarmonic; ++h)
                reference[static_cast<std::size_t> (h)] = reference[static_cast<std::size_t> (h - 1)] * phasor;
            appliedAmount += std::clamp (amount - appliedAmount, -glide, glide);

            bool learntNow = false;
            for (int c = 0; c < used; ++c)
            {
                auto& state = channelState[static_cast<std::size_t> (c)];
                float& sample = channels[c][start + i];
                // The decimator is fed sample by sample so each of its outputs meets the reference of the
                // input sample that completed it; it learns from the input, hum and all.
                float decimated = 0.0f;
                if (state.decimator.process (&sample, 1, &decimated) == 1)
                {
                    learn (c, decimated, reference.data());
                    keep (c, decimated);
                    learntNow = true;
                }
                double hum = 0.0;
                for (int h = 0; h < highestHarmonic; ++h)
                    hum += (state.shrunk[static_cast<std::size_t> (h)] * reference[static_cast<std::size_t> (h)])
                               .real();
                sample -= appliedAmount * static_cast<float> (hum);
            }
            sinceDecimated = learntNow ? 0 : sinceDecimated + 1;
            if (learntNow)
            {
                const int length = static_cast<int> (channelState.front().history.size());
                if (length > 0)
                {
                    historyNext = (historyNext + 1) % length;
                    historyCount = std::min (historyCount + 1, length);
                }
                ++learnt;
                if (--untilDriftCheck <= 0)
                    followDrift();
            }
            phasor *= rotation;
            leadCycles += (frequency - target) / rate;
        }
        // Keeps the oscillator on the unit circle however long it runs.
        phasor /= std::abs (phasor);
    }
}

} // namespace tessivo
