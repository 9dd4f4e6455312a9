/*
 * Runs synthetic signals through SpectralAnalyzer in blocks and checks what it reports: long-term
 * band statistics, per-frame output, gate decisions and heap use. Every test calls prepare with a
 * rate and channel count before any process call. processMono splits one buffer into blocks, and
 * FrameRecorder, attached through setRoleEvidence, keeps the frames the analyzer hands out. The
 * statistics are read back through longTerm() or copySnapshotTo.
 */
#include "HeapCallCounter.h"

#include "core/spectral/SpectralAnalyzer.h"
#include "core/spectral/SpectralDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

// Sample i is amplitude * sin(2π * hz * i / rate), so every signal starts at zero phase.
std::vector<float> sine (double hz, double amplitude, double sampleRate, int samples)
{
    std::vector<float> out (static_cast<std::size_t> (samples));
    for (int i = 0; i < samples; ++i)
        out[i] = static_cast<float> (amplitude * std::sin (2.0 * kPi * hz * i / sampleRate));
    return out;
}

void processMono (SpectralAnalyzer& analyzer, const std::vector<float>& samples, int blockSize)
{
    // The last block may be shorter; for example, 44100 samples in blocks of 512 give 86 full
    // blocks and a final block of 68.
    for (std::size_t start = 0; start < samples.size(); start += static_cast<std::size_t> (blockSize))
    {
        // process takes an array of channel pointers, so the address of this single pointer serves
        // as a one-channel array.
        const float* channel = samples.data() + start;
        const auto n = std::min (samples.size() - start, static_cast<std::size_t> (blockSize));
        analyzer.process (&channel, 1, static_cast<int> (n));
    }
}

/** Keeps every frame it is handed (storage reserved up front). */
struct FrameRecorder : SpectralFrameListener
{
    std::vector<SpectralFrame> frames;
    void addFrame (const SpectralFrame& frame) noexcept override
    {
        // Appending only within the reserved capacity means push_back never reallocates inside
        // this noexcept call. Frames beyond that capacity are dropped.
        if (frames.size() < frames.capacity())
            frames.push_back (frame);
    }
};

int loudestBand (const SpectralStatistics& stats)
{
    // The comparison is strict, so a tie keeps the lower band.
    int best = 0;
    for (int b = 1; b < SpectralBands::kCount; ++b)
        if (stats.meanPower (b) > stats.meanPower (best))
            best = b;
    return best;
}

struct SineCase
{
    double sampleRate;
    int band;
};

class SpectralAnalyzerSine : public ::testing::TestWithParam<SineCase>
{
};

TEST_P (SpectralAnalyzerSine, SineAtBandCentreLandsInThatBandWithItsPower)
{
    const auto [sampleRate, band] = GetParam();
    SpectralAnalyzer analyzer;
    ASSERT_TRUE (analyzer.prepare (sampleRate, 1));
    // One second of a 0.5-amplitude sine placed exactly on the band's centre frequency, fed in
    // blocks of 512.
    processMono (analyzer,
                 sine (SpectralBands::centreHz (band), 0.5, sampleRate, static_cast<int> (sampleRate)), 512);

    const auto& stats = analyzer.longTerm().statistics();
    ASSERT_GT (stats.frames, 0u);
    EXPECT_EQ (loudestBand (stats), band);
    // The band powers must add up to the signal's mean square. A window of ±0.1 dB lets the total
    // differ from 0.125 by only about 2.3%.
    double total = 0.0;
    for (int b = 0; b < SpectralBands::kCount; ++b)
        total += stats.meanPower (b);
    // A sine of amplitude 0.5 has a mean square of 0.125, wherever it lies.
    EXPECT_NEAR (10.0 * std::log10 (total / 0.125), 0.0, 0.1);
}

// Three bands per rate, spread over the low, middle and high spectrum.
INSTANTIATE_TEST_SUITE_P (RatesAndBands, SpectralAnalyzerSine,
                          ::testing::Values (SineCase { 44100.0, 14 }, SineCase { 44100.0, 34 },
                                             SineCase { 44100.0, 56 }, SineCase { 48000.0, 16 },
                                             SineCase { 48000.0, 41 }, SineCase { 48000.0, 58 },
                                             SineCase { 96000.0, 13 }, SineCase { 96000.0, 47 },
                                             SineCase { 96000.0, 60 }));

