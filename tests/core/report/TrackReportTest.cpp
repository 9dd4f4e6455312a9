/*
 * Checks the track reports against stored golden texts and against chosen fragments. Fixed
 * memories for a vocal, a drum track and a master go through the same chain the processor uses.
 * IssueDetector finds issues from the maximum features, PlanFactory or a companion plan supplies a
 * plan, and finishPlanForTrack completes it for the live or frozen pass with the default modules.
 * PlanValidator then judges the plan, and buildLiveReport or buildFrozenReport writes the text,
 * with a key hint made from twelve counts. Further tests probe the vocal analyzer verdicts, the
 * report endings and the spectral listening lines.
 */
#include "core/report/TrackReport.h"

#include "core/analysis/IssueDetector.h"
#include "core/analysis/PitchMemory.h"
#include "core/plan/PlanCompletion.h"
#include "core/plan/PlanFactory.h"
#include "core/plan/PlanValidator.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <locale>
#include <stdexcept>
#include <string>

namespace tessivo
{
namespace
{

// TESSIVO_TEST_DATA_DIR must be defined at build time, and the golden files sit in its reports
// folder.
const std::string kReportsDir = std::string (TESSIVO_TEST_DATA_DIR) + "/reports/";

// Reads the whole file in binary mode so line endings are compared byte for byte. A missing file
// records a failure through EXPECT_TRUE and yields an empty string, so the comparison fails as
// well.
std::string readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    EXPECT_TRUE (file.is_open()) << path;
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

/** The plug-in's default modules: EQ, de-esser and compressor on at 100 %, gate and saturation off. */
ModuleSettings defaultParameterModules()
{
    ModuleSettings m;
    m.eqAmount = m.gateAmount = m.deEsserAmount = m.compressorAmount = m.saturationAmount = 1.0f;
    return m;
}

// Twelve counts with four nonzero entries, the largest being index 9 at 40. The stored texts
// depend on these exact numbers.
std::array<int, 12> someCounts()
{
    std::array<int, 12> counts {};
    counts[9] = 40;
    counts[4] = 25;
    counts[0] = 25;
    counts[7] = 3;
    return counts;
}

/** A raw vocal: hot peaks, muddy, sibilant, wide dynamics, pauses. */
TrackSnapshot vocalMemory()
{
    TrackSnapshot memory;
    memory.maxFeatures.rmsDb = -20.5f;
    memory.maxFeatures.peakDb = -2.5f;
    memory.maxFeatures.crestFactorDb = 15.3f;
    memory.maxFeatures.lowEnergy = 0.01f;
    memory.maxFeatures.lowMidEnergy = 0.0234f;
    memory.maxFeatures.presenceEnergy = 0.0009f;
    memory.maxFeatures.sibilanceEnergy = 3.0e-6f;
    memory.maxFeatures.transientEnergy = 0.12f;
    memory.maxFeatures.silenceRatio = 0.15f;
    memory.maxFeatures.stereoWidth = 0.3f;
    memory.blockCount = 1234;
    // seconds and blockCount are fixed so the Analyzed line stays stable. Under six significant
    // digits, 13.1626666666 is expected to read 13.1627.
    memory.seconds = 13.1626666666;
    return memory;
}

TrackSnapshot drumMemory()
{
    TrackSnapshot memory;
    memory.maxFeatures.rmsDb = -14.25f;
    memory.maxFeatures.peakDb = -0.8f;
    memory.maxFeatures.crestFactorDb = 16.7f;
    memory.maxFeatures.lowEnergy = 0.31f;
    memory.maxFeatures.lowMidEnergy = 0.04f;
    memory.maxFeatures.presenceEnergy = 0.003f;
    memory.maxFeatures.sibilanceEnergy = 4.5e-5f;
    memory.maxFeatures.transientEnergy = 0.35f;
    memory.maxFeatures.silenceRatio = 0.6f;
    memory.maxFeatures.stereoWidth = 0.5f;
    memory.blockCount = 900;
    memory.seconds = 9.6;
    return memory;
}

TrackSnapshot masterMemory()
{
    TrackSnapshot memory;
    memory.maxFeatures.rmsDb = -9.1f;
    memory.maxFeatures.peakDb = -0.2f;
    memory.maxFeatures.crestFactorDb = 9.4f;
    memory.maxFeatures.lowEnergy = 0.4f;
    memory.maxFeatures.lowMidEnergy = 0.05f;
    memory.maxFeatures.presenceEnergy = 0.004f;
    memory.maxFeatures.sibilanceEnergy = 1.0e-4f;
    memory.maxFeatures.transientEnergy = 0.05f;
    memory.maxFeatures.silenceRatio = 0.0f;
    memory.maxFeatures.stereoWidth = 0.92f;
    memory.blockCount = 28125;
    memory.seconds = 300.0;
    return memory;
}

// Only rms and peak are set for the current block; every other feature keeps its default.
AudioFeatures currentBlock (float rmsDb, float peakDb)
{
    AudioFeatures block;
    block.rmsDb = rmsDb;
    block.peakDb = peakDb;
    return block;
}

/** The live pass, composed from the core the way the processor composes it. */
std::string liveReport (const AudioFeatures& block, const TrackSnapshot& memory, TrackRole role,
                        const std::array<int, 12>& counts)
{
    // Issues come from the maximum features alone, so the current block has no effect on
    // detection.
    const auto issues = IssueDetector().detect (memory.maxFeatures, role);
    const auto plan =
        finishPlanForTrack (PlanFactory().createPlanForIssues (issues, role), memory.maxFeatures, role,
                            AnalysisPass::Live, defaultParameterModules());
    // Validation runs on the finished plan, so the report shows the completed plan together with
    // its verdict.
    return buildLiveReport (block, memory, role, issues, plan, PlanValidator().validate (plan),
                            keyHintText (counts));
}

// Unlike liveReport, this takes the plan as an argument, so a built-in plan and a companion plan
// go through the same frozen path. The planner source is passed on for the report to name.
std::string frozenReport (const TrackSnapshot& memory, TrackRole role, const MixPlan& rawPlan,
                          PlannerSource planner, const std::array<int, 12>& counts)
{
    const auto issues = IssueDetector().detect (memory.maxFeatures, role);
    const auto plan = finishPlanForTrack (rawPlan, memory.maxFeatures, role, AnalysisPass::Frozen,
                                          defaultParameterModules());
    return buildFrozenReport (memory, planner, issues, plan, PlanValidator().validate (plan),
                              keyHintText (counts));
}

// The raw plan comes from the same issues that frozenReport detects again, so both steps see the
// same list.
std::string builtInFrozenReport (const TrackSnapshot& memory, TrackRole role,
                                 const std::array<int, 12>& counts)
{
    const auto plan =
        PlanFactory().createPlanForIssues (IssueDetector().detect (memory.maxFeatures, role), role);
    return frozenReport (memory, role, plan, PlannerSource::BuiltIn, counts);
}

/** A companion plan that breaks the safety rules: unknown move, a boost at the sibilance range, no reason. */
MixPlan unsafeCompanionPlan()
{
    MixPlan plan;
    plan.diagnosis = "Make it shine.";
    plan.confidence = 1.5f;
    PlanAction boost;
    boost.processor = stageFromName ("eq");
    boost.move = moveFromName ("presence_soften");
    boost.frequency_hz = 8000.0f;
    boost.gain_db = 4.0f;
    boost.q = 0.7f;
    boost.amount = 0.9f;
    boost.reason = "Air.";
    // The empty last argument leaves this action without a reason.
    const auto unknown = actionFromWords ("exciter", "add_sparkle", 0.0f, 0.0f, 0.0f, 0.5f, "");
    plan.actions = { boost, unknown };
    return plan;
}

// A stored file name paired with the function that builds the text to compare against it. build is
// a plain function pointer, so the cases use captureless lambdas.
struct GoldenCase
{
    const char* file;
    std::string (*build)();
    friend void PrintTo (const GoldenCase& c, std::ostream* os) { *os << c.file; }
};

class GoldenReport : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P (GoldenReport, MatchesTheStoredText)
{
    // The built text must match the file exactly, character for character.
    EXPECT_EQ (GetParam().build(), readFile (kReportsDir + GetParam().file));
}

// Six cases: live reports for vocal, drums and master; frozen built-in reports for vocal and
// master; and a frozen report of the unsafe companion plan on the vocal memory. The drums case
// passes {} as its counts.
INSTANTIATE_TEST_SUITE_P (
    Tracks, GoldenReport,
    ::testing::Values (
        GoldenCase { "vocal_live.txt",
                     [] {
                         return liveReport (currentBlock (-22.1f, -6.3f), vocalMemory(), TrackRole::Vocal,
                                            someCounts());
                     } },
        GoldenCase { "vocal_frozen.txt",
                     [] { return builtInFrozenReport (vocalMemory(), TrackRole::Vocal, someCounts()); } },
        GoldenCase {
            "drums_live.txt",
            [] { return liveReport (currentBlock (-18.0f, -1.5f), drumMemory(), TrackRole::Drums, {}); } },
        GoldenCase { "master_live.txt",
                     [] {
                         return liveReport (currentBlock (-10.0f, -0.3f), masterMemory(), TrackRole::Master,
                                            someCounts());
                     } },
        GoldenCase { "master_frozen.txt",
                     [] { return builtInFrozenReport (masterMemory(), TrackRole::Master, someCounts()); } },
        GoldenCase { "rejected_companion_plan_frozen.txt", []
                     {
                         return frozenReport (vocalMemory(), TrackRole::Vocal, unsafeCompanionPlan(),
                                              PlannerSource::Companion, someCounts());
                     } }));

// Builds the vocal live report under a comma locale and restores both locales before comparing, so
// a failed comparison cannot leave the locale switched. The text must still match the same golden
// file. When the locale is missing, its constructor throws and the test skips.
TEST (GoldenReportLocale, CommaLocaleLeavesTheTextUnchanged)
{
    try
    {
        const std::locale german ("de_DE.UTF-8");
        const auto previous = std::locale::global (german);
        std::setlocale (LC_ALL, "de_DE.UTF-8");
        const auto text =
            liveReport (currentBlock (-22.1f, -6.3f), vocalMemory(), TrackRole::Vocal, someCounts());
        std::locale::global (previous);
        std::setlocale (LC_ALL, "C");
        EXPECT_EQ (text, readFile (kReportsDir + "vocal_live.txt"));
    }
    catch (const std::runtime_error&)
    {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    }
}

TEST (LiveReport, AnalyzedSecondsUseSixSignificantDigits)
{
    TrackSnapshot memory;
    memory.blockCount = 7;
    memory.seconds = 12.3456789;
    const auto text = buildLiveReport ({}, memory, TrackRole::Drums, {}, {}, {}, keyHintText ({}));
    // rfind at position 0 checks that the text starts with this header, where 12.3456789 seconds
    // reads 12.3457.
    EXPECT_EQ (text.rfind ("Track analysis memory\nAnalyzed: 12.3457 sec across 7 blocks\n", 0), 0u) << text;
}

// An empty memory with no issues or plan, for a non-vocal role. The vocal analyzer section must be
// absent, and the text must end with the pitch waiting line, the no-issues paragraph and the
// manual review line.
TEST (LiveReport, NonVocalRoleWithNothingToDoEndsWithManualReview)
{
    const auto text = buildLiveReport ({}, {}, TrackRole::Keys, {}, {}, {}, keyHintText ({}));
    EXPECT_EQ (text.find ("Raw vocal analyzer"), std::string::npos);
    const std::string ending =
        "- Pitch/key: waiting for pitched audio.\n\n"
        "No major safe-cleanup issues detected yet.\n"
        "Tessivo is still logging this track. If this is a raw vocal, it may need deeper "
        "offline analysis for compression, gate, noise floor, pitch/key, and tonal balance.\n"
        "\nNo automatic plan actions yet. Manual review recommended.\n";
    ASSERT_GE (text.size(), ending.size());
    EXPECT_EQ (text.substr (text.size() - ending.size()), ending);
}

// With a validation that is not ok, none of the plan's actions may appear as chain lines. The text
// must end with the rejected block, formatted as formatRejectedPlan writes it.
TEST (LiveReport, RejectedPlanHidesItsChainLines)
{
    ValidationResult rejected;
    rejected.ok = false;
    rejected.errors = { "diagnosis is required" };
    const auto text = buildLiveReport ({}, {}, TrackRole::Drums, {}, unsafeCompanionPlan(), rejected, "x");
    const std::string ending = "\nPlan rejected:\n- diagnosis is required\n";
    EXPECT_EQ (text.substr (text.size() - ending.size()), ending);
    EXPECT_EQ (text.find ("Active Tessivo Chain"), std::string::npos);
}

TEST (FrozenReport, EmptyPlanRecommendsManualReviewWithoutNewline)
{
    const auto text = buildFrozenReport ({}, PlannerSource::BuiltIn, {}, {}, {}, "k");
    const std::string ending = "Detected issues:\n- No urgent repair issues detected from the current pass.\n"
                               "\nNo automatic processing applied. Tessivo recommends manual review only.";
    // Unlike the live endings, the frozen ending carries no trailing newline.
    EXPECT_EQ (text.substr (text.size() - ending.size()), ending);
}

struct VerdictCase
{
    const char* name;
    AudioFeatures memory;
    const char* verdict;
    friend void PrintTo (const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

// Arguments come in the order peak, rms, crest, silence, low, lowMid, presence, sibilance; the
// rest of AudioFeatures stays at its defaults.
AudioFeatures vocal (float peakDb, float rmsDb, float crest, float silence, float low, float lowMid,
                     float presence, float sibilance)
{
    AudioFeatures f;
    f.peakDb = peakDb;
    f.rmsDb = rmsDb;
    f.crestFactorDb = crest;
    f.silenceRatio = silence;
    f.lowEnergy = low;
    f.lowMidEnergy = lowMid;
    f.presenceEnergy = presence;
    f.sibilanceEnergy = sibilance;
    return f;
}

class VocalVerdict : public ::testing::TestWithParam<VerdictCase>
{
};

TEST_P (VocalVerdict, CountsConcerns)
{
    const auto text = buildVocalAnalyzerText (GetParam().memory);
    EXPECT_NE (text.find (std::string ("\nVocal analyzer verdict: ") + GetParam().verdict), std::string::npos)
        << text;
}

constexpr const char* kNeedsCleanup = "needs cleanup before mixing.\n";
constexpr const char* kUsable = "usable recording with targeted cleanup recommended.\n";
constexpr const char* kClean =
    "clean enough for light processing; continue listening through the full track.\n";

// In these cases, no concerns or one concern reads clean, two or four read usable, and five or
// seven need cleanup. A silence ratio of 0.3 on its own adds no concern.
INSTANTIATE_TEST_SUITE_P (
    Memories, VocalVerdict,
    ::testing::Values (
        VerdictCase { "sevenConcerns", vocal (-2.0f, -20.0f, 18.0f, 0.5f, 0.03f, 0.02f, 0.002f, 2.0e-6f),
                      kNeedsCleanup },
        VerdictCase { "none", vocal (-6.0f, -20.0f, 8.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), kClean },
        VerdictCase { "oneQuietPeak", vocal (-30.0f, -30.0f, 8.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), kClean },
        VerdictCase { "twoQuietPeakLowRms", vocal (-30.0f, -40.0f, 8.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
                      kUsable },
        VerdictCase { "fourConcerns", vocal (-6.0f, -20.0f, 12.0f, 0.5f, 0.03f, 0.02f, 0.0f, 0.0f), kUsable },
        VerdictCase { "fiveConcerns", vocal (-6.0f, -20.0f, 12.0f, 0.5f, 0.03f, 0.02f, 0.002f, 0.0f),
                      kNeedsCleanup },
        VerdictCase { "possibleGateCountsNothing", vocal (-6.0f, -20.0f, 8.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f),
                      kClean }));

// The seven-concern memory must produce every listed line. The -20 dB average level reads usable
// and is the one assessment that counts as no concern.
TEST (VocalAnalyzer, SevenConcernsRaiseEveryAssessmentButTheAverageLevel)
{
    const auto text =
        buildVocalAnalyzerText (vocal (-2.0f, -20.0f, 18.0f, 0.5f, 0.03f, 0.02f, 0.002f, 2.0e-6f));
    for (const char* line :
         { "- Recording quality: hot but usable. Lower input trim before compression if distortion "
           "appears.\n",
           "- Average level: usable for vocal cleanup.\n",
           "- Compression: strong recommendation. Peaks are much louder than the body of the vocal.\n",
           "- Gate/expander: strong candidate. Many quiet sections were detected; check for room "
           "noise/breaths.\n",
           "- EQ rumble: possible low-end buildup. Try a gentle high-pass before compression.\n",
           "- EQ mud: low-mid buildup detected. Try a controlled cut around 180-300 Hz.\n",
           "- EQ harshness: presence range needs review around 2.5-5 kHz.\n",
           "- De-esser: sibilance activity detected. Review S/T words around 6-9 kHz.\n" })
        EXPECT_NE (text.find (line), std::string::npos) << line;
}

TEST (VocalAnalyzer, QuietButUsableAgainstVeryQuiet)
{
    // At -30 dB rms, a -20 dB peak must read quiet but usable while a -30 dB peak reads very
    // quiet. With zero low energy, no rumble line may appear.
    const auto quietButUsable = buildVocalAnalyzerText (vocal (-20.0f, -30.0f, 8.0f, 0, 0, 0, 0, 0));
    EXPECT_NE (quietButUsable.find ("- Recording quality: quiet but usable."), std::string::npos);
    const auto veryQuiet = buildVocalAnalyzerText (vocal (-30.0f, -30.0f, 8.0f, 0, 0, 0, 0, 0));
    EXPECT_NE (veryQuiet.find ("- Recording quality: very quiet."), std::string::npos);
    EXPECT_EQ (veryQuiet.find ("- EQ rumble"), std::string::npos) << "no rumble line without rumble";
}

TEST (SpectralListeningReport, GivesABumpAsTheBandsShowItAndTheBellThatMakesIt)
{
    // A narrow resonance: the band levels show a fraction of the bell's gain, and the report says which is
    // which, with the figures the JSON carries.
    SpectralHearing hearing;
    hearing.listening = true;
    hearing.norm = NormRole::Vocal;
    hearing.frames = kMinimumSpectralFrames;
    SpectralDetection d;
    d.kind = SpectralKind::Resonance;
    d.frequencyHz = 1234.4f;
    d.widthOctaves = 0.12f;
    d.excessDb = 59.84f;
    d.bandExcessDb = 22.03f;
    hearing.detections.push_back (d);
    std::string text;
    appendSpectralListening (text, hearing);
    // The expected line shows the rounding: 1234.4 Hz becomes 1234, bandExcessDb 22.03 becomes
    // +22, excessDb 59.84 becomes +59.8 and 0.12 octaves becomes 0.1.
    EXPECT_NE (text.find ("\n- Resonance at 1234 Hz: +22 dB over the norm in the band levels; an EQ bell of "
                          "+59.8 dB, 0.1 octaves wide, makes it\n"),
               std::string::npos)
        << text;

    // A width of 1.04 rounds to 1, and the unit then reads in the singular, octave.
    hearing.detections[0].widthOctaves = 1.04f;
    text.clear();
    appendSpectralListening (text, hearing);
    EXPECT_NE (text.find (" dB, 1 octave wide, makes it\n"), std::string::npos) << text;
}

} // namespace
} // namespace tessivo
