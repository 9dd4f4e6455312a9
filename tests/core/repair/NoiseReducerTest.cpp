/*
 * Checks a noise reducer against synthetic stereo takes, harmonic notes with pauses, a held chord
 * or silence, with white or pink noise of a set power mixed in, fed through in blocks whose sizes
 * vary. The reducer must be prepared before it processes. It delays everything by its latency,
 * learns a noise floor it reports through reading(), and scales its cut by a depth argument. Most
 * checks compare the output against the input shifted by that latency, either bit for bit or by
 * energy in note and pause regions picked with inNote. The helpers build the signals, measure a
 * gated programme level and align or compare outputs.
 */
#include "HeapCallCounter.h"

#include "core/repair/NoiseReducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

using Stereo = std::vector<std::vector<float>>;

// The programme: notes of five harmonics, 0.6 s on and 0.4 s off, a different pitch each time.
constexpr double kNoteSeconds = 0.6;
// Notes start once a second, so each 0.6 s note is followed by a 0.4 s pause.
constexpr double kNotePeriodSeconds = 1.0;
// Amplitudes of the fundamental and its next four harmonics; in the pauses the programme is exact
// digital zero.
constexpr double kHarmonicAmplitudes[] = { 0.3, 0.15, 0.1, 0.07, 0.05 };

/** The notes' mean square: what the gated programme level is, the pauses falling under the gate. */
double notePower()
{
    // Each sine adds 0.5·a² to the mean square: 0.5·(0.09 + 0.0225 + 0.01 + 0.0049 + 0.0025) =
    // 0.06495 for the left channel.
    double power = 0.0;
    for (double a : kHarmonicAmplitudes)
        power += 0.5 * a * a;
    return power;
}

bool inNote (std::size_t sample, double rate)
{
    // At 48 kHz, sample 72000 is 1.5 s, whose remainder 0.5 s is under 0.6, so it lies in a note;
    // sample 84000 (remainder 0.75 s) lies in a pause.
    return std::fmod (static_cast<double> (sample) / rate, kNotePeriodSeconds) < kNoteSeconds;
}

Stereo programme (double seconds, double rate = kRate)
{
    static constexpr double pitches[] = { 220.0, 277.2, 329.6, 392.0, 246.9 };
    const auto n = static_cast<std::size_t> (seconds * rate);
    Stereo out (2, std::vector<float> (n, 0.0f));
    for (std::size_t i = 0; i < n; ++i)
    {
        if (! inNote (i, rate))
            continue;
        const double t = static_cast<double> (i) / rate;
        // The whole second picks the note, and the five pitches repeat every five seconds.
        const double f = pitches[static_cast<std::size_t> (t / kNotePeriodSeconds) % 5];
        double x = 0.0;
        for (int k = 0; k < 5; ++k)
            x += kHarmonicAmplitudes[k] * std::sin (2.0 * kPi * f * (k + 1) * t);
        out[0][i] = static_cast<float> (x);
        // The right channel is the left at 0.9, so the two are correlated but never bit-equal.
        out[1][i] = static_cast<float> (0.9 * x);
    }
    return out;
}

/** A held chord of pure tones, no pause and no noise. */
Stereo chord (double seconds)
{
    const auto n = static_cast<std::size_t> (seconds * kRate);
    Stereo out (2, std::vector<float> (n));
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / kRate;
        const double x = 0.2 * std::sin (2.0 * kPi * 261.6 * t) + 0.2 * std::sin (2.0 * kPi * 329.6 * t) +
                         0.2 * std::sin (2.0 * kPi * 392.0 * t);
        // Both channels are the same, and there is no pause for the reducer to hear a floor in.
        out[0][i] = out[1][i] = static_cast<float> (x);
    }
    return out;
}

enum class Colour
{
    White,
    Pink
};

