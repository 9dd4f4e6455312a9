#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/engine/TrackProcessor.h"
#include "core/loudness/LoudnessMeter.h"
#include "core/plan/PlanModel.h"

#include <optional>
#include <string>
#include <vector>

namespace tessivo::cli
{

/** What the processor knows after a run, copied out through its getters. */
struct AnalysisSnapshot
{
    AudioFeatures trackMax;
    int analyzedBlocks = 0;
    double analyzedSeconds = 0.0;
    AudioFeatures lastFeatures;
    std::vector<MixIssue> issues;
    MixPlan plan;
    std::string report;
    LoudnessReading inputLoudness;  // the file as read, whole
    LoudnessReading outputLoudness; // the audio as processed, whole
    /** What Spectral Listening measured and heard; absent when the switch was off. */
    struct Spectral
    {
        SpectrumView view;
        SpectralHearing hearing;
    };
    std::optional<Spectral> spectral;
    /** What the repair ear heard and the latency the repairs ran with; absent when Hear Defects was off. */
    struct Repair
    {
        RepairHearing hearing;
        int latencySamples = 0;
    };
    std::optional<Repair> repair;
    /** What Tone Match did; absent when it was off. */
    std::optional<ToneMatchView> toneMatch;
};

/** The --json document, indented by two spaces and ending in a newline. Floats are widened to double, so
 * each reads back as the same float. */
std::string analysisToJsonString (const AnalysisSnapshot& snapshot);

/** One line for people: integrated loudness, range and true peak of input and output, one decimal each,
 * a dash where a value does not exist. */
std::string loudnessSummaryLine (const LoudnessReading& input, const LoudnessReading& output);

} // namespace tessivo::cli
