/*
 * Drives a TrackProcessor with synthetic noise and checks its tone-match stage. material and boost
 * build a clean take and a take with a peaking bump. run feeds a copy of the audio through process
 * in 256-sample blocks, in place. bandLevelDb measures one band's mean power over the last four
 * seconds with a separate SpectralAnalyzer. Each test sets a target (a measured reference, learned
 * takes, another instance through TonePeers, or a frozen analysis), processes, and compares band
 * levels or getToneMatchView against a run without matching.
 */
#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackProcessor.h"
#include "core/spectral/SpectralAnalyzer.h"
#include "core/tone/ToneSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
// Length of every process call; run shortens only the last block of a buffer.
constexpr int kBlock = 256;

/** Noise falling about 3 dB an octave, with a slowly wandering colour, as played material has. */
std::vector<float> material (double seconds, unsigned seed)
{
    // A fixed seed gives the same samples on every run, so thresholds hold from run to run;
    // different seeds give unrelated takes.
    std::mt19937 random (seed);
    std::normal_distribution<double> white (0.0, 0.1);
    // Truncates toward zero: 12 s at 48 kHz is 576000 samples.
    std::vector<float> out (static_cast<std::size_t> (seconds * kRate));
    double low = 0.0;
    for (auto& s : out)
    {
        // One-pole low-pass of white noise, pole 0.97, corner near 48000 × 0.03 / 2π ≈ 230 Hz.
        low = 0.97 * low + 0.03 * white (random);
        // A second, independent white draw adds the broadband part on top of the low-passed part.
        s = static_cast<float> (4.0 * low + 0.5 * white (random));
    }
    return out;
}

/** The cookbook peaking boost a broad problem is made with. */
void boost (std::vector<float>& samples, double hz, double q, double gainDb)
{
    // A is the square root of the linear peak gain: 8 dB gives A ≈ 1.585 and a centre gain of A² ≈
    // 2.51.
    const double A = std::pow (10.0, gainDb / 40.0);
    // Normalised centre frequency in radians per sample: 320 Hz gives about 0.0419.
    const double w = 2.0 * kPi * hz / kRate;
    const double alpha = std::sin (w) / (2.0 * q);
    // Every coefficient is divided by a0, so the recursion below runs with a leading coefficient
    // of 1.
    const double a0 = 1.0 + alpha / A;
    const double b0 = (1.0 + alpha * A) / a0, b1 = -2.0 * std::cos (w) / a0, b2 = (1.0 - alpha * A) / a0;
    const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha / A) / a0;
    // Past inputs and outputs start at zero, so the first samples carry the filter's start-up
    // transient.
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (auto& s : samples)
    {
        const double y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        s = static_cast<float> (y);
    }
}

ProcessorSettings toneSettings (bool toneMatch)
{
    auto values = defaultParameterValues();
    // Nothing but the EQ stage may change the audio.
    values[static_cast<std::size_t> (Param::DeEsserEnabled)] = 0.0f;
    values[static_cast<std::size_t> (Param::CompressorEnabled)] = 0.0f;
    values[static_cast<std::size_t> (Param::ToneMatch)] = toneMatch ? 1.0f : 0.0f;
    return settingsFromValues (values);
}

// Takes the audio by value, so the caller's buffer stays as it was and each call starts from the
// same input.
std::vector<float> run (TrackProcessor& track, std::vector<float> audio, const ProcessorSettings& settings)
{
    for (std::size_t start = 0; start < audio.size(); start += kBlock)
    {
        float* channel = audio.data() + start;
        // One channel: a single pointer is passed. For one second of audio, 48000 samples make 187
        // full blocks and a last one of 128.
        track.process (&channel, 1, static_cast<int> (std::min<std::size_t> (kBlock, audio.size() - start)), settings);
    }
    return audio;
}

/** A band's power in dB over the last four seconds, once the match has settled. */
double bandLevelDb (const std::vector<float>& audio, double hz)
{
    // Needs at least four seconds (192000 samples) of audio; the tail starts that far before the
    // end.
    const float* tail = audio.data() + audio.size() - static_cast<std::size_t> (4 * kRate);
    SpectralAnalyzer analyzer;
    analyzer.prepare (kRate, 1);
    analyzer.process (&tail, 1, static_cast<int> (4 * kRate));
    // The band's mean power is a power, hence 10·log10.
    return 10.0 * std::log10 (analyzer.longTerm().statistics().meanPower (SpectralBands::nearestBand (hz)));
}

