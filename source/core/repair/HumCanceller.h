#pragma once

#include "core/repair/Decimator.h"
#include "core/repair/RepairHearing.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace tessivo
{

/** Takes mains hum out by subtracting a model of it rather than notching its frequencies: each harmonic's
    amplitude and phase are measured per channel on decimated audio and averaged over seconds, so only music
    within a few hundredths of a hertz of a harmonic is taken with it. That needs the hum's frequency to a
    ten-thousandth of a hertz: a straight line fitted to the harmonics' phases over the last sixteen seconds
    gives it, and follows slow drift. */
class HumCanceller
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    /** Aims at a hum heard near this fundamental, with these harmonics (bit h-1 for harmonic h). A target
        within 1 % of the one tracked keeps what was learnt; another starts afresh from the last second and
        a half of audio, which the canceller keeps decimated while it has no target: the model is whole the
        moment the hum is heard (a one-off pass of about 0.3 ms per channel at 48 kHz). */
    void setTarget (float fundamentalHz, std::uint32_t harmonicMask) noexcept;
    bool hasTarget() const noexcept { return highestHarmonic > 0; }

    /** Learns from the block and subtracts amount (0..1, glided) times the hum model, in place; without a
        target it only keeps the decimated history. */
    void process (float* const* channels, int numChannels, int numSamples, float amount) noexcept;

    /** The fundamental as tracked now. */
    double frequencyHz() const noexcept { return frequency; }

private:
    void setFrequency (double hz) noexcept;
    void learn (int channel, float decimated, const std::complex<double>* reference) noexcept;
    void followDrift() noexcept;
    void restart() noexcept;
    /** Learns the new target's model from the decimated history. */
    void catchUp() noexcept;
    void keep (int channel, float decimated) noexcept;

    struct Channel
    {
        Decimator decimator;
        /** Each harmonic's demodulated phasor: a short average the frequency is read from, and two long ones
            in cascade, the second of which is the model. */
        std::vector<std::complex<double>> first;
        std::vector<std::complex<double>> second;
        std::vector<std::complex<double>> model;
        /** The model weighted by how far it stands above the music's share in it: what is subtracted. */
        std::vector<std::complex<double>> shrunk;
        /** The mean square of the short average's distance from the model. */
        std::vector<double> spread;
        /** The last seconds of decimated input, oldest first from historyNext once full. */
        std::vector<float> history;
        /** The power around the newest sample, and the averages of the weights the phasors were taken with. */
        double localPower = 0.0;
        double longPower = 0.0;
        double firstWeight = 0.0;
        double secondWeight = 0.0;
    };

    double rate = 48000.0;
    std::vector<Channel> channelState;
    int highestHarmonic = 0;
    std::uint32_t mask = 0;
    double target = 0.0;
    double frequency = 0.0;
    std::complex<double> phasor { 1.0, 0.0 };
    std::complex<double> rotation { 1.0, 0.0 };
    /** Per harmonic: the reference phasors of this sample, and the correction of the decimator's delay and
        gain. */
    std::vector<std::complex<double>> references;
    std::vector<std::complex<double>> corrections;
    /** The oscillator's phase lead over one running at the target, in cycles of the fundamental. */
    double leadCycles = 0.0;
    /** Per harmonic, a ring of (seconds, unwrapped phase against the target) of the first average. */
    struct PhasePoint
    {
        double seconds = 0.0;
        double phase = 0.0;
    };
    static constexpr int kPhasePoints = 32;
    std::vector<PhasePoint> phases;
    int phaseCount = 0;
    int phaseNext = 0;
    std::uint64_t learnt = 0;
    int untilDriftCheck = 0;
    int historyNext = 0;
    int historyCount = 0;
    /** Input samples since the decimators last gave an output. */
    int sinceDecimated = 0;
    float appliedAmount = 0.0f;
};

} // namespace tessivo
