#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessivo::cli
{

struct LoudnessFigures
{
    std::optional<double> integratedLufs;
    std::optional<double> loudnessRangeLu;
    std::optional<double> truePeakDbtp;
};

/** One file's line of the batch summary. */
struct SummaryRow
{
    std::string path;   // relative, as the outputs mirror it
    std::string status; // processed, skipped (done by an earlier run), failed or interrupted
    std::string reason; // why it failed
    std::string output; // the cleaned WAV, relative to the output folder
    std::optional<double> durationSeconds;
    std::optional<int> sampleRate;
    std::optional<int> channels;
    std::string role;
    std::optional<std::string> suggestedRole;
    std::vector<std::string> issues;
    /** The faults the repair ear heard, each with its figure ("Mains hum 50.02 Hz -47.2 dBFS"); empty when
        Hear Defects was off or nothing was wrong. */
    std::vector<std::string> defects;
    LoudnessFigures inputLoudness;
    LoudnessFigures outputLoudness;
    std::vector<std::string> planMoves;
    double seconds = 0.0; // wall time of this run's work on the file
};

inline constexpr const char* kProcessed = "processed";
inline constexpr const char* kSkipped = "skipped";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kInterrupted = "interrupted";

nlohmann::ordered_json rowToJson (const SummaryRow& row);

/** A row whose figures are out of range: a sample rate or channel count the batch cannot have written,
 * a negative or non-numeric time, an unknown status. */
class BadSummaryRow : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** Throws nlohmann::json::exception when the document is not a row, BadSummaryRow when a figure in it is
 * out of range. */
SummaryRow rowFromJson (const nlohmann::ordered_json& json);

/** Copies the issues' titles, the faults heard, the loudness and the plan's moves out of a process --json
 * document. */
void fillFromAnalysis (SummaryRow& row, const nlohmann::ordered_json& analysis);

/** {"files": [rows], "totals": {...}}, indented, ending in a newline. */
std::string summaryJsonText (const std::vector<SummaryRow>& rows);

/** A header line and one line per row (RFC 4180 quoting, lists joined by "; "). */
std::string summaryCsvText (const std::vector<SummaryRow>& rows);

/** Reads the rows of a summary.json; false and a message when it cannot. */
bool readSummaryJson (const std::string& path, std::vector<SummaryRow>& rows, std::string& error);

/** "N files: P processed, S skipped, F failed" (and interrupted, when any). */
std::string totalsText (const std::vector<SummaryRow>& rows);

} // namespace tessivo::cli
