/*
 * Converts between SummaryRow, the JSON of a batch summary and its CSV. fillFromAnalysis fills
 * rows from a process --json analysis, summaryJsonText and summaryCsvText write them out, and
 * readSummaryJson reads them back through rowFromJson. rowFromJson checks each figure against a
 * range and throws BadSummaryRow for one outside it. Absent figures are written as JSON null and
 * read back as empty optionals, so a round trip keeps a missing figure apart from a zero. Numbers
 * put into text use the classic locale, so the output does not change with the user's locale.
 */
#include "BatchSummary.h"

#include "AudioFile.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>

namespace tessivo::cli
{
namespace
{

using Json = nlohmann::ordered_json;

// An absent value still writes its key, with null, so every row has the same keys.
template <typename T> Json optionalJson (const std::optional<T>& value)
{
    return value ? Json (*value) : Json (nullptr);
}

// A missing key and an explicit null both give nullopt; a value of the wrong type throws from get.
template <typename T> std::optional<T> optionalFrom (const Json& json, const char* key)
{
    if (! json.contains (key) || json.at (key).is_null())
        return std::nullopt;
    return json.at (key).get<T>();
}

// Far beyond any real figure: a value past them was not measured.
constexpr double kMostSeconds = 1.0e9;
// Loudness is bounded on both sides for integrated and true peak; loudness range is read from 0
// up, see loudnessFrom.
constexpr double kMostLoudness = 1000.0;

// Absent or null gives nullopt; anything else must be an integer in low..high or BadSummaryRow is
// thrown. A float such as 48000.5 is neither integer kind, and so fails.
std::optional<int> wholeFrom (const Json& json, const char* key, int low, int high)
{
    if (! json.contains (key) || json.at (key).is_null())
        return std::nullopt;
    const auto& value = json.at (key);
    // Unsigned values are compared as uint64 so one above INT64_MAX, e.g. 18446744073709551615, is
    // rejected instead of wrapping negative when read as int64.
    const bool belowHigh = value.is_number_unsigned()
                               ? value.get<std::uint64_t>() <= static_cast<std::uint64_t> (high)
                               : value.is_number_integer() && value.get<std::int64_t>() <= high;
    // belowHigh guarantees the value is at most high, an int, so reading it as int64 is exact and
    // the cast to int cannot overflow; a negative value such as -5 passes belowHigh and fails
    // here.
    if (belowHigh && value.get<std::int64_t>() >= low)
        return static_cast<int> (value.get<std::int64_t>());
    throw BadSummaryRow (std::string (key) + " must be a whole number from " + std::to_string (low) + " to " +
                         std::to_string (high) + ", got " + value.dump());
}

double numberIn (const Json& value, const char* key, double low, double high)
{
    // A string, bool or null becomes NaN, and NaN fails every comparison, so the negated test
    // rejects it with the same message as an out-of-range number.
    const double number = value.is_number() ? value.get<double>() : std::nan ("");
    if (! (number >= low && number <= high))
        throw BadSummaryRow (std::string (key) + " must be a number from " + Json (low).dump() + " to " +
                             Json (high).dump() + ", got " + value.dump());
    return number;
}

std::optional<double> numberFrom (const Json& json, const char* key, double low, double high)
{
    if (! json.contains (key) || json.at (key).is_null())
        return std::nullopt;
    return numberIn (json.at (key), key, low, high);
}

Json loudnessJson (const LoudnessFigures& figures)
{
    return Json { { "integratedLufs", optionalJson (figures.integratedLufs) },
                  { "loudnessRangeLu", optionalJson (figures.loudnessRangeLu) },
                  { "truePeakDbtp", optionalJson (figures.truePeakDbtp) } };
}

// Loudness range cannot be negative; integrated loudness and true peak can.
LoudnessFigures loudnessFrom (const Json& json)
{
    return { numberFrom (json, "integratedLufs", -kMostLoudness, kMostLoudness),
             numberFrom (json, "loudnessRangeLu", 0.0, kMostLoudness),
             numberFrom (json, "truePeakDbtp", -kMostLoudness, kMostLoudness) };
}

// Only fields holding a comma, quote, CR or LF are quoted, with each inner quote doubled: a"b,c
// becomes "a""b,c".
std::string csvField (const std::string& text)
{
    if (text.find_first_of (",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return quoted + "\"";
}

// An absent figure gives an empty field; 12.3456 with 3 decimals gives "12.346".
std::string fixed (const std::optional<double>& value, int decimals)
{
    if (! value)
        return {};
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (decimals) << *value;
    return out.str();
}

// {"a", "b"} gives "a; b"; an empty list gives an empty field.
std::string joined (const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : "; ") + item;
    return text;
}

/** A detection of the repair ear as a line of a summary: its title and its figures. */
std::string defectText (const Json& detection)
{
    // Each known kind adds its own figures after the title, and any other kind gives the title
    // alone. A field missing for a known kind throws from at(), which fails the whole analysis
    // copy.
    std::ostringstream text;
    text.imbue (std::locale::classic());
    text << detection.at ("title").get<std::string>();
    const auto kind = detection.at ("kind").get<std::string>();
    text << std::fixed;
    // A hum detection with frequencyHz 50.0234, harmonics 3 and levelDb -47.21 adds " 50.02 Hz, 3
    // harmonics, -47.2 dBFS".
    if (kind == "hum")
        text << ' ' << std::setprecision (2) << detection.at ("frequencyHz").get<double>() << " Hz, "
             << detection.at ("harmonics").get<int>() << " harmonics, " << std::setprecision (1)
             << detection.at ("levelDb").get<double>() << " dBFS";
    else if (kind == "dc")
    {
        text << std::setprecision (4);
        // DC lists one offset per channel: [0.00123, -0.0004] adds " 0.0012 / -0.0004".
        const char* separator = " ";
        for (const auto& offset : detection.at ("offset"))
        {
            text << separator << offset.get<double>();
            separator = " / ";
        }
    }
    else if (kind == "noise")
        text << " floor " << std::setprecision (1) << detection.at ("floorDb").get<double>() << " dBFS, SNR "
             << detection.at ("snrDb").get<double>() << " dB";
    else if (kind == "bandlimited")
        text << " above " << std::setprecision (0) << detection.at ("cutoffHz").get<double>() << " Hz";
    else if (kind == "clicks")
        text << ' ' << detection.at ("count").get<int>() << ", " << std::setprecision (1)
             << detection.at ("perMinute").get<double>() << " a minute";
    else if (kind == "clipping")
        text << ' ' << detection.at ("clippedSamples").get<long long>() << " samples in "
             << detection.at ("runs").get<int>() << " runs at " << std::setprecision (3)
             << detection.at ("ceiling").get<double>();
    else if (kind == "plosives")
        text << ' ' << detection.at ("count").get<int>();
    else if (kind == "polarity")
        text << " correlation " << std::setprecision (2) << detection.at ("correlation").get<double>();
    return text.str();
}

// row.status is a std::string, so == compares text, not pointers.
size_t countStatus (const std::vector<SummaryRow>& rows, const char* status)
{
    size_t n = 0;
    for (const auto& row : rows)
        n += row.status == status ? 1u : 0u;
    return n;
}

} // namespace

// Empty reason and output are written as null rather than "", and rowFromJson turns null back into
// "".
Json rowToJson (const SummaryRow& row)
{
    Json json = Json::object();
    json["path"] = row.path;
    json["status"] = row.status;
    json["reason"] = row.reason.empty() ? Json (nullptr) : Json (row.reason);
    json["output"] = row.output.empty() ? Json (nullptr) : Json (row.output);
    json["durationSeconds"] = optionalJson (row.durationSeconds);
    json["sampleRate"] = optionalJson (row.sampleRate);
    json["channels"] = optionalJson (row.channels);
    json["role"] = row.role;
    json["suggestedRole"] = optionalJson (row.suggestedRole);
    json["issues"] = row.issues;
    json["defects"] = row.defects;
    json["loudness"] = Json { { "input", loudnessJson (row.inputLoudness) },
                              { "output", loudnessJson (row.outputLoudness) } };
    json["planMoves"] = row.planMoves;
    json["seconds"] = row.seconds;
    return json;
}

// Fields are read in a fixed order and the first bad one throws: a nlohmann exception for a
// missing key or a wrong type, BadSummaryRow for an empty path, an unknown status or a figure out
// of range.
SummaryRow rowFromJson (const Json& json)
{
    SummaryRow row;
    row.path = json.at ("path").get<std::string>();
    if (row.path.empty())
        throw BadSummaryRow ("a row has an empty path");
    row.status = json.at ("status").get<std::string>();
    if (row.status != kProcessed && row.status != kSkipped && row.status != kFailed &&
        row.status != kInterrupted)
        throw BadSummaryRow ("unknown status " + json.at ("status").dump());
    row.reason = optionalFrom<std::string> (json, "reason").value_or ("");
    row.output = optionalFrom<std::string> (json, "output").value_or ("");
    row.durationSeconds = numberFrom (json, "durationSeconds", 0.0, kMostSeconds);
    row.sampleRate = wholeFrom (json, "sampleRate", kMinSampleRate, kMaxSampleRate);
    // Only mono or stereo rows can be read back.
    row.channels = wholeFrom (json, "channels", 1, 2);
    row.role = json.at ("role").get<std::string>();
    row.suggestedRole = optionalFrom<std::string> (json, "suggestedRole");
    row.issues = json.at ("issues").get<std::vector<std::string>>();
    // Summaries written before the repair ear have no such field.
    if (const auto defects = json.find ("defects"); defects != json.end())
        row.defects = defects->get<std::vector<std::string>>();
    row.inputLoudness = loudnessFrom (json.at ("loudness").at ("input"));
    row.outputLoudness = loudnessFrom (json.at ("loudness").at ("output"));
    row.planMoves = json.at ("planMoves").get<std::vector<std::string>>();
    row.seconds = numberIn (json.at ("seconds"), "seconds", 0.0, kMostSeconds);
    return row;
}

// Each list is cleared before filling, so filling a row twice keeps only the second analysis.
// issues, loudness and plan.actions must be present; repair and roleSuggestion may be absent.
void fillFromAnalysis (SummaryRow& row, const Json& analysis)
{
    row.issues.clear();
    for (const auto& issue : analysis.at ("issues"))
        row.issues.push_back (issue.at ("title").get<std::string>());
    row.inputLoudness = loudnessFrom (analysis.at ("loudness").at ("input"));
    row.outputLoudness = loudnessFrom (analysis.at ("loudness").at ("output"));
    row.defects.clear();
    if (const auto repair = analysis.find ("repair"); repair != analysis.end())
        for (const auto& detection : repair->at ("detections"))
            row.defects.push_back (defectText (detection));
    row.planMoves.clear();
    for (const auto& action : analysis.at ("plan").at ("actions"))
        row.planMoves.push_back (action.at ("move").get<std::string>());
    // Present when Spectral Listening was on and had heard enough.
    row.suggestedRole.reset();
    // A roleSuggestion that is null or not an object leaves suggestedRole empty.
    if (const auto found = analysis.find ("roleSuggestion"); found != analysis.end() && found->is_object())
        row.suggestedRole = found->at ("role").get<std::string>();
}

std::string summaryJsonText (const std::vector<SummaryRow>& rows)
{
    Json doc = Json::object();
    doc["files"] = Json::array();
    for (const auto& row : rows)
        doc["files"].push_back (rowToJson (row));
    // files counts every row; the four status counts follow it in this order.
    doc["totals"] = Json { { "files", rows.size() },
                           { kProcessed, countStatus (rows, kProcessed) },
                           { kSkipped, countStatus (rows, kSkipped) },
                           { kFailed, countStatus (rows, kFailed) },
                           { kInterrupted, countStatus (rows, kInterrupted) } };
    // Indent of 2, non-ASCII kept as is, and invalid UTF-8 (say in a file name) replaced rather
    // than thrown on, so a badly encoded path cannot stop the summary being written.
    return doc.dump (2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string summaryCsvText (const std::vector<SummaryRow>& rows)
{
    // CRLF line ends follow RFC 4180. The column order here must match the order of fields below.
    std::string csv = "path,status,reason,output,duration_s,sample_rate,channels,role,suggested_role,issues,defects,"
                      "input_integrated_lufs,input_lra_lu,input_true_peak_dbtp,"
                      "output_integrated_lufs,output_lra_lu,output_true_peak_dbtp,plan_moves,seconds\r\n";
    const auto whole = [] (const std::optional<int>& v) { return v ? std::to_string (*v) : std::string(); };
    for (const auto& row : rows)
    {
        const std::vector<std::string> fields {
            row.path,
            row.status,
            row.reason,
            row.output,
            fixed (row.durationSeconds, 3),
            whole (row.sampleRate),
            whole (row.channels),
            row.role,
            row.suggestedRole.value_or (""),
            joined (row.issues),
            joined (row.defects),
            fixed (row.inputLoudness.integratedLufs, 2),
            fixed (row.inputLoudness.loudnessRangeLu, 2),
            fixed (row.inputLoudness.truePeakDbtp, 2),
            fixed (row.outputLoudness.integratedLufs, 2),
            fixed (row.outputLoudness.loudnessRangeLu, 2),
            fixed (row.outputLoudness.truePeakDbtp, 2),
            joined (row.planMoves),
            fixed (row.seconds, 2),
        };
        // Commas go only between fields, so a row has exactly as many fields as the header has
        // names.
        for (size_t i = 0; i < fields.size(); ++i)
            csv += (i == 0 ? "" : ",") + csvField (fields[i]);
        csv += "\r\n";
    }
    return csv;
}

// Rows are appended, not replaced, so several summaries can be read into one vector. On failure,
// rows read from this file before the bad one stay in it.
bool readSummaryJson (const std::string& path, std::vector<SummaryRow>& rows, std::string& error)
{
    std::ifstream in (path);
    if (! in)
    {
        error = "cannot read " + path;
        return false;
    }
    try
    {
        // A parse error, a missing "files" key and a bad row all end in the catch below.
        const auto doc = Json::parse (in);
        for (const auto& file : doc.at ("files"))
            rows.push_back (rowFromJson (file));
    }
    catch (const std::exception& e)
    {
        error = path + " is not a batch summary: " + e.what();
        return false;
    }
    return true;
}

std::string totalsText (const std::vector<SummaryRow>& rows)
{
    // Three processed, one skipped and one failed give "5 files: 3 processed, 1 skipped, 1
    // failed"; interrupted is added only when nonzero.
    auto text = std::to_string (rows.size()) + " files: " + std::to_string (countStatus (rows, kProcessed)) +
                " processed, " + std::to_string (countStatus (rows, kSkipped)) + " skipped, " +
                std::to_string (countStatus (rows, kFailed)) + " failed";
    if (const auto interrupted = countStatus (rows, kInterrupted); interrupted > 0)
        text += ", " + std::to_string (interrupted) + " interrupted";
    return text;
}

} // namespace tessivo::cli
