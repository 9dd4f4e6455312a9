#include "GoldenRender.h"

#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackProcessor.h"
#include "core/params/ParameterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <vector>

namespace tessivo
{
namespace
{

using testing::GoldenCase;

ProcessorSettings settingsFor (const GoldenCase& golden)
{
    auto values = defaultParameterValues();
    for (const auto& [id, value] : golden.parameters)
        values[static_cast<std::size_t> (findParameter (id) - kParameters.data())] = value;
    return settingsFromValues (values);
}

class CoreGoldenRender : public ::testing::TestWithParam<GoldenCase>
{
};

// The same digest the plug-in renders: the pipeline left the framework without changing a bit.
TEST_P (CoreGoldenRender, MatchesTheGoldenDigest)
{
    TrackProcessor track;
    track.prepare (testing::kGoldenRate, testing::kGoldenMaxBlock, testing::kGoldenChannels);
    const auto settings = settingsFor (GetParam());
    const auto digest =
        testing::renderGolden ([&] (float* const* channels, int numChannels, int numSamples)
                               { track.process (channels, numChannels, numSamples, settings); });
    EXPECT_EQ (digest, GetParam().digest) << std::hex << "0x" << digest;
}

INSTANTIATE_TEST_SUITE_P (Cases, CoreGoldenRender, ::testing::ValuesIn (testing::goldenCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

class SpectralMode : public ::testing::TestWithParam<bool>
{
};

// Listening, issues and plan come from what the spectrum shows, never from the classic rules that fire on
// every vocal at fixed frequencies; off, the classic rules stand as they were.
TEST_P (SpectralMode, ReplacesTheClassicRulesAndReportsWhatItHeard)
{
    const bool listening = GetParam();
    auto values = defaultParameterValues();
    values[static_cast<std::size_t> (Param::TrackRole)] = 1.0f;
    values[static_cast<std::size_t> (Param::SpectralListening)] = listening ? 1.0f : 0.0f;
    const auto settings = settingsFromValues (values);

    TrackProcessor track;
    track.prepare (testing::kGoldenRate, testing::kGoldenMaxBlock, testing::kGoldenChannels);
    testing::renderGolden ([&] (float* const* channels, int numChannels, int numSamples)
                           { track.process (channels, numChannels, numSamples, settings); });

    const auto issues = track.getLastIssues();
    const bool classicMud =
        std::any_of (issues.begin(), issues.end(),
                     [] (const MixIssue& issue)
                     { return issue.type == IssueType::LowMidBuildup && issue.frequencyHz == 230.0f; });
    EXPECT_EQ (classicMud, ! listening);

    const auto view = track.getSpectrumView();
    EXPECT_EQ (view.listening, listening);
    const auto hearing = track.getSpectralHearing();
    EXPECT_EQ (hearing.listening, listening);
    const auto report = track.getSuggestionText();
    EXPECT_EQ (report.find ("\nSpectral listening (against the Vocal norm, ") != std::string::npos,
               listening);
    EXPECT_EQ (report.find ("- Key: ") != std::string::npos, listening);
    EXPECT_EQ (report.find ("Pitch/key hint: ") != std::string::npos, ! listening);
    if (listening)
    {
        EXPECT_GT (hearing.frames, 0u);
        for (std::size_t b = 0; b < view.outputLongTermDb.size(); ++b)
            EXPECT_TRUE (std::isfinite (view.outputLongTermDb[b])) << b;
        // The programme's strongest bands lie low: its long-term spectrum says so.
        EXPECT_GT (view.inputLongTermDb[static_cast<std::size_t> (SpectralBands::nearestBand (200.0))],
                   view.inputLongTermDb[static_cast<std::size_t> (SpectralBands::nearestBand (15000.0))]);
    }

    // Analyze Track freezes what was heard; Reset Analysis forgets it.
    track.analyzeTrack (settings);
    EXPECT_EQ (track.getSpectralHearing(), hearing);
    track.resetAnalysis();
    EXPECT_EQ (track.getSpectralHearing(), SpectralHearing {});
}

INSTANTIATE_TEST_SUITE_P (Switch, SpectralMode, ::testing::Values (false, true),
                          [] (const auto& info)
                          { return info.param ? std::string ("On") : std::string ("Off"); });

// The output spectrum is only shown: a host without a window is spared its FFTs, and what is heard of the
// input does not depend on whether anyone looks.
TEST (OutputSpectrum, IsMeasuredOnlyWhileShown)
{
    auto values = defaultParameterValues();
    values[static_cast<std::size_t> (Param::SpectralListening)] = 1.0f;
    const auto settings = settingsFromValues (values);
    const auto render = [&] (TrackProcessor& track)
    {
        testing::renderGolden ([&] (float* const* channels, int numChannels, int numSamples)
                               { track.process (channels, numChannels, numSamples, settings); });
    };
    const auto band = static_cast<std::size_t> (SpectralBands::nearestBand (200.0));

    TrackProcessor always;
    TrackProcessor whenShown;
    whenShown.measureOutputSpectrumOnlyWhenShown();
    for (auto* track : { &always, &whenShown })
        track->prepare (testing::kGoldenRate, testing::kGoldenMaxBlock, testing::kGoldenChannels);
    render (always);
    render (whenShown);

    const auto unseen = whenShown.getSpectrumView();
    // Nothing measured: every band at the same floor.
    EXPECT_EQ (*std::min_element (unseen.outputLongTermDb.begin(), unseen.outputLongTermDb.end()),
               *std::max_element (unseen.outputLongTermDb.begin(), unseen.outputLongTermDb.end()));
    EXPECT_LT (unseen.outputDb[band], always.getSpectrumView().outputDb[band] - 40.0f);
    EXPECT_EQ (unseen.inputLongTermDb, always.getSpectrumView().inputLongTermDb);
    EXPECT_EQ (whenShown.getSpectralHearing(), always.getSpectralHearing());

    whenShown.showOutputSpectrum (true);
    render (whenShown);
    EXPECT_GT (whenShown.getSpectrumView().outputDb[band], unseen.outputDb[band] + 40.0f);
    whenShown.showOutputSpectrum (false);
}

class NoVoiceListening : public ::testing::TestWithParam<float>
{
};

// A bright hiss above 5 kHz on an instrument's track is its colour (strings, cymbals, a synth's air), and on
// a mix it is the cymbals' or the vocal track's: only a voice's own track is judged for sibilance.
TEST_P (NoVoiceListening, RaisesNoSibilance)
{
    auto values = defaultParameterValues();
    values[static_cast<std::size_t> (Param::TrackRole)] = GetParam();
    values[static_cast<std::size_t> (Param::SpectralListening)] = 1.0f;
    const auto settings = settingsFromValues (values);
    TrackProcessor track;
    track.prepare (testing::kGoldenRate, testing::kGoldenMaxBlock, testing::kGoldenChannels);
    std::uint32_t noise = 99u;
    float previous = 0.0f;
    for (int pass = 0; pass < 3; ++pass)
        testing::renderGolden (
            [&] (float* const* channels, int numChannels, int numSamples)
            {
                // Differenced white noise: a hiss rising 6 dB an octave, loudest at the top.
                for (int i = 0; i < numSamples; ++i)
                {
                    noise = noise * 1664525u + 1013904223u;
                    const float white = static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
                    const float hiss = 0.4f * (white - previous);
                    previous = white;
                    for (int c = 0; c < numChannels; ++c)
                        channels[c][i] += hiss;
                }
                track.process (channels, numChannels, numSamples, settings);
            });
    const auto hearing = track.getSpectralHearing();
    ASSERT_GT (hearing.frames, kMinimumSpectralFrames);
    for (const auto& detection : hearing.detections)
        EXPECT_NE (detection.kind, SpectralKind::Sibilance) << trackRoleText (settings.role);
}

// Role menu indices of Drums, Bass, Guitar, Keys, Synth and Master.
INSTANTIATE_TEST_SUITE_P (Roles, NoVoiceListening, ::testing::Values (2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f));

struct HostileInput
{
    const char* name;
    float sample;
    float inputGainDb;
    bool applyPlan;
};

class NonFiniteOutput : public ::testing::TestWithParam<HostileInput>
{
};

// Whatever is switched on, nothing non-finite leaves the pipeline.
TEST_P (NonFiniteOutput, NeverLeavesThePipeline)
{
    auto values = defaultParameterValues();
    values[static_cast<std::size_t> (Param::ApplyPlan)] = GetParam().applyPlan ? 1.0f : 0.0f;
    values[static_cast<std::size_t> (Param::InputGainDb)] = GetParam().inputGainDb;
    const auto settings = settingsFromValues (values);

    TrackProcessor track;
    track.prepare (48000.0, 256, 2);
    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 256; ++i)
        {
            left[static_cast<std::size_t> (i)] = i % 3 == 0 ? GetParam().sample : -GetParam().sample;
            right[static_cast<std::size_t> (i)] = 0.25f;
        }
        track.process (channels, 2, 256, settings);
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_TRUE (std::isfinite (left[static_cast<std::size_t> (i)]))
                << "block " << block << " sample " << i;
            ASSERT_TRUE (std::isfinite (right[static_cast<std::size_t> (i)]))
                << "block " << block << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Inputs, NonFiniteOutput,
    ::testing::Values (HostileInput { "HugeTimesGainPlanOff", 3e38f, 24.0f, false },
                       HostileInput { "HugeTimesGainPlanOn", 3e38f, 24.0f, true },
                       HostileInput { "NanPlanOff", std::numeric_limits<float>::quiet_NaN(), 0.0f, false },
                       HostileInput { "InfinityPlanOff", std::numeric_limits<float>::infinity(), 0.0f,
                                      false }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace tessivo