/** Independent noise in each channel whose mean square is the given power. */
Stereo noise (Colour colour, std::size_t samples, double power, unsigned seed)
{
    // One generator feeds both channels in turn, so each channel gets different noise from the
    // same seed.
    std::mt19937 random (seed);
    std::normal_distribution<double> gauss;
    Stereo out (2, std::vector<float> (samples));
    for (auto& channel : out)
    {
        // Paul Kellet's pink filter.
        double b[7] {};
        double squares = 0.0;
        std::vector<double> x (samples);
        for (std::size_t i = 0; i < samples; ++i)
        {
            const double w = gauss (random);
            if (colour == Colour::White)
                x[i] = w;
            else
            {
                b[0] = 0.99886 * b[0] + w * 0.0555179;
                b[1] = 0.99332 * b[1] + w * 0.0750759;
                b[2] = 0.96900 * b[2] + w * 0.1538520;
                b[3] = 0.86650 * b[3] + w * 0.3104856;
                b[4] = 0.55000 * b[4] + w * 0.5329522;
                b[5] = -0.7616 * b[5] - w * 0.0168980;
                x[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
                // b[6] is set after x[i] is formed, so each sample adds the previous sample's
                // share of white noise.
                b[6] = w * 0.115926;
            }
            squares += x[i] * x[i];
        }
        // Chosen so that scale² · squares / samples equals power; every channel is scaled on its
        // own, so each one meets the power.
        const double scale = std::sqrt (power * static_cast<double> (samples) / squares);
        for (std::size_t i = 0; i < samples; ++i)
            channel[i] = static_cast<float> (x[i] * scale);
    }
    return out;
}

Stereo mixed (const Stereo& a, const Stereo& b)
{
    // Every channel of b must be at least as long as the matching channel of a.
    Stereo out = a;
    for (std::size_t c = 0; c < out.size(); ++c)
        for (std::size_t i = 0; i < out[c].size(); ++i)
            out[c][i] += b[c][i];
    return out;
}

/** Runs audio through in blocks whose sizes cycle through the list; returns the output. */
Stereo processed (NoiseReducer& reducer, Stereo audio, const std::vector<int>& blockSizes, float depth = 1.0f)
{
    // The audio is taken by value and reduced in place, so the caller's input is left as it was.
    const std::size_t length = audio[0].size();
    std::size_t start = 0;
    for (std::size_t b = 0; start < length; ++b)
    {
        // With { 512, 1, 4096, 77 } the blocks run 512, 1, 4096, 77, 512, …, and the last block is
        // cut to what is left.
        const auto n =
            std::min (length - start, static_cast<std::size_t> (blockSizes[b % blockSizes.size()]));
        float* channels[] = { audio[0].data() + start, audio[1].data() + start };
        reducer.process (channels, 2, static_cast<int> (n), depth);
        start += n;
    }
    return audio;
}

Stereo delayed (const Stereo& audio, int latency)
{
    // The first latency samples are zero and the last latency input samples fall off the end, so
    // the length is kept.
    Stereo out (audio.size(), std::vector<float> (audio[0].size(), 0.0f));
    for (std::size_t c = 0; c < audio.size(); ++c)
        std::copy (audio[c].begin(), audio[c].end() - latency, out[c].begin() + latency);
    return out;
}

bool identical (const Stereo& a, const Stereo& b)
{
    // memcmp compares bytes, so this is stricter than ==: 0.0f and -0.0f count as different.
    for (std::size_t c = 0; c < a.size(); ++c)
        if (std::memcmp (a[c].data(), b[c].data(), sizeof (float) * a[c].size()) != 0)
            return false;
    return true;
}

double levelDb (double power)
{
    // The factor two makes a full-scale sine, mean square 0.5, read 0 dB; a sine of amplitude A
    // reads 20·log10 A.
    return 10.0 * std::log10 (2.0 * power);
}

/** Mean square over the channels of the 400 ms blocks, a block every 100 ms, that pass an absolute gate at
    -70 dB and then a gate 10 dB under the mean of those. */
double gatedPower (const Stereo& audio, double rate = kRate)
{
    // Pieces of 100 ms (4800 samples at 48 kHz), each the mean square over both channels together.
    const auto quarter = static_cast<std::size_t> (0.1 * rate);
    std::vector<double> quarters;
    for (std::size_t start = 0; start + quarter <= audio[0].size(); start += quarter)
    {
        double squares = 0.0;
        for (const auto& channel : audio)
            for (std::size_t i = start; i < start + quarter; ++i)
                squares += static_cast<double> (channel[i]) * channel[i];
        quarters.push_back (squares / static_cast<double> (quarter * audio.size()));
    }
    std::vector<double> blocks;
    // Each block averages four pieces in a row, so blocks are 400 ms long, start every 100 ms, and
    // the first one ends at the fourth piece.
    for (std::size_t q = 3; q < quarters.size(); ++q)
        blocks.push_back (0.25 * (quarters[q] + quarters[q - 1] + quarters[q - 2] + quarters[q - 3]));
    const auto meanAbove = [&blocks] (double gateDb)
    {
        double sum = 0.0, count = 0.0;
        for (double b : blocks)
            if (b > 0.0 && levelDb (b) > gateDb)
            {
                sum += b;
                count += 1.0;
            }
        return sum / count;
    };
    // Two passes: the mean over blocks above -70 dB sets a second gate 10 dB under it, and the
    // result is the mean over blocks above that gate, which leaves out the quiet pauses.
    return meanAbove (levelDb (meanAbove (-70.0)) - 10.0);
}

std::unique_ptr<NoiseReducer> preparedReducer (double rate = kRate, int channels = 2)
{
    auto reducer = std::make_unique<NoiseReducer>();
    // EXPECT_TRUE records a failed prepare but still returns the reducer, so the test goes on and
    // fails further down.
    EXPECT_TRUE (reducer->prepare (rate, channels));
    return reducer;
}

TEST (NoiseReducer, FramesAreAPowerOfTwoAndTheLatencyAtMost25MsAtEveryRate)
{
    // The rate grows by 5% a step, from 8 kHz to 768 kHz, about 94 rates, most of them not whole
    // numbers.
    for (double rate = 8000.0; rate <= 768000.0; rate *= 1.05)
    {
        const int frame = NoiseReducer::frameSizeFor (rate);
        // A power of two has one bit set, so frame & (frame - 1) is zero, e.g. 1024 & 1023. Zero
        // would pass too, but the check below rules it out.
        EXPECT_EQ (frame & (frame - 1), 0) << rate;
        EXPECT_LE (NoiseReducer::latencyFor (rate) / rate, 0.025) << rate;
        // At 48 kHz the frame must hold at least 600 samples, so as a power of two it is at least
        // 1024.
        EXPECT_GE (frame / rate, 0.0125) << rate;
    }
}

class NoiseReducerRates : public ::testing::TestWithParam<double>
{
};

TEST_P (NoiseReducerRates, AnImpulseComesOutExactlyLatencySamplesLater)
{
    const double rate = GetParam();
    auto reducer = preparedReducer (rate, 1);
    const int latency = NoiseReducer::latencyFor (rate);
    // 3000 samples beyond the latency, so the delayed impulse at 17 + latency falls inside the
    // buffer.
    std::vector<float> audio (static_cast<std::size_t> (latency + 3000), 0.0f);
    audio[17] = 0.75f;
    // 333 divides no power-of-two frame, so blocks straddle frame edges all through.
    for (std::size_t start = 0; start < audio.size(); start += 333)
    {
        float* channel = audio.data() + start;
        reducer->process (&channel, 1, static_cast<int> (std::min<std::size_t> (333, audio.size() - start)),
                          1.0f);
    }
    for (std::size_t i = 0; i < audio.size(); ++i)
        ASSERT_EQ (audio[i], i == static_cast<std::size_t> (17 + latency) ? 0.75f : 0.0f) << i;
}

INSTANTIATE_TEST_SUITE_P (NoiseReducer, NoiseReducerRates,
                          ::testing::Values (8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0));

TEST (NoiseReducer, RefusesWhatItCannotTakeAndThenLeavesAudioAlone)
{
    NoiseReducer reducer;
    // Each call is turned down: 4 kHz is under the lowest rate the frame test covers, 1 MHz is
    // above the highest, and zero channels or one above kMaximumChannels are out of range.
    EXPECT_FALSE (reducer.prepare (4000.0, 2));
    EXPECT_FALSE (reducer.prepare (48000.0, 0));
    EXPECT_FALSE (reducer.prepare (48000.0, NoiseReducer::kMaximumChannels + 1));
    EXPECT_FALSE (reducer.prepare (1.0e6, 2));
    std::vector<float> audio (512, 0.5f);
    float* channel = audio.data();
    // After only failed prepares, process must leave the block as it is.
    reducer.process (&channel, 1, 512, 1.0f);
    EXPECT_EQ (audio, std::vector<float> (512, 0.5f));
}

struct CleanCase
{
    const char* name;
    Stereo (*make)();
};

class NoiseReducerClean : public ::testing::TestWithParam<CleanCase>
{
};

TEST_P (NoiseReducerClean, FindsNoNoiseAndPassesTheTrackDelayedToTheBit)
{
    const Stereo input = GetParam().make();
    auto reducer = preparedReducer();
    // A 1-sample and a 4096-sample block are mixed in, so passing clean audio through exactly
    // cannot depend on the block size.
    const Stereo output = processed (*reducer, input, { 512, 1, 4096, 77 });
    EXPECT_FALSE (reducer->reading().found);
    EXPECT_TRUE (identical (output, delayed (input, NoiseReducer::latencyFor (kRate))));
}

INSTANTIATE_TEST_SUITE_P (NoiseReducer, NoiseReducerClean,
                          ::testing::Values (CleanCase { "TonesWithPauses", [] { return programme (12.0); } },
                                             CleanCase {
                                                 "DigitalSilence",
                                                 [] { return Stereo (2, std::vector<float> (48000 * 8)); } },
                                             CleanCase { "HeldChord", [] { return chord (10.0); } }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct NoisyCase
{
    Colour colour;
    double underDb;
};

class NoiseReducerNoisy : public ::testing::TestWithParam<NoisyCase>
{
};

TEST_P (NoiseReducerNoisy, FindsTheFloorAndItsDistanceUnderTheProgramme)
{
    const auto [colour, underDb] = GetParam();
    const Stereo clean = programme (12.0);
    // For 25 dB this is 0.06495 · 10^-2.5 ≈ 2.05e-4, measured against the left channel's note
    // power.
    const double noisePower = notePower() * std::pow (10.0, -underDb / 10.0);
    const Stereo input = mixed (clean, noise (colour, clean[0].size(), noisePower, 3));
    auto reducer = preparedReducer();
    processed (*reducer, input, { 512 });
    const auto reading = reducer->reading();
    EXPECT_TRUE (reading.found);
    // The programme level must match the gated level within 0.5 dB; the floor and the SNR, which
    // are harder to read, within 2 dB.
    EXPECT_NEAR (reading.programmeDb, levelDb (gatedPower (input)), 0.5);
    EXPECT_NEAR (reading.floorDb, levelDb (noisePower), 2.0);
    EXPECT_NEAR (reading.snrDb, levelDb (gatedPower (input)) - levelDb (noisePower), 2.0);
}

TEST_P (NoiseReducerNoisy, TakesTheNoiseOutOfThePausesAndLeavesTheNotes)
{
    const auto [colour, underDb] = GetParam();
    const Stereo clean = programme (12.0);
    const Stereo added = noise (colour, clean[0].size(), notePower() * std::pow (10.0, -underDb / 10.0), 5);
    auto reducer = preparedReducer();
    // Blocks of 480 samples, 10 ms at 48 kHz.
    const Stereo output = processed (*reducer, mixed (clean, added), { 480 });

    // After the learning, away from the notes' edges: what is left of the noise against what was added,
    // and the notes' level against the clean notes'.
    const int latency = NoiseReducer::latencyFor (kRate);
    // 50 ms, 2400 samples: a pause sample must be 50 ms from any note on both sides, and a note
    // sample 50 ms inside its note, so edge transitions count for neither.
    const auto margin = static_cast<std::size_t> (0.05 * kRate);
    double noiseEnergy = 0.0, leftEnergy = 0.0, noteEnergy = 0.0, cleanNoteEnergy = 0.0;
    // Starting at 4 s leaves time to learn the floor, and the bound keeps the shifted output index
    // inside the buffer.
    for (auto i = static_cast<std::size_t> (4.0 * kRate); i + latency < clean[0].size(); ++i)
    {
        const bool pause =
            ! inNote (i, kRate) && ! inNote (i - margin, kRate) && ! inNote (i + margin, kRate);
        const bool note = inNote (i, kRate) && inNote (i - margin, kRate) && inNote (i + margin, kRate);
        for (int c = 0; c < 2; ++c)
        {
            // The output is read latency samples later, in line with input sample i.
            const double out = output[c][i + latency];
            if (pause)
            {
                noiseEnergy += added[c][i] * added[c][i];
                leftEnergy += (out - clean[c][i]) * (out - clean[c][i]);
            }
            if (note)
            {
                noteEnergy += out * out;
                cleanNoteEnergy += clean[c][i] * clean[c][i];
            }
        }
    }
    // At least 5 dB of the added noise must be gone in the pauses, while the notes keep their
    // level within 0.5 dB.
    EXPECT_GE (10.0 * std::log10 (noiseEnergy / leftEnergy), 5.0);
    EXPECT_NEAR (10.0 * std::log10 (noteEnergy / cleanNoteEnergy), 0.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P (NoiseReducer, NoiseReducerNoisy,
                          ::testing::Values (NoisyCase { Colour::White, 25.0 },
                                             NoisyCase { Colour::White, 40.0 },
                                             NoisyCase { Colour::Pink, 25.0 },
                                             NoisyCase { Colour::Pink, 40.0 }));

TEST (NoiseReducer, ASteadyToneInThePausesIsNotTakenForNoise)
{
    Stereo clean = programme (12.0);
    // A quiet organ note held through the notes and the pauses, 15 dB over the noise.
    const double toneAmplitude = 0.01;
    for (std::size_t i = 0; i < clean[0].size(); ++i)
    {
        const auto x = static_cast<float> (toneAmplitude * std::sin (2.0 * kPi * 1500.0 * i / kRate));
        clean[0][i] += x;
        clean[1][i] += x;
    }
    // 0.5 · 0.01² = 5e-5; the noise is 10^-1.5 of that, about 1.6e-6, 15 dB under.
    const double tonePower = 0.5 * toneAmplitude * toneAmplitude;
    const Stereo added = noise (Colour::White, clean[0].size(), tonePower * std::pow (10.0, -1.5), 9);
    auto reducer = preparedReducer();
    const Stereo output = processed (*reducer, mixed (clean, added), { 512 });
    ASSERT_TRUE (reducer->reading().found);

    // The tone's amplitude in the pauses, by projection onto it.
    const int latency = NoiseReducer::latencyFor (kRate);
    double sinPart = 0.0, cosPart = 0.0, samples = 0.0;
    for (auto i = static_cast<std::size_t> (4.0 * kRate); i + latency < clean[0].size(); ++i)
        if (! inNote (i, kRate) && ! inNote (i - 2400, kRate))
        {
            const double phase = 2.0 * kPi * 1500.0 * i / kRate;
            sinPart += output[0][i + latency] * std::sin (phase);
            cosPart += output[0][i + latency] * std::cos (phase);
            samples += 1.0;
        }
    // For A·sin(phase + φ) the two sums approach A·N/2 times sin φ and cos φ, so twice their
    // hypotenuse over N gives A; a tone of 0.01 gives a hypotenuse of about 0.005·N.
    const double amplitude = 2.0 * std::hypot (sinPart, cosPart) / samples;
    // Within 1 dB: the tone in the pauses is kept, not cut as noise.
    EXPECT_NEAR (20.0 * std::log10 (amplitude / toneAmplitude), 0.0, 1.0);
}

TEST (NoiseReducer, AtUnityGainTheFramesRebuildTheInput)
{
    const Stereo input = mixed (programme (8.0), noise (Colour::White, 8 * 48000, notePower() * 1.0e-3, 4));
    auto reducer = preparedReducer();
    // A depth this small leaves every gain a hair from one, while the reduced path is the one heard.
    const Stereo output = processed (*reducer, input, { 512 }, 1.0e-6f);
    ASSERT_TRUE (reducer->reading().found);
    const Stereo expected = delayed (input, NoiseReducer::latencyFor (kRate));
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (auto i = static_cast<std::size_t> (6.0 * kRate); i < input[c].size(); ++i)
            worst = std::max (worst, std::abs (output[c][i] - expected[c][i]));
    EXPECT_LT (worst, 1.0e-5f);
    // Not bit-equal, so the output really went through the frames rather than the plain delay.
    EXPECT_FALSE (identical (output, expected));
}

TEST (NoiseReducer, HowTheAudioIsSplitIntoBlocksChangesNothing)
{
    const Stereo input = mixed (programme (8.0), noise (Colour::Pink, 8 * 48000, notePower() * 1.0e-3, 6));
    auto whole = preparedReducer();
    auto split = preparedReducer();
    const Stereo a = processed (*whole, input, { 512 });
    // Blocks from 1 to 65536 samples; the output and the learnt floor must come out exactly the
    // same as with steady 512-sample blocks.
    const Stereo b = processed (*split, input, { 1, 65536, 7, 1000, 3, 4096, 255 });
    EXPECT_TRUE (whole->reading().found);
    EXPECT_TRUE (identical (a, b));
    EXPECT_EQ (whole->reading().floorDb, split->reading().floorDb);
}

TEST (NoiseReducer, AtDepthZeroTheFoundNoiseStillPassesToTheBit)
{
    const Stereo input = mixed (programme (8.0), noise (Colour::White, 8 * 48000, notePower() * 1.0e-3, 8));
    auto reducer = preparedReducer();
    // Although noise was found, depth zero must give the delayed input bit for bit.
    const Stereo output = processed (*reducer, input, { 512 }, 0.0f);
    EXPECT_TRUE (reducer->reading().found);
    EXPECT_TRUE (identical (output, delayed (input, NoiseReducer::latencyFor (kRate))));
}

TEST (NoiseReducer, TurningDepthDownFadesBackToTheDelayedInputWithoutAJump)
{
    const Stereo input = mixed (programme (10.0), noise (Colour::White, 10 * 48000, notePower() * 1.0e-3, 2));
    auto reducer = preparedReducer();
    // The first half is reduced at depth 1, the second at depth 0, with the same reducer carrying
    // its state across.
    const auto half = input[0].size() / 2;
    Stereo first (2), second (2);
    for (int c = 0; c < 2; ++c)
    {
        first[c].assign (input[c].begin(), input[c].begin() + static_cast<std::ptrdiff_t> (half));
        second[c].assign (input[c].begin() + static_cast<std::ptrdiff_t> (half), input[c].end());
    }
    const Stereo before = processed (*reducer, first, { 512 }, 1.0f);
    ASSERT_TRUE (reducer->reading().found);
    const Stereo after = processed (*reducer, second, { 512 }, 0.0f);

    // What the reducer takes away, in 5 ms windows: it shrinks to nothing over the fade, never jumping
    // above what it took before, and then the output is the delayed input exactly.
    const int latency = NoiseReducer::latencyFor (kRate);
    // Energy of output minus aligned input over 240 samples (5 ms) from from; offset maps an index
    // in the second half back into the whole input.
    const auto removed = [&] (const Stereo& out, std::size_t from, std::size_t offset)
    {
        double energy = 0.0;
        for (std::size_t i = from; i < from + 240; ++i)
            energy += std::pow (out[0][i] - input[0][offset + i - latency], 2.0);
        return energy;
    };
    double largestBefore = 0.0;
    // The 20 windows in the last 100 ms of the first half set how much was being removed before
    // the change.
    for (std::size_t from = half - 4800; from + 240 <= half; from += 240)
        largestBefore = std::max (largestBefore, removed (before, from, 0));
    ASSERT_GT (largestBefore, 0.0);
    // Over the first 50 ms after the change, no window may remove more than 1.5 times that.
    for (std::size_t from = 0; from < 2400; from += 240)
        EXPECT_LE (removed (after, from, half), 1.5 * largestBefore) << from;
    // From 60 ms (2880 samples) on, the output must equal the delayed input exactly.
    const auto settled = static_cast<std::size_t> (0.06 * kRate);
    for (std::size_t i = settled; i < second[0].size(); ++i)
        ASSERT_EQ (after[0][i], input[0][half + i - latency]) << i;
}

TEST (NoiseReducer, ResetForgetsTheFloorAndTheAudio)
{
    const Stereo input = mixed (programme (8.0), noise (Colour::White, 8 * 48000, notePower() * 1.0e-3, 1));
    auto reducer = preparedReducer();
    processed (*reducer, input, { 512 });
    ASSERT_TRUE (reducer->reading().found);
    // After reset the clean take must come out exactly delayed, so no noisy audio held in the
    // delay and no learnt floor is left behind.
    reducer->reset();
    EXPECT_FALSE (reducer->reading().found);
    const Stereo clean = programme (3.0);
    EXPECT_TRUE (
        identical (processed (*reducer, clean, { 512 }), delayed (clean, NoiseReducer::latencyFor (kRate))));
}

TEST (NoiseReducer, AnalyseLearnsWithoutTouchingTheAudio)
{
    const Stereo input = mixed (programme (8.0), noise (Colour::Pink, 8 * 48000, notePower() * 1.0e-3, 12));
    auto reducer = preparedReducer();
    // analyse takes read-only pointers, so the input cannot be changed; 8 s is 750 blocks of 512,
    // so no samples are left over.
    for (std::size_t start = 0; start + 512 <= input[0].size(); start += 512)
    {
        const float* channels[] = { input[0].data() + start, input[1].data() + start };
        reducer->analyse (channels, 2, 512);
    }
    EXPECT_TRUE (reducer->reading().found);
}

TEST (NoiseReducer, MakesNoHeapCallWhileListeningOrReducing)
{
    // Under a sanitizer the heap calls cannot be counted, so the test is skipped rather than
    // failed.
    if (! testing::HeapCallCounter::available())
        GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
    Stereo input = mixed (programme (6.0), noise (Colour::White, 6 * 48000, notePower() * 1.0e-3, 10));
    auto listener = preparedReducer();
    auto reducer = preparedReducer();

    // The counter starts after both reducers are prepared and the input is built, so only calls
    // made in the loop and by reading() count.
    testing::HeapCallCounter counter;
    for (std::size_t start = 0; start + 512 <= input[0].size(); start += 512)
    {
        float* channels[] = { input[0].data() + start, input[1].data() + start };
        // The listener analyses each block before the reducer changes it in place, so it hears the
        // unreduced input.
        listener->analyse (channels, 2, 512);
        reducer->process (channels, 2, 512, 1.0f);
    }
    const bool heard = listener->reading().found && reducer->reading().found;
    EXPECT_EQ (counter.calls(), 0);
    EXPECT_TRUE (heard);
}

} // namespace
} // namespace tessivo
