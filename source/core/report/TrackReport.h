#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/plan/PlanModel.h"
#include "core/analysis/TrackMemory.h"
#include "core/spectral/SpectralHearing.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessivo
{

/** Who wrote the plan of a frozen analysis. */
enum class PlannerSource
{
    BuiltIn,
    Companion
};

/** The raw vocal analyzer section of the live report: eight assessments of the memory, the suggested chain
    and the verdict, starting with "\nRaw vocal analyzer:\n". */
std::string buildVocalAnalyzerText (const AudioFeatures& memory);

/** The live report: current block, track maxima, issues, the vocal analyzer for vocal-like roles and the
    plan (its actions, or its rejection). */
std::string buildLiveReport (const AudioFeatures& block, const TrackSnapshot& memory, TrackRole role,
                             const IssueList& issues, const MixPlan& plan,
                             const ValidationResult& validation, const std::string& keyHint);

/** The live report appended to the text, so a caller can reuse one buffer from block to block. */
void appendLiveReport (std::string& text, const AudioFeatures& block, const TrackSnapshot& memory,
                       TrackRole role, const IssueList& issues, const MixPlan& plan,
                       const ValidationResult& validation, const std::string& keyHint);

/** Room for the longest live report: reserving it makes building one a single allocation at most. */
constexpr std::size_t kLiveReportCapacity = 4096;

/** The "Analyze Track" report: track profile, planner, issues and the plan (its actions, or its rejection).
 */
std::string buildFrozenReport (const TrackSnapshot& memory, PlannerSource planner,
                               const IssueList& issues, const MixPlan& plan,
                               const ValidationResult& validation, const std::string& keyHint);

/** The key hint line of Spectral Listening: the likely key with its confidence and the three strongest pitch
    classes, or that it is still listening. */
std::string spectralKeyHintText (const KeyEstimate& key);

/** The "Spectral listening" section: each detection with its frequency, excess and width, in the report's
    plain style, starting with a blank line. */
void appendSpectralListening (std::string& text, const SpectralHearing& hearing);

} // namespace tessivo