TEST (SpectralAnalyzer, FramesDoNotDependOnBlockSize)
{
    constexpr double rate = 48000.0;
    // A fixed seed makes the noise, and so the exact frame values, the same on every run.
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    auto left = sine (440.0, 0.3, rate, 24000);
    auto right = sine (2500.0, 0.2, rate, 24000);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] += noise (random);
        right[i] += noise (random);
    }

    // Each block size gets a fresh analyzer and recorder, so no state carries over from one run to
    // the next.
    const auto framesFor = [&] (int blockSize)
    {
        SpectralAnalyzer analyzer;
        FrameRecorder recorder;
        // 64 slots are more than the ten frames expected, so the recorder drops none.
        recorder.frames.reserve (64);
        analyzer.prepare (rate, 2);
        analyzer.setRoleEvidence (&recorder);
        for (std::size_t start = 0; start < left.size(); start += static_cast<std::size_t> (blockSize))
        {
            const float* channels[] = { left.data() + start, right.data() + start };
            const auto n = std::min (left.size() - start, static_cast<std::size_t> (blockSize));
            analyzer.process (channels, 2, static_cast<int> (n));
        }
        return recorder.frames;
    };

    const auto reference = framesFor (4096);
    // Ten frames: 24000 / 2048 is 11 in integer division, less one.
    ASSERT_EQ (reference.size(), 24000u / 2048u - 1u);
    // These sizes include single samples and sizes that do not divide 2048, so frame boundaries
    // fall in the middle of blocks.
    for (const int blockSize : { 1, 3, 64, 511, 2048, 4095 })
    {
        const auto frames = framesFor (blockSize);
        ASSERT_EQ (frames.size(), reference.size()) << blockSize;
        for (std::size_t f = 0; f < frames.size(); ++f)
        {
            // Exact equality, not a tolerance: the frames must come out bit-identical however the
            // input is blocked.
            EXPECT_EQ (frames[f].bandPower, reference[f].bandPower) << blockSize << " frame " << f;
            EXPECT_EQ (frames[f].meanSquare, reference[f].meanSquare);
            EXPECT_EQ (frames[f].sideMeanSquare, reference[f].sideMeanSquare);
            EXPECT_EQ (frames[f].peak, reference[f].peak);
            EXPECT_EQ (frames[f].aboveGate, reference[f].aboveGate);
        }
    }
}

TEST (SpectralAnalyzer, SilenceAndQuietBreathsDoNotVote)
{
    constexpr double rate = 44100.0;
    std::mt19937 random (3);
    // Loud 300 Hz, then silence, then hiss 40 dB down, then the tone again.
    auto signal = sine (300.0, 0.5, rate, 44100);
    signal.resize (44100 * 2, 0.0f);
    // The tone's RMS is 0.5/√2 ≈ 0.354, about 101 times 0.0035, which puts the hiss about 40 dB
    // down.
    std::normal_distribution<float> hiss (0.0f, 0.0035f);
    for (int i = 0; i < 44100; ++i)
        signal.push_back (hiss (random));
    const auto tone = sine (300.0, 0.5, rate, 44100);
    signal.insert (signal.end(), tone.begin(), tone.end());

    SpectralAnalyzer analyzer;
    FrameRecorder recorder;
    recorder.frames.reserve (200);
    analyzer.prepare (rate, 1);
    analyzer.setRoleEvidence (&recorder);
    processMono (analyzer, signal, 256);

    const double hopSeconds = analyzer.hopSize() / rate;
    for (std::size_t f = 0; f < recorder.frames.size(); ++f)
    {
        // Frames that overlap only the tone vote; frames wholly in silence or hiss do not.
        const double end = (f + 2) * hopSeconds;
        const double start = end - 2 * hopSeconds;
        const bool onlyTone = (start >= 0.0 && end <= 1.0) || (start >= 3.0 && end <= 4.0);
        const bool noTone = start >= 1.0 && end <= 3.0;
        if (onlyTone)
            EXPECT_TRUE (recorder.frames[f].aboveGate) << f;
        if (noTone)
            EXPECT_FALSE (recorder.frames[f].aboveGate) << f;
    }
    // Counted, the hiss would put about 3e-7 into the 12 kHz band's long-term power; the tone's abrupt
    // ends leave a twentieth of that.
    const auto& stats = analyzer.longTerm().statistics();
    // The limit of 3e-8 is a tenth of the 3e-7 the hiss would add to this band if its frames were
    // counted.
    EXPECT_LT (stats.meanPower (SpectralBands::nearestBand (12000.0)), 3e-8);

    // reset must clear the long-term statistics.
    analyzer.reset();
    EXPECT_EQ (analyzer.longTerm().statistics().frames, 0u);
}

TEST (SpectralAnalyzer, ProcessMakesNoHeapCallAfterPrepare)
{
    if (! testing::HeapCallCounter::available())
        GTEST_SKIP() << "the sanitizer's allocator cannot be counted";

    constexpr double rate = 48000.0;
    // 192000 samples divide into exactly 375 blocks of 512, so every process call below gets a
    // full block.
    std::vector<float> left = sine (220.0, 0.4, rate, 48000 * 4);
    std::vector<float> right = sine (3300.0, 0.2, rate, 48000 * 4);
    SpectralAnalyzer analyzer;
    analyzer.prepare (rate, 2);
    // The snapshot is allocated before the counter exists, so its allocation is not counted.
    auto snapshot = std::make_unique<SpectralSnapshot>();

    testing::HeapCallCounter counter;
    for (std::size_t start = 0; start < left.size(); start += 512)
    {
        const float* channels[] = { left.data() + start, right.data() + start };
        analyzer.process (channels, 2, 512);
    }
    // What the audio thread does with the results every few frames: copy them, judge them, name the key.
    analyzer.copySnapshotTo (*snapshot);
    const auto found = detectSpectralProblems (snapshot->longTerm, spectralNorm (TrackRole::Vocal), true);
    const auto key = estimateKey (snapshot->chroma);
    EXPECT_EQ (counter.calls(), 0);
    // More than 50 frames must reach the long-term statistics, so the check above ran over real
    // work.
    EXPECT_GT (snapshot->longTerm.frames, 50u);
    EXPECT_LE (found.size(), found.capacity());
    EXPECT_TRUE (key.valid);
}

} // namespace
} // namespace tessivo