ToneSpectrum referenceOf (const std::vector<float>& audio)
{
    const float* channel = audio.data();
    // Measures the whole buffer in one call.
    return measureToneSpectrum (&channel, 1, static_cast<int> (audio.size()), kRate);
}

TEST (ToneMatchProcessor, ABroadBumpIsTakenOutAgainstTheCleanReference)
{
    const auto clean = material (12.0, 1);
    auto take = material (12.0, 2);
    // Only the take carries the bump: +8 dB at 320 Hz, Q 1.
    boost (take, 320.0, 1.0, 8.0);

    TrackProcessor track;
    track.prepare (kRate, kBlock, 1);
    track.setToneReference (referenceOf (clean));
    const auto out = run (track, take, toneSettings (true));
    // Same take, same chain, no match: the baseline that separates what the match removed from
    // what the other stages do.
    TrackProcessor plain;
    plain.prepare (kRate, kBlock, 1);
    const auto withoutMatch = run (plain, take, toneSettings (false));

    // The bump stood 8 dB over the clean take; most of it is gone, and 3 kHz is left where the rest of the
    // chain put it.
    const double excessBefore = bandLevelDb (withoutMatch, 320.0) - bandLevelDb (clean, 320.0);
    const double excessAfter = bandLevelDb (out, 320.0) - bandLevelDb (clean, 320.0);
    EXPECT_GT (excessBefore, 6.0);
    // With an 8 dB excess before, under 3.2 dB may remain.
    EXPECT_LT (excessAfter, 0.4 * excessBefore);
    // 3 kHz lies far from the bump, so the match must leave it within 1 dB.
    EXPECT_NEAR (bandLevelDb (out, 3000.0) - bandLevelDb (withoutMatch, 3000.0), 0.0, 1.0);

    const auto view = track.getToneMatchView();
    EXPECT_EQ (view.kind, ToneTargetKind::Reference);
    EXPECT_FALSE (view.filters.empty());
    EXPECT_LE (view.filters.size(), kMaxToneFilters);
    EXPECT_FLOAT_EQ (view.scale, 1.0f);
}

TEST (ToneMatchProcessor, OffOrWithTheEqOffAReferenceChangesNothing)
{
    const auto take = material (6.0, 3);
    auto bumped = take;
    boost (bumped, 2500.0, 1.0, 8.0);

    // A fresh processor for each call, so no state from an earlier run reaches the comparison.
    const auto plainRun = [&bumped] (const ProcessorSettings& settings)
    {
        TrackProcessor plain;
        plain.prepare (kRate, kBlock, 1);
        return run (plain, bumped, settings);
    };
    const auto expected = plainRun (toneSettings (false));

    TrackProcessor off;
    off.prepare (kRate, kBlock, 1);
    off.setToneReference (referenceOf (take));
    // Exact comparison: with the match off, a set reference must not alter one bit of the output.
    EXPECT_EQ (run (off, bumped, toneSettings (false)), expected);

    auto eqOff = toneSettings (true);
    // Tone match stays on while the EQ stage is off.
    eqOff.modules.eqEnabled = false;
    TrackProcessor withoutEq;
    withoutEq.prepare (kRate, kBlock, 1);
    withoutEq.setToneReference (referenceOf (take));
    // Compared with a processor that has no reference under the same settings.
    EXPECT_EQ (run (withoutEq, bumped, eqOff), plainRun (eqOff));
}

