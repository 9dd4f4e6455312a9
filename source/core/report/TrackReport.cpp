/*
 * Builds the plain-text track reports: the live report, the frozen report, the raw vocal analyzer,
 * the key hint and the spectral listening section. Each report is appended into one string using
 * the shared line formatters, and the build functions only wrap the append ones. The vocal
 * analyzer is a series of assessment tables: in each, the first row whose test holds writes its
 * line and may count a concern, and the total picks the verdict. The plan is listed only when
 * validation passed and it has actions.
 */
#include "core/report/TrackReport.h"

#include "core/analysis/PitchMemory.h"
#include "core/report/ReportFormat.h"

#include <cmath>

#include <initializer_list>

namespace tessivo
{
namespace
{

// The unit often carries the next label too, as in "Current RMS: x dB | Current Peak: ".
void appendLine (std::string& text, const char* label, double value, const char* unit)
{
    text += label;
    appendNumber (text, value);
    text += unit;
}

void appendAnalyzedLine (std::string& text, const TrackSnapshot& memory)
{
    appendLine (text, "Analyzed: ", memory.seconds, " sec across ");
    // The block count is an integer, so it goes through std::to_string rather than the general
    // number format.
    text += std::to_string (memory.blockCount);
    text += " blocks\n";
}

void appendActionLines (std::string& text, const MixPlan& plan)
{
    for (const auto& action : plan.actions)
        appendActionLine (text, action);
}

void appendKeyHintLine (std::string& text, const std::string& keyHint)
{
    text += "- ";
    text += keyHint;
    // The blank line after the key hint separates the profile from the issues that follow.
    text += "\n\n";
}

/** One row of an assessment: the first row whose test holds writes its line and adds its concern. */
struct Assessment
{
    // All tests in a table are evaluated when the list is built; only the choice of line is lazy.
    bool test;
    const char* line;
    int concern;
};

/** Appends the line of the first matching row; returns the concern it counts (0 or 1). */
int appendFirstMatch (std::string& text, std::initializer_list<Assessment> rows)
{
    for (const auto& row : rows)
    {
        // Order decides: a peak of -0.5 dB passes both the -1 and -3 tests, but only the first
        // row's line is written.
        if (row.test)
        {
            text += row.line;
            return row.concern;
        }
    }
    // No row held: nothing is written and nothing is counted; only the rumble table can end here,
    // as it has no catch-all row.
    return 0;
}

void appendVocalAnalyzerText (std::string& text, const AudioFeatures& memory)
{
    text += "\nRaw vocal analyzer:\n";
    int concerns = 0;

    // Peak ladder: -0.5 dB is a clipping risk, -2 dB hot but usable, both counted; -20 dB is quiet
    // but usable and not counted; -30 dB is very quiet and counted.
    concerns += appendFirstMatch (
        text,
        { { memory.peakDb > -1.0f,
            "- Recording quality: clipping/headroom risk. Peaks are very close to 0 dBFS.\n", 1 },
          { memory.peakDb > -3.0f,
            "- Recording quality: hot but usable. Lower input trim before compression if distortion "
            "appears.\n",
            1 },
          { memory.peakDb < -24.0f,
            "- Recording quality: very quiet. Add input gain before dynamics, but check noise floor first.\n",
            1 },
          { memory.peakDb < -14.0f,
            "- Recording quality: quiet but usable. Input gain may help the chain respond better.\n", 0 },
          { true, "- Recording quality: peak level is in a usable range.\n", 0 } });

    // An RMS between -35 and -12 dB falls to the last row and counts nothing.
    concerns += appendFirstMatch (
        text,
        { { memory.rmsDb < -35.0f, "- Average level: low. The vocal may need gain before compression.\n", 1 },
          { memory.rmsDb > -12.0f,
            "- Average level: loud. Check for over-compression or saturation before adding more "
            "processing.\n",
            1 },
          { true, "- Average level: usable for vocal cleanup.\n", 0 } });

    // A crest factor under 5 dB writes a warning but adds no concern; only strong or recommended
    // compression counts.
    concerns += appendFirstMatch (
        text,
        { { memory.crestFactorDb > 16.0f,
            "- Compression: strong recommendation. Peaks are much louder than the body of the vocal.\n", 1 },
          { memory.crestFactorDb > 11.0f,
            "- Compression: recommended. Use gentle leveling to keep words consistent.\n", 1 },
          { memory.crestFactorDb < 5.0f,
            "- Compression: be careful. Vocal may already be flattened or heavily processed.\n", 0 },
          { true, "- Compression: moderate dynamics. Light compression may be enough.\n", 0 } });

    // A silence ratio of 0.3 suggests light expansion without counting a concern; only above 0.4
    // does it count.
    concerns += appendFirstMatch (
        text, { { memory.silenceRatio > 0.4f,
                  "- Gate/expander: strong candidate. Many quiet sections were detected; check for room "
                  "noise/breaths.\n",
                  1 },
                { memory.silenceRatio > 0.2f,
                  "- Gate/expander: possible candidate. Use light expansion, not a hard gate.\n", 0 },
                { true, "- Gate/expander: not strongly indicated from the current pass.\n", 0 } });

    // With no catch-all row, the rumble line appears only when low energy exceeds 0.02.
    concerns += appendFirstMatch (
        text,
        { { memory.lowEnergy > 0.02f,
            "- EQ rumble: possible low-end buildup. Try a gentle high-pass before compression.\n", 1 } });

    concerns += appendFirstMatch (
        text, { { memory.lowMidEnergy > 0.012f,
                  "- EQ mud: low-mid buildup detected. Try a controlled cut around 180-300 Hz.\n", 1 },
                { true, "- EQ mud: no strong low-mid buildup detected yet.\n", 0 } });

    concerns +=
        appendFirstMatch (text, { { memory.presenceEnergy > 0.0012f,
                                    "- EQ harshness: presence range needs review around 2.5-5 kHz.\n", 1 },
                                  { true, "- EQ harshness: no strong presence issue detected yet.\n", 0 } });

    // Any sibilance energy above 1e-6 counts, so the de-esser row triggers on very little
    // activity.
    concerns += appendFirstMatch (
        text,
        { { memory.sibilanceEnergy > 1.0e-6f,
            "- De-esser: sibilance activity detected. Review S/T words around 6-9 kHz.\n", 1 },
          { true,
            "- De-esser: no strong sibilance trigger detected, but manual review is still recommended.\n",
            0 } });

    // The suggested chain is fixed text, written whatever the figures above were.
    text += "\nSuggested vocal chain:\n"
            "1. Input trim / gain staging\n"
            "2. High-pass or rumble cleanup\n"
            "3. Low-mid/presence EQ cleanup\n"
            "4. De-esser before or after compression depending on harshness\n"
            "5. Gentle compressor / leveler\n"
            "6. Light gate or expander only if room noise is audible\n"
            "7. Output trim and A/B level match\n";

    text += "\nVocal analyzer verdict: ";
    // Eight tables each add 0 or 1, so concerns run 0 to 8: 5 or more needs cleanup, 0 or 1 is
    // clean enough, 2 to 4 is usable with targeted cleanup.
    if (concerns >= 5)
        text += "needs cleanup before mixing.\n";
    else if (concerns < 2)
        text += "clean enough for light processing; continue listening through the full track.\n";
    else
        text += "usable recording with targeted cleanup recommended.\n";
}

} // namespace

std::string buildVocalAnalyzerText (const AudioFeatures& memory)
{
    std::string text;
    appendVocalAnalyzerText (text, memory);
    return text;
}

std::string buildLiveReport (const AudioFeatures& block, const TrackSnapshot& memory, TrackRole role,
                             const IssueList& issues, const MixPlan& plan,
                             const ValidationResult& validation, const std::string& keyHint)
{
    std::string text;
    // Reserving the expected capacity up front keeps the appends from reallocating as the report
    // grows.
    text.reserve (kLiveReportCapacity);
    appendLiveReport (text, block, memory, role, issues, plan, validation, keyHint);
    return text;
}

void appendLiveReport (std::string& text, const AudioFeatures& block, const TrackSnapshot& memory,
                       TrackRole role, const IssueList& issues, const MixPlan& plan,
                       const ValidationResult& validation, const std::string& keyHint)
{
    // The memory's maxima feed the profile and the vocal analyzer, while the block's figures give
    // the current levels.
    const auto& m = memory.maxFeatures;
    text += "Track analysis memory\n";
    appendAnalyzedLine (text, memory);
    appendLine (text, "Current RMS: ", block.rmsDb, " dB | Current Peak: ");
    appendNumber (text, block.peakDb);
    text += " dB\n\n";

    text += "Track max features:\n";
    appendLine (text, "- RMS max: ", m.rmsDb, " dB\n");
    appendLine (text, "- Peak max: ", m.peakDb, " dB\n");
    appendLine (text, "- Low-mid max: ", m.lowMidEnergy, "\n");
    appendLine (text, "- Presence max: ", m.presenceEnergy, "\n");
    appendLine (text, "- Sibilance max: ", m.sibilanceEnergy, "\n");
    appendLine (text, "- Crest factor max: ", m.crestFactorDb, " dB\n");
    appendLine (text, "- Transient energy max: ", m.transientEnergy, "\n");
    appendKeyHintLine (text, keyHint);

    // With no issues, a note that the track is still being logged replaces the issue list.
    if (issues.empty())
    {
        text += "No major safe-cleanup issues detected yet.\n"
                "Tessivo is still logging this track. If this is a raw vocal, it may need deeper offline "
                "analysis "
                "for compression, gate, noise floor, pitch/key, and tonal balance.\n";
    }
    else
    {
        text += "Track log: Tessivo found ";
        text += std::to_string (issues.size());
        // The count precedes the lines, one per issue in list order.
        text += " issue(s):\n";
        for (const auto& issue : issues)
            appendIssueLine (text, issue);
    }

    // The vocal analyzer runs only for roles counted as vocal, and it judges the track maxima, not
    // the current block.
    if (isVocalLike (role))
        appendVocalAnalyzerText (text, m);

    // A failed validation shows its errors instead of the chain, even when the plan has actions.
    if (! validation.ok)
    {
        appendRejectedPlan (text, validation);
    }
    else if (plan.actions.empty())
    {
        text += "\nNo automatic plan actions yet. Manual review recommended.\n";
    }
    else
    {
        text += "\nActive Tessivo Chain:\n";
        appendActionLines (text, plan);
    }
}

std::string buildFrozenReport (const TrackSnapshot& memory, PlannerSource planner,
                               const IssueList& issues, const MixPlan& plan,
                               const ValidationResult& validation, const std::string& keyHint)
{
    const auto& m = memory.maxFeatures;
    std::string text = "Tessivo frozen track analysis\n";
    appendAnalyzedLine (text, memory);
    text += "Planner: ";
    // Names which planner made the plan: the companion service or the built-in fallback.
    text += planner == PlannerSource::Companion ? "Local Companion Service 127.0.0.1:8788"
                                                : "Built-in fallback planner";
    text += "\n\n";

    text += "Track profile:\n";
    appendLine (text, "- RMS max: ", m.rmsDb, " dB\n");
    appendLine (text, "- Peak max: ", m.peakDb, " dB\n");
    appendLine (text, "- Crest factor max: ", m.crestFactorDb, " dB\n");
    appendLine (text, "- Low-mid max: ", m.lowMidEnergy, "\n");
    appendLine (text, "- Presence max: ", m.presenceEnergy, "\n");
    appendLine (text, "- Sibilance max: ", m.sibilanceEnergy, "\n");
    appendLine (text, "- Silence ratio max: ", m.silenceRatio, "\n");
    appendKeyHintLine (text, keyHint);

    text += "Detected issues:\n";
    // With no issues, the placeholder line stands alone, since the loop adds nothing.
    if (issues.empty())
        text += "- No urgent repair issues detected from the current pass.\n";
    for (const auto& issue : issues)
        appendIssueLine (text, issue);

    if (! validation.ok)
    {
        appendRejectedPlan (text, validation);
    }
    else if (plan.actions.empty())
    {
        // The frozen report's closing lines carry no trailing newline, since nothing is appended
        // after them.
        text += "\nNo automatic processing applied. Tessivo recommends manual review only.";
    }
    else
    {
        text += "\nActive Tessivo Chain:\n";
        appendActionLines (text, plan);
        text += "\nUse Apply Tessivo to A/B. Use Cleanup Amount to blend full-chain strength.";
    }

    return text;
}

std::string spectralKeyHintText (const KeyEstimate& key)
{
    // Without a valid estimate only the listening text is returned; the pitch classes are not
    // read.
    if (! key.valid)
        return "Key: listening for pitched audio.";
    std::string text = "Key: ";
    text += keyName (key);
    text += " (confidence ";
    // Confidence is a fraction written as a whole percent: 0.734 gives "73".
    appendNumber (text, std::round (key.confidence * 100.0f));
    text += " %); strongest pitch classes ";
    // The first three pitch classes are named in the order the estimate stores them.
    text += pitchClassName (key.pitchClasses[0]);
    text += ", ";
    text += pitchClassName (key.pitchClasses[1]);
    text += ", ";
    text += pitchClassName (key.pitchClasses[2]);
    text += ".";
    return text;
}

void appendSpectralListening (std::string& text, const SpectralHearing& hearing)
{
    text += "\nSpectral listening (against the ";
    text += normRoleName (hearing.norm);
    text += " norm, ";
    text += std::to_string (hearing.frames);
    text += " frames):\n";
    text += "- Sounds like: ";
    if (hearing.suggestion.valid)
    {
        text += trackRoleText (hearing.suggestion.role);
        text += " (";
        // The role confidence is written as a whole percent, the same way as the key's.
        appendNumber (text, std::round (hearing.suggestion.confidence * 100.0f));
        text += " %)\n";
    }
    else
    {
        text += "no suggestion yet\n";
    }
    // Below the minimum frame count, the section stops after the suggestion and no detections are
    // listed, even if some exist.
    if (hearing.frames < kMinimumSpectralFrames)
    {
        text += "- still listening: a few seconds of audio above the gate are needed.\n";
        return;
    }
    if (hearing.detections.empty())
    {
        text += "- nothing stands out for this role.\n";
        return;
    }
    for (const auto& d : hearing.detections)
    {
        text += "- ";
        text += spectralKindTitle (d.kind);
        text += " at ";
        appendNumber (text, std::round (d.frequencyHz));
        text += " Hz: +";
        // Excesses are rounded to one decimal before writing: 3.46 dB gives "3.5".
        appendNumber (text, std::round (d.bandExcessDb * 10.0f) / 10.0f);
        text += " dB over the norm in the band levels; an EQ bell of +";
        appendNumber (text, std::round (d.excessDb * 10.0f) / 10.0f);
        text += " dB, ";
        // The width is rounded first so that the singular test matches what is printed: 0.96
        // becomes 1.0 and reads "octave wide".
        const float octaves = std::round (d.widthOctaves * 10.0f) / 10.0f;
        appendNumber (text, octaves);
        text += octaves == 1.0f ? " octave wide, makes it\n" : " octaves wide, makes it\n";
        // A resonance was measured on the track itself: the Q its cut takes came from the peak's width.
        if (d.kind == SpectralKind::Resonance && d.q > 0.0f)
        {
            text += "  Q ";
            appendNumber (text, std::round (d.q * 10.0f) / 10.0f);
            text += " from its -3 dB width; it stands above the track's own shape in nearly every frame.\n";
        }
    }
}

} // namespace tessivo
