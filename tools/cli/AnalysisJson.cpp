/*
 * Turns an AnalysisSnapshot into the ordered JSON text of the --json option, and builds the
 * one-line loudness summary for people. analysisToJsonString builds the document from the top
 * down: peak and last features, block and second counts, issues, the plan, the report and both
 * loudness readings. It then adds the spectral, repair and tone-match sections only when their
 * optionals hold a value. Each section comes from a helper in the anonymous namespace that returns
 * a Json value. ordered_json keeps keys in insertion order, so the order of the assignments is the
 * key order readers see.
 */
#include "AnalysisJson.h"

#include "core/analysis/PitchMemory.h"
#include "core/plan/PlanJson.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace tessivo::cli
{
namespace
{

using Json = nlohmann::ordered_json;

Json featuresToJson (const AudioFeatures& f)
{
    Json j = Json::object();
    j["rmsDb"] = f.rmsDb;
    j["peakDb"] = f.peakDb;
    j["crestFactorDb"] = f.crestFactorDb;
    j["lowEnergy"] = f.lowEnergy;
    j["lowMidEnergy"] = f.lowMidEnergy;
    j["presenceEnergy"] = f.presenceEnergy;
    j["sibilanceEnergy"] = f.sibilanceEnergy;
    j["transientEnergy"] = f.transientEnergy;
    j["silenceRatio"] = f.silenceRatio;
    j["stereoWidth"] = f.stereoWidth;
    return j;
}

Json issueToJson (const MixIssue& issue)
{
    Json j = Json::object();
    // The type goes out as its enumerator's integer value, so renumbering that enum changes the
    // numbers in earlier and later documents alike.
    j["type"] = static_cast<int> (issue.type);
    j["title"] = issue.title;
    j["detail"] = issue.detail;
    j["frequencyHz"] = issue.frequencyHz;
    j["severity"] = issue.severity;
    // Only an issue with a positive q carries q and excessDb; with q of 0 or below neither key is
    // present.
    if (issue.q > 0.0f)
    {
        j["q"] = issue.q;
        j["excessDb"] = issue.excessDb;
    }
    return j;
}

Json valueOrNull (const std::optional<double>& value)
{
    // An empty optional becomes JSON null, so the key is still written and a reader can tell "not
    // measured" from a missing field.
    return value ? Json (*value) : Json (nullptr);
}

Json loudnessToJson (const LoudnessReading& r)
{
    Json j = Json::object();
    j["integratedLufs"] = valueOrNull (r.integratedLufs);
    j["loudnessRangeLu"] = valueOrNull (r.loudnessRangeLu);
    j["truePeakDbtp"] = valueOrNull (r.truePeakDbtp);
    j["maxMomentaryLufs"] = valueOrNull (r.maxMomentaryLufs);
    j["maxShortTermLufs"] = valueOrNull (r.maxShortTermLufs);
    return j;
}

std::string loudnessPart (const LoudnessReading& r)
{
    // Each part is formatted by loudnessText with its unit, so an unmeasured value still takes its
    // place between the commas.
    return loudnessText (r.integratedLufs, "LUFS") + ", LRA " + loudnessText (r.loudnessRangeLu, "LU") +
           ", true peak " + loudnessText (r.truePeakDbtp, "dBTP");
}

Json bandsToJson (const BandLevels& levels)
{
    Json j = Json::array();
    for (const float level : levels)
        j.push_back (level);
    return j;
}

Json spectralToJson (const AnalysisSnapshot::Spectral& spectral)
{
    Json j = Json::object();
    Json centres = Json::array();
    // The band centres go out beside the level arrays so that index b of every array here refers
    // to the same band.
    for (int b = 0; b < SpectralBands::kCount; ++b)
        centres.push_back (SpectralBands::centreHz (b));
    j["bandCentresHz"] = centres;
    // Long-term levels of the whole run, full-scale sine at 0 dB.
    j["inputLevelsDb"] = bandsToJson (spectral.view.inputLongTermDb);
    j["outputLevelsDb"] = bandsToJson (spectral.view.outputLongTermDb);
    // The norm is looked up by the role the hearing used, and its mean and spread are per-band
    // arrays in the same band order.
    const auto& norm = spectralNorm (spectral.hearing.norm);
    j["norm"] = Json::object();
    j["norm"]["role"] = normRoleName (spectral.hearing.norm);
    // Relative to a recording's own level: the shape normal for the role and how far recordings stray from it.
    j["norm"]["meanDb"] = bandsToJson (norm.level.mean);
    j["norm"]["spreadDb"] = bandsToJson (norm.level.spread);
    j["detections"] = Json::array();
    for (const auto& d : spectral.hearing.detections)
    {
        Json detection = Json::object();
        detection["kind"] = spectralKindName (d.kind);
        detection["title"] = spectralKindTitle (d.kind);
        detection["frequencyHz"] = d.frequencyHz;
        detection["excessDb"] = d.excessDb;
        detection["bandExcessDb"] = d.bandExcessDb;
        detection["widthOctaves"] = d.widthOctaves;
        detection["q"] = d.q;
        j["detections"].push_back (detection);
    }
    const auto& key = spectral.hearing.key;
    // Without a valid key the field is null rather than absent, so the document's keys stay the
    // same from file to file.
    if (key.valid)
    {
        Json k = Json::object();
        k["name"] = keyName (key);
        k["confidence"] = key.confidence;
        k["pitchClasses"] = Json::array();
        for (const int pc : key.pitchClasses)
            k["pitchClasses"].push_back (pitchClassName (pc));
        j["key"] = k;
    }
    else
    {
        j["key"] = nullptr;
    }
    return j;
}

Json timesToJson (const EventLog& events)
{
    Json times = Json::array();
    // Milliseconds: the figures stay readable and an hour's positions keep their precision.
    for (int i = 0; i < events.listed; ++i)
        times.push_back (std::round (events.seconds[static_cast<std::size_t> (i)] * 1000.0) / 1000.0);
    return times;
}

Json repairToJson (const AnalysisSnapshot::Repair& repair)
{
    const auto& heard = repair.hearing;
    Json j = Json::object();
    j["latencySamples"] = repair.latencySamples;
    j["detections"] = Json::array();
    // One entry per finding; the switch adds the fields of that finding's kind, read from the
    // matching member of the hearing.
    for (const auto& finding : repairFindings (heard))
    {
        const auto& info = repairKindInfo (finding.kind);
        Json d = Json::object();
        d["kind"] = info.name;
        d["title"] = info.title;
        switch (finding.kind)
        {
        case RepairKind::Hum:
            d["frequencyHz"] = heard.hum.frequencyHz;
            d["harmonics"] = heard.hum.harmonics;
            d["levelDb"] = heard.hum.levelDb;
            break;
        case RepairKind::Dc:
            d["offset"] = Json::array();
            // One offset per channel, so a mono file gives a one-element array and a stereo file
            // two.
            for (int c = 0; c < heard.dc.channels; ++c)
                d["offset"].push_back (heard.dc.offset[static_cast<std::size_t> (c)]);
            break;
        case RepairKind::Noise:
            d["floorDb"] = heard.noise.floorDb;
            d["snrDb"] = heard.noise.snrDb;
            break;
        case RepairKind::BandLimited: d["cutoffHz"] = heard.bandLimit.cutoffHz; break;
        case RepairKind::Polarity: d["correlation"] = heard.polarity.correlation; break;
        case RepairKind::Clicks:
            d["count"] = heard.clicks.events.count;
            d["perMinute"] = heard.clicks.perMinute;
            d["timesSec"] = timesToJson (heard.clicks.events);
            break;
        case RepairKind::Clipping:
            d["clippedSamples"] = heard.clipping.clippedSamples;
            d["runs"] = heard.clipping.runs;
            d["ceiling"] = heard.clipping.ceiling;
            break;
        case RepairKind::Plosives:
            d["count"] = heard.plosives.events.count;
            d["timesSec"] = timesToJson (heard.plosives.events);
            break;
        // Count gets only the kind's name and title.
        case RepairKind::Count: break;
        }
        j["detections"].push_back (std::move (d));
    }
    return j;
}

Json toneMatchToJson (const ToneMatchView& tone)
{
    Json j = Json::object();
    j["targetKind"] = toneTargetKindName (tone.kind);
    // How much of the fit is in force: the amount, times how far the track's spectrum has settled.
    j["scale"] = tone.scale;
    Json centres = Json::array();
    Json curve = Json::array();
    Json target = Json::array();
    Json track = Json::array();
    for (int b = 0; b < SpectralBands::kCount; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        centres.push_back (SpectralBands::centreHz (b));
        // Bands the curve ignores (barely filled by the target or the track) read null.
        if (tone.curve.used[i])
            curve.push_back (tone.curve.db[i] * tone.scale);
        else
            curve.push_back (nullptr);
        // Target and track levels read null from their usableBands index upward; usableBands of 20
        // fills bands 0 to 19.
        if (b < tone.target.usableBands)
            target.push_back (tone.target.levelDb[i]);
        else
            target.push_back (nullptr);
        if (b < tone.track.usableBands)
            track.push_back (tone.track.levelDb[i]);
        else
            track.push_back (nullptr);
    }
    j["bandCentresHz"] = centres;
    j["curveDb"] = curve;
    j["targetLevelsDb"] = target;
    j["trackLevelsDb"] = track;
    j["filters"] = Json::array();
    for (const auto& f : tone.filters)
    {
        Json filter = Json::object();
        filter["shape"] = toneFilterShapeName (f.shape);
        filter["frequencyHz"] = f.frequencyHz;
        filter["gainDb"] = f.gainDb * tone.scale;
        filter["q"] = f.q;
        j["filters"].push_back (std::move (filter));
    }
    return j;
}

} // namespace

std::string loudnessSummaryLine (const LoudnessReading& input, const LoudnessReading& output)
{
    return "Loudness: input " + loudnessPart (input) + "; output " + loudnessPart (output);
}

std::string analysisToJsonString (const AnalysisSnapshot& snapshot)
{
    Json doc = Json::object();
    doc["trackMax"] = featuresToJson (snapshot.trackMax);
    doc["analyzedBlocks"] = snapshot.analyzedBlocks;
    doc["analyzedSeconds"] = snapshot.analyzedSeconds;
    doc["lastFeatures"] = featuresToJson (snapshot.lastFeatures);
    doc["issues"] = Json::array();
    for (const auto& issue : snapshot.issues)
        doc["issues"].push_back (issueToJson (issue));
    // Re-read from the plug-in's own writer so the plan here is exactly what that writer produces.
    doc["plan"] = Json::parse (planToJsonString (snapshot.plan));
    doc["report"] = snapshot.report;
    doc["loudness"] = Json::object();
    doc["loudness"]["input"] = loudnessToJson (snapshot.inputLoudness);
    doc["loudness"]["output"] = loudnessToJson (snapshot.outputLoudness);
    // roleSuggestion exists only alongside the spectral section; with the section but no valid
    // suggestion it is null.
    if (snapshot.spectral)
    {
        doc["spectral"] = spectralToJson (*snapshot.spectral);
        const auto& suggestion = snapshot.spectral->hearing.suggestion;
        if (suggestion.valid)
        {
            doc["roleSuggestion"] = Json::object();
            doc["roleSuggestion"]["role"] = trackRoleText (suggestion.role);
            doc["roleSuggestion"]["confidence"] = suggestion.confidence;
        }
        else
        {
            doc["roleSuggestion"] = nullptr;
        }
    }
    if (snapshot.repair)
        doc["repair"] = repairToJson (*snapshot.repair);
    if (snapshot.toneMatch)
        doc["toneMatch"] = toneMatchToJson (*snapshot.toneMatch);
    // Indented by two spaces with non-ASCII left as UTF-8; strict error handling makes dump throw
    // on invalid UTF-8 in any string, such as the report.
    return doc.dump (2, ' ', false, Json::error_handler_t::strict) + "\n";
}

} // namespace tessivo::cli
