/*
 * Runs TrackProcessor on synthetic takes with the repair parameters set in different ways. It
 * checks the latency the processor reports, that clean audio passes through bit for bit, and the
 * issues, plan actions and report text that the repair hearing produces. settingsFor turns a small
 * Settings into ProcessorSettings built on the default parameter table. run pushes a copy of the
 * audio through process in 512-sample blocks at 48 kHz, and the tests then read the processor's
 * results.
 */
#include "RepairSignals.h"

#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackProcessor.h"
#include "core/params/ParameterTable.h"
#include "core/repair/RepairStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessivo
{
namespace
{

using namespace tessivo::testing;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// hear maps to RepairListening, repair to RepairEnabled, apply to ApplyPlan and cleanup to
// CleanupAmount in percent. By member order, { true, false } means hearing only and { false, true
// } means repair only.
struct Settings
{
    bool hear = false;
    bool repair = false;
    bool apply = true;
    float cleanup = 100.0f;
    /** The five modules off: only the repairs may change the audio. */
    bool modulesOff = true;
};

ProcessorSettings settingsFor (const Settings& s)
{
    auto values = defaultParameterValues();
    const auto set = [&values] (Param p, float v) { values[static_cast<std::size_t> (p)] = v; };
    // Every run sets TrackRole to 1, and parameters not set here keep their defaults.
    set (Param::TrackRole, 1.0f);
    set (Param::RepairListening, s.hear ? 1.0f : 0.0f);
    set (Param::RepairEnabled, s.repair ? 1.0f : 0.0f);
    set (Param::ApplyPlan, s.apply ? 1.0f : 0.0f);
    set (Param::CleanupAmount, s.cleanup);
    if (s.modulesOff)
        for (const auto p : { Param::EqEnabled, Param::GateEnabled, Param::DeEsserEnabled, Param::CompressorEnabled,
                              Param::SaturationEnabled })
            set (p, 0.0f);
    return settingsFromValues (values);
}

// audio is taken by value and processed in place, which leaves the caller's take unchanged for
// comparison. The last block is shorter when the length is not a multiple of 512, and every block
// gets the same settings.
Channels run (TrackProcessor& track, Channels audio, const ProcessorSettings& settings)
{
    for (std::size_t start = 0; start < audio.front().size(); start += kBlock)
    {
        std::vector<float*> at;
        for (auto& channel : audio)
            at.push_back (channel.data() + start);
        track.process (at.data(), static_cast<int> (at.size()),
                       static_cast<int> (std::min<std::size_t> (kBlock, audio.front().size() - start)), settings);
    }
    return audio;
}

/** The output sample for sample equals the input delayed by the latency. */
void expectDelayedCopy (const Channels& in, const Channels& out, int latency)
{
    // The first latency output samples have no input to match, so they are skipped. ASSERT_EQ
    // demands bit-exact samples and stops at the first mismatch, printing the difference.
    for (std::size_t c = 0; c < in.size(); ++c)
        for (std::size_t i = static_cast<std::size_t> (latency); i < in[c].size(); ++i)
            ASSERT_EQ (out[c][i], in[c][i - static_cast<std::size_t> (latency)])
                << "channel " << c << " sample " << i << " differs by " << (out[c][i] - in[c][i - static_cast<std::size_t> (latency)]);
}

// Neither the defaults nor hearing alone add any delay. With repair on, the processor must report
// RepairStage::latencyFor the rate, which must be positive and at most 25 ms (1200 samples at 48
// kHz).
TEST (RepairPath, ReportsItsLatencyOnlyWhileRepairIsOn)
{
    TrackProcessor track;
    track.prepare (kRate, kBlock, 2);
    EXPECT_EQ (track.latencySamples (settingsFor ({})), 0);
    EXPECT_EQ (track.latencySamples (settingsFor ({ true, false })), 0);
    const int latency = track.latencySamples (settingsFor ({ false, true }));
    EXPECT_EQ (latency, RepairStage::latencyFor (kRate));
    EXPECT_GT (latency, 0);
    EXPECT_LE (latency, static_cast<int> (0.025 * kRate));
}

class CleanTakeThroughRepair : public ::testing::TestWithParam<Settings>
{
};

// A clean take comes out as it went in, only late by the latency; with Cleanup Amount below 100 % the dry
// path is late by the same amount, so the blend cannot comb; Apply Tessivo off bypasses the repairs but keeps
// the latency, so the host's compensation holds.
TEST_P (CleanTakeThroughRepair, ComesOutUnchangedAndAligned)
{
    TrackProcessor track;
    track.prepare (kRate, kBlock, 2);
    const auto settings = settingsFor (GetParam());
    const auto take = makeTake (8.0, kRate, 2, 31);
    const auto out = run (track, take, settings);
    // The latency is read with the case's own settings, so each case is checked against the delay
    // it reports itself.
    expectDelayedCopy (take, out, track.latencySamples (settings));
    const auto heard = track.getRepairHearing();
    // listening must be on whenever either hear or repair is on, and a clean take must give no
    // findings.
    EXPECT_EQ (heard.listening, GetParam().hear || GetParam().repair);
    EXPECT_TRUE (repairFindings (heard).empty());
}

// The lambda builds the case names, so the four cases read Applied, AppliedHalfCleanup, Bypassed
// and RepairOffApplied.
INSTANTIATE_TEST_SUITE_P (Settings, CleanTakeThroughRepair,
                          ::testing::Values (Settings { false, true }, Settings { true, true, true, 50.0f },
                                             Settings { false, true, false }, Settings { false, false }),
                          [] (const auto& info)
                          { return std::string (info.param.repair ? "" : "RepairOff") +
                                   (info.param.apply ? "Applied" : "Bypassed") +
                                   (info.param.cleanup < 100.0f ? "HalfCleanup" : ""); });

// Hearing only, with a 50.1 Hz hum 25 dB under the take and +0.015 added to channel 0. The audio
// must pass through with no delay, the issues must list hum before DC offset, and no plan action
// may target the repair stage.
TEST (RepairPath, HearDefectsReportsFaultsFirstAndChangesNothing)
{
    TrackProcessor track;
    track.prepare (kRate, kBlock, 2);
    auto take = makeTake (8.0, kRate, 2, 41);
    auto faulty = added (take, makeHum (take, kRate, 50.1, 5, 25.0, 2));
    for (auto& x : faulty[0])
        x += 0.015f;
    const auto settings = settingsFor ({ true, false });
    const auto out = run (track, faulty, settings);
    expectDelayedCopy (faulty, out, 0);

    const auto issues = track.getLastIssues();
    ASSERT_GE (issues.size(), 2u);
    EXPECT_EQ (std::string (issues[0].title) + "|" + std::string (issues[1].title), "Mains hum|DC offset");
    EXPECT_NEAR (issues[0].frequencyHz, 50.1f, 0.1f);
    for (const auto& action : track.getLastPlan().actions)
        EXPECT_NE (action.processor, PlanStage::Repair) << "Hear Defects alone repairs nothing";
    EXPECT_NE (track.getSuggestionText().find ("Defects heard:\n- Mains hum: 50.1 Hz"), std::string::npos)
        << track.getSuggestionText();
}

// Repair only, with a 59.8 Hz hum and -0.02 on both channels. The repair actions must be exactly
// hum_removal then dc_removal, and the report must give the offset per channel and the delay
// repair adds.
TEST (RepairPath, RepairPlansAMoveForEachFaultAndTheReportSaysWhatWasDone)
{
    TrackProcessor track;
    track.prepare (kRate, kBlock, 2);
    auto take = makeTake (8.0, kRate, 2, 43);
    auto faulty = added (take, makeHum (take, kRate, 59.8, 4, 25.0, 2));
    for (auto& channel : faulty)
        for (auto& x : channel)
            x -= 0.02f;
    run (track, faulty, settingsFor ({ false, true }));
    std::vector<std::string> moves;
    for (const auto& action : track.getLastPlan().actions)
        if (action.processor == PlanStage::Repair)
            moves.emplace_back (moveName (action.move));
    EXPECT_EQ (moves, (std::vector<std::string> { "hum_removal", "dc_removal" }));
    const auto report = track.getSuggestionText();
    EXPECT_NE (report.find ("DC offset: mean -0.02 / -0.02 of full scale. Repaired:"), std::string::npos) << report;
    EXPECT_NE (report.find ("Repair delays the track by"), std::string::npos) << report;
}

// Mono. One silent block runs after resetAnalysis before the hearing is read again, and the offset
// found in the first run must be gone.
TEST (RepairPath, ResetAnalysisForgetsTheFaults)
{
    TrackProcessor track;
    track.prepare (kRate, kBlock, 1);
    auto take = makeTake (4.0, kRate, 1, 47);
    for (auto& x : take[0])
        x += 0.02f;
    const auto settings = settingsFor ({ true, false });
    run (track, take, settings);
    EXPECT_TRUE (track.getRepairHearing().dc.found);
    track.resetAnalysis();
    run (track, Channels (1, std::vector<float> (kBlock, 0.0f)), settings);
    EXPECT_FALSE (track.getRepairHearing().dc.found);
}

} // namespace
} // namespace tessivo