TEST (ToneMatchProcessor, LearnAveragesWhatPlayedAndHearsTheNextTakeAfresh)
{
    TrackProcessor track;
    track.prepare (kRate, kBlock, 1);
    const auto settings = toneSettings (true);
    auto first = material (4.0, 4);
    run (track, first, settings);
    // Learning after each take; the test expects the two takes to be pooled by frame count.
    track.learnToneReference();
    auto second = material (4.0, 5);
    boost (second, 5000.0, 0.8, 6.0);
    run (track, second, settings);
    track.learnToneReference();
    // The reference is read only after one further silent block has gone through process.
    run (track, std::vector<float> (kBlock, 0.0f), settings);

    const auto reference = track.getToneReference();
    ASSERT_FALSE (reference.empty());
    // Both takes count, the second's treble half as much as it stood out.
    const auto firstAlone = referenceOf (first);
    const auto secondAlone = referenceOf (second);
    const auto band = static_cast<std::size_t> (SpectralBands::nearestBand (5000.0));
    // Both takes last 4 s, so their weights are equal and the expectation is the plain mean: the 6
    // dB treble lift counts half.
    EXPECT_NEAR (reference.levelDb[band], 0.5 * (firstAlone.levelDb[band] + secondAlone.levelDb[band]), 0.6);
    EXPECT_NEAR (static_cast<double> (reference.frames), static_cast<double> (firstAlone.frames + secondAlone.frames),
                 4.0);

    // An empty spectrum clears the reference.
    track.setToneReference ({});
    EXPECT_TRUE (track.getToneReference().empty());
}

TEST (ToneMatchProcessor, AnotherInstancesTrackIsTheTargetWhenNoReferenceIsSet)
{
    TonePeers peers;
    TrackProcessor clean;
    // This test joins the peers before prepare.
    clean.joinTonePeers (peers, "Clean take");
    clean.prepare (kRate, kBlock, 1);
    TrackProcessor bumped;
    bumped.joinTonePeers (peers, "New take");
    bumped.prepare (kRate, kBlock, 1);
    // others excludes the caller's own entry, so only the clean take is listed.
    const auto list = peers.others (bumped.tonePeerId());
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].name, "Clean take");
    bumped.followTonePeer (list[0].id);

    const auto settings = toneSettings (true);
    auto a = material (10.0, 9);
    auto b = material (10.0, 10);
    boost (b, 320.0, 1.0, 8.0);
    // Both play side by side, as a host runs its tracks.
    for (std::size_t start = 0; start < a.size(); start += kBlock)
    {
        // 10 s is 480000 samples, 1875 full blocks.
        const int n = static_cast<int> (std::min<std::size_t> (kBlock, a.size() - start));
        float* ca = a.data() + start;
        float* cb = b.data() + start;
        // Block by block, the clean instance is processed just before the bumped one.
        clean.process (&ca, 1, n, settings);
        bumped.process (&cb, 1, n, settings);
    }
    const auto view = bumped.getToneMatchView();
    EXPECT_EQ (view.kind, ToneTargetKind::Peer);
    // A cut deeper than 4 dB, over half of the 8 dB bump.
    EXPECT_LT (view.curve.db[static_cast<std::size_t> (SpectralBands::nearestBand (320.0))], -4.0f);

    // The other instance gone, the role's norm takes over.
    clean.leaveTonePeers();
    // One more second processed after the followed peer has left.
    run (bumped, material (1.0, 11), settings);
    EXPECT_EQ (bumped.getToneMatchView().kind, ToneTargetKind::Role);
}

TEST (ToneMatchProcessor, AnalyzeTrackFreezesTheCurve)
{
    TrackProcessor track;
    track.prepare (kRate, kBlock, 1);
    auto settings = toneSettings (true);
    settings.spectralListening = true;
    auto take = material (6.0, 6);
    boost (take, 300.0, 1.0, 6.0);
    track.setToneReference (referenceOf (material (6.0, 7)));
    run (track, take, settings);
    // Called after the take has been processed with spectral listening on.
    track.analyzeTrack (settings);
    run (track, std::vector<float> (kBlock, 0.0f), settings);
    const auto frozen = track.getToneMatchView();
    ASSERT_FALSE (frozen.filters.empty());

    // A very different take afterwards moves nothing.
    auto other = material (6.0, 8);
    // A bump at another frequency; if the curve still followed the input, it would move.
    boost (other, 4000.0, 1.0, 8.0);
    run (track, other, settings);
    const auto after = track.getToneMatchView();
    // Exact equality: the frozen curve and filters do not change at all.
    EXPECT_EQ (after.curve.db, frozen.curve.db);
    EXPECT_EQ (after.filters, frozen.filters);
}

} // namespace
} // namespace tessivo
