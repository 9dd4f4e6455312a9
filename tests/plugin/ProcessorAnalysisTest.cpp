/*
 * Drives the processor's analysis side with stereo sine blocks and checks what it keeps: the track
 * memory, the issue list, the published and running plans, and the suggestion text. The
 * ProcessorAnalysis fixture prepares a vocal track and generates phase-continuous sines, while
 * TrackProcessorTestAccess reads and injects internal state such as the memory, the running plan,
 * the frozen flag and the pitch-class counts. Processing a block runs a live pass that can
 * republish the plan. analyzeTrackSnapshot freezes a plan from the memory, using a companion
 * service's answer when one parses and otherwise the built-in planner. Tests that reach the
 * companion port first open a LoopbackCompanionServer or NoCompanionService and skip if it is not
 * ready.
 */
#include "../core/LoopbackCompanionServer.h"
#include "ProcessorTestAccess.h"
#include "ProcessorTestUtils.h"

#include "core/analysis/IssueDetector.h"
#include "core/plan/PlanCompletion.h"
#include "core/plan/PlanFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

using Access = TrackProcessorTestAccess;
using testing::setRaw;

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kTwoPi = 6.283185307179586;

// These texts are compared exactly, so any change to the processor's wording must be made here
// too.
const char* const kInitialText = "Play audio to analyze this track.";
const char* const kResetText = "Analysis reset. Play audio to analyze this track.";
const char* const kNoMemoryText = "No track memory yet. Play the track first, then click Analyze Track.";

// rfind starting at position 0 can only match at the start, so this is a plain prefix test.
bool startsWith (const std::string& text, const std::string& prefix)
{
    return text.rfind (prefix, 0) == 0;
}
bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

// Counts the actions whose move name equals move. Used to catch a move added twice, such as the
// factory's cut plus a completion cut.
int countMove (const MixPlan& plan, const std::string& move)
{
    int n = 0;
    for (const auto& action : plan.actions)
        n += moveText (action) == move ? 1 : 0;
    return n;
}

// Move names in plan order, so a plan's whole action list can be compared at once.
std::vector<std::string> moves (const MixPlan& plan)
{
    std::vector<std::string> names;
    for (const auto& action : plan.actions)
        names.emplace_back (moveText (action));
    return names;
}

/** The parameters' defaults as module settings: amounts 100 %, gate and saturation off. */
ModuleSettings defaultModules()
{
    // Only the five amounts are set; every other field keeps ModuleSettings' default.
    ModuleSettings m;
    m.eqAmount = m.gateAmount = m.deEsserAmount = m.compressorAmount = m.saturationAmount = 1.0f;
    return m;
}

class ProcessorAnalysis : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (kSampleRate, kBlock);
        setRaw (processor, "trackRole", 1.0f); // Vocal
    }

    /** A stereo block of a sine that runs on from the previous block. */
    juce::AudioBuffer<float> sineBlock (float frequencyHz, float amplitude, int samples = kBlock)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        for (int i = 0; i < samples; ++i)
        {
            const auto v =
                static_cast<float> (amplitude * std::sin (kTwoPi * frequencyHz *
                                                          static_cast<double> (position + i) / kSampleRate));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        // Advancing after filling keeps sample i of this block at time (position + i) / 48000.
        position += samples;
        return buffer;
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    void play (int blocks, float frequencyHz, float amplitude)
    {
        for (int b = 0; b < blocks; ++b)
        {
            auto buffer = sineBlock (frequencyHz, amplitude);
            process (buffer);
        }
    }

    void playSilence (int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, kBlock);
            // AudioBuffer's constructor leaves the samples unspecified, so clear() is what makes
            // the block silent.
            buffer.clear();
            process (buffer);
        }
    }

    /** Loud enough for every vocal issue (low-mid, presence, sibilance). */
    void playMuddyVocal (int blocks = 4) { play (blocks, 281.25f, 0.3f); }

    TessivoAudioProcessor processor;
    long long position = 0;
};

TEST_F (ProcessorAnalysis, AudioAtOrBelowMinus70NeverEntersTheMemory)
{
    // 20·log10(2e-4) ≈ -74 dB, below the -70 dB limit, so nothing is remembered or reported even
    // though the block's features are still measured.
    play (10, 440.0f, 2.0e-4f); // peak about -74 dB
    EXPECT_EQ (processor.getSuggestionText(), kInitialText);
    EXPECT_TRUE (processor.getLastIssues().empty());
    EXPECT_EQ (Access::memory (processor).blockCount, 0);
    EXPECT_NEAR (processor.getLastFeatures().peakDb, -74.0f, 0.5f) << "the block is still measured";
}

TEST_F (ProcessorAnalysis, FirstActiveBlockIsCopiedWholeAndOnlyActiveTimeCounts)
{
    // 281.25 Hz fits exactly three cycles into 512 samples at 48 kHz.
    play (1, 281.25f, 0.3f);
    const auto first = processor.getLastFeatures();
    auto memory = Access::memory (processor);
    EXPECT_EQ (memory.maxFeatures, first);
    EXPECT_EQ (memory.blockCount, 1);
    // seconds = 512 / 48000 ≈ 0.0106667, the length of one active block.
    EXPECT_DOUBLE_EQ (memory.seconds, kBlock / kSampleRate);

    // Silence adds no block and no time, and it leaves the stored maxima alone.
    playSilence();
    memory = Access::memory (processor);
    EXPECT_EQ (memory.maxFeatures, first);
    EXPECT_EQ (memory.blockCount, 1);
    EXPECT_DOUBLE_EQ (memory.seconds, kBlock / kSampleRate);

    play (1, 4218.75f, 0.6f);
    const auto third = processor.getLastFeatures();
    memory = Access::memory (processor);
    // The memory keeps each feature's maximum over all active blocks, not the latest block's
    // value.
    EXPECT_EQ (memory.maxFeatures, fieldwiseMax (first, third));
    EXPECT_EQ (memory.blockCount, 2);
    EXPECT_DOUBLE_EQ (memory.seconds, 2 * kBlock / kSampleRate);
}

TEST_F (ProcessorAnalysis, VocalPlanHoldsCompressorAndSaturationWithoutAnyIssue)
{
    setRaw (processor, "saturationEnabled", 1.0f);
    // 100 Hz at 0.005 (about -46 dB) is above the -70 dB limit but raises no issue, so the plan
    // holds only the vocal chain's standing moves.
    play (3, 100.0f, 0.005f);
    ASSERT_TRUE (processor.getLastIssues().empty());
    auto plan = processor.getLastPlan();
    EXPECT_EQ (plan.diagnosis, "No major mix issues detected.");
    ASSERT_EQ (moves (plan), (std::vector<std::string> { "gentle_compression", "subtle_saturation" }));
    EXPECT_FLOAT_EQ (plan.actions[0].amount, 0.24f);
    EXPECT_FLOAT_EQ (plan.actions[1].amount, 0.08f);
    // The chain runs exactly the plan that is published.
    EXPECT_EQ (Access::runningPlan (processor), plan);

    // Switching a module off shows in the plan after the next block's live pass.
    setRaw (processor, "saturationEnabled", 0.0f);
    play (1, 100.0f, 0.005f);
    EXPECT_EQ (moves (processor.getLastPlan()), (std::vector<std::string> { "gentle_compression" }));

    // A zero amount removes the move just as switching the module off does, and the report then
    // states that no plan actions exist yet.
    setRaw (processor, "compressorAmount", 0.0f);
    play (1, 100.0f, 0.005f);
    EXPECT_TRUE (processor.getLastPlan().actions.empty());
    const auto report = processor.getSuggestionText();
    EXPECT_FALSE (contains (report, "gentle_compression"));
    EXPECT_TRUE (contains (report, "\nNo automatic plan actions yet. Manual review recommended.\n"));
}

TEST_F (ProcessorAnalysis, SwitchedOffModuleLeavesPlanAndReport)
{
    playMuddyVocal();
    ASSERT_EQ (countMove (processor.getLastPlan(), "low_mid_cut"), 1)
        << "the factory's cut only, no second one";
    ASSERT_EQ (countMove (processor.getLastPlan(), "presence_soften"), 1);
    ASSERT_TRUE (contains (processor.getSuggestionText(), "- eq / low_mid_cut"));

    // With EQ off, every eq action leaves both the plan and the report, but the detected issues
    // are still listed.
    setRaw (processor, "eqEnabled", 0.0f);
    playMuddyVocal (1);
    const auto plan = processor.getLastPlan();
    for (const auto& action : plan.actions)
        EXPECT_NE (processorText (action), "eq");
    EXPECT_FALSE (contains (processor.getSuggestionText(), "- eq /"));
    EXPECT_TRUE (contains (processor.getSuggestionText(), "- Low-mid buildup around 230 Hz\n"))
        << "issues stay";
    EXPECT_EQ (Access::runningPlan (processor), plan);
}

TEST_F (ProcessorAnalysis, RoleChangeReplansOnAnUnchangedMemory)
{
    playMuddyVocal();
    ASSERT_EQ (countMove (processor.getLastPlan(), "gentle_compression"), 1);
    const auto memory = Access::memory (processor);

    // A role change with no new audio must still trigger a new plan.
    setRaw (processor, "trackRole", 2.0f); // Drums
    // A 0-sample block runs the per-block bookkeeping without adding audio, which the unchanged
    // maxima below confirm.
    juce::AudioBuffer<float> empty (2, 0);
    process (empty);
    ASSERT_EQ (Access::memory (processor).maxFeatures, memory.maxFeatures);
    // The same memory, read as drums, raises no issue and gets no actions.
    EXPECT_TRUE (processor.getLastIssues().empty());
    EXPECT_TRUE (processor.getLastPlan().actions.empty());
    EXPECT_EQ (Access::runningPlan (processor), processor.getLastPlan());
    EXPECT_FALSE (contains (processor.getSuggestionText(), "Raw vocal analyzer"));
}

TEST_F (ProcessorAnalysis, LiveAndFrozenThresholdsDiffer)
{
    // Gate on, so a cleanup_gate move can appear when the thresholds allow it.
    setRaw (processor, "gateEnabled", 1.0f);
    playSilence(); // the first block restarts the memory, so it comes before the injection
    TrackSnapshot memory;
    memory.maxFeatures.rmsDb = -30.0f;
    memory.maxFeatures.peakDb = -21.0f;
    memory.maxFeatures.crestFactorDb = 9.0f;
    memory.maxFeatures.silenceRatio = 0.1f;
    memory.blockCount = 10;
    memory.seconds = 0.1;
    // Worked values: rms -30, peak -21, crest 9 dB (peak minus rms) and 10 % silence over 10
    // blocks. From these the live pass plans a gate and compression and the frozen pass plans
    // neither, so the two passes use different thresholds.
    Access::setMemory (processor, memory);

    // A silent block triggers a live pass on the injected memory without adding to it.
    playSilence();
    const auto live = processor.getLastPlan();
    EXPECT_EQ (countMove (live, "cleanup_gate"), 1);
    EXPECT_EQ (countMove (live, "gentle_compression"), 1);

    // Holds the companion port without a usable service, so the freeze must fall back to the
    // built-in planner.
    const testing::NoCompanionService noService;
    if (! noService.ready())
        GTEST_SKIP() << "port 8788 is taken";
    processor.analyzeTrackSnapshot();
    const auto frozen = processor.getLastPlan();
    EXPECT_EQ (countMove (frozen, "cleanup_gate"), 0);
    EXPECT_EQ (countMove (frozen, "gentle_compression"), 0);
    EXPECT_EQ (frozen.diagnosis, "No major mix issues detected.");
    EXPECT_TRUE (contains (processor.getSuggestionText(), "\nPlanner: Built-in fallback planner\n\n"));
}

TEST_F (ProcessorAnalysis, AnalyzeBeforeAnyAudioAsksForPlaybackAndFreezesNothing)
{
    // With no active block in memory, Analyze Track only asks for playback and freezes nothing.
    processor.analyzeTrackSnapshot();
    EXPECT_EQ (processor.getSuggestionText(), kNoMemoryText);
    EXPECT_FALSE (Access::isFrozen (processor));

    playMuddyVocal (1);
    EXPECT_TRUE (startsWith (processor.getSuggestionText(), "Track analysis memory\n"));
}

TEST_F (ProcessorAnalysis, FrozenReportStaysWhilePlaybackGoesOn)
{
    const testing::NoCompanionService noService;
    if (! noService.ready())
        GTEST_SKIP() << "port 8788 is taken";

    playMuddyVocal();
    processor.analyzeTrackSnapshot();
    const auto frozenReport = processor.getSuggestionText();
    const auto frozenPlan = processor.getLastPlan();
    ASSERT_TRUE (startsWith (frozenReport, "Tessivo frozen track analysis\nAnalyzed: "));
    EXPECT_TRUE (Access::isFrozen (processor));
    EXPECT_EQ (Access::runningPlan (processor), frozenPlan);

    const auto before = Access::memory (processor);
    // Loud 7781.25 Hz blocks (83 cycles per block) still enter the memory, but the frozen report
    // and plan do not change.
    play (3, 7781.25f, 0.9f);
    EXPECT_EQ (processor.getSuggestionText(), frozenReport);
    EXPECT_EQ (processor.getLastPlan(), frozenPlan);
    EXPECT_EQ (Access::memory (processor).blockCount, before.blockCount + 3);
    EXPECT_NE (processor.getLastFeatures(), before.maxFeatures);
}

TEST_F (ProcessorAnalysis, ApplyPlanOffAndOnRestartsTheMemoryButKeepsThePlan)
{
    const testing::NoCompanionService noService;
    if (! noService.ready())
        GTEST_SKIP() << "port 8788 is taken";

    playMuddyVocal();
    processor.analyzeTrackSnapshot();
    const auto plan = processor.getLastPlan();
    ASSERT_FALSE (plan.actions.empty());

    // Turning applyPlan off, playing, then turning it back on is the restart under test.
    setRaw (processor, "applyPlan", 0.0f);
    playMuddyVocal (1);
    setRaw (processor, "applyPlan", 1.0f);
    // An empty block restarts the memory without adding to it (a silent one would carry the chain's tail).
    juce::AudioBuffer<float> empty (2, 0);
    process (empty);

    EXPECT_FALSE (Access::isFrozen (processor));
    EXPECT_EQ (Access::memory (processor).blockCount, 0);
    EXPECT_EQ (Access::memory (processor).maxFeatures, AudioFeatures {});
    EXPECT_TRUE (processor.getLastIssues().empty());
    // Unfreezing and clearing the memory does not drop the plan the chain was running.
    EXPECT_EQ (processor.getLastPlan(), plan);
    EXPECT_EQ (Access::runningPlan (processor), plan);

    playMuddyVocal (1);
    // 0.0106667 sec is one 512-sample block at 48 kHz, counted from the restart.
    EXPECT_TRUE (startsWith (processor.getSuggestionText(),
                             "Track analysis memory\nAnalyzed: 0.0106667 sec across 1 "
                             "blocks\n"));
}

TEST_F (ProcessorAnalysis, ResetForgetsMemoryPlanReportAndPitch)
{
    playMuddyVocal();
    ASSERT_FALSE (Access::runningPlan (processor).actions.empty());

    // Reset clears the memory, issues, both plans, last features and pitch-class counts in one
    // call, and the report shows kResetText.
    processor.resetAnalysisMemory();
    EXPECT_EQ (processor.getSuggestionText(), kResetText);
    EXPECT_TRUE (processor.getLastIssues().empty());
    EXPECT_EQ (processor.getLastPlan(), MixPlan {});
    EXPECT_EQ (Access::runningPlan (processor), MixPlan {});
    EXPECT_EQ (Access::pitchClassCounts (processor), (std::array<int, 12> {}));
    EXPECT_EQ (Access::memory (processor).blockCount, 0);
    EXPECT_EQ (processor.getLastFeatures(), AudioFeatures {});

    // A silent block is not active audio, so the reset text stays.
    playSilence();
    EXPECT_EQ (processor.getSuggestionText(), kResetText);

    // Quiet but active audio feeds the pitch-class counts again, and the hint returns to the
    // report.
    play (1, 100.0f, 0.005f);
    EXPECT_TRUE (contains (processor.getSuggestionText(), "\n- Pitch/key hint: strongest pitch classes "));
}

enum class Interruption
{
    None,
    Freeze,
    Reset
};

// Gives GoogleTest readable names for each parameter value in its output.
void PrintTo (Interruption i, std::ostream* os)
{
    *os << (i == Interruption::None     ? "nothing"
            : i == Interruption::Freeze ? "Analyze Track"
                                        : "Reset Analysis");
}

class LivePassInterleaving : public ProcessorAnalysis, public ::testing::WithParamInterface<Interruption>
{
};

// The message thread acts while the audio thread runs: its freeze or reset reaches the audio thread at
// the start of the next block, and that block's live pass does not publish over it.
TEST_P (LivePassInterleaving, FreezeOrResetInBetweenWins)
{
    const testing::NoCompanionService noService;
    if (! noService.ready())
        GTEST_SKIP() << "port 8788 is taken";

    playMuddyVocal();
    const auto planBefore = Access::runningPlan (processor);

    std::string expectedText;
    MixPlan expectedPlan;
    if (GetParam() == Interruption::Freeze)
    {
        processor.analyzeTrackSnapshot();
        expectedText = processor.getSuggestionText();
        expectedPlan = processor.getLastPlan();
    }
    else if (GetParam() == Interruption::Reset)
    {
        processor.resetAnalysisMemory();
        EXPECT_EQ (processor.getSuggestionText(), kResetText);
        EXPECT_EQ (processor.getLastPlan(), MixPlan {});
        EXPECT_EQ (processor.getAnalyzedBlockCount(), 0) << "the reset shows before the audio thread takes it";
    }

    // 83 cycles of 7781.25 Hz at 0.9 differ from the muddy vocal, so an unhindered live pass would
    // publish a new plan.
    auto block = sineBlock (7781.25f, 0.9f);
    process (block);
    if (GetParam() == Interruption::Reset)
    {
        // The memory restarts with the block after the reset: nothing heard before it remains.
        EXPECT_EQ (Access::memory (processor).blockCount, 1);
        EXPECT_TRUE (startsWith (processor.getSuggestionText(), "Track analysis memory\nAnalyzed: 0.0106667 sec across 1 blocks\n"));
        return;
    }
    if (GetParam() == Interruption::None)
    {
        EXPECT_NE (processor.getLastPlan(), planBefore) << "the block must carry something new to publish";
        EXPECT_TRUE (startsWith (processor.getSuggestionText(), "Track analysis memory\n"));
        EXPECT_EQ (Access::runningPlan (processor), processor.getLastPlan());
        return;
    }
    // After a freeze, this block's live pass replaces neither the frozen text nor the frozen plan.
    EXPECT_EQ (processor.getSuggestionText(), expectedText);
    EXPECT_EQ (processor.getLastPlan(), expectedPlan);
    if (GetParam() == Interruption::Freeze)
    {
        EXPECT_EQ (Access::runningPlan (processor), expectedPlan);
    }
}

INSTANTIATE_TEST_SUITE_P (Interruptions, LivePassInterleaving,
                          ::testing::Values (Interruption::None, Interruption::Freeze, Interruption::Reset));

TEST_F (ProcessorAnalysis, SteadyA440CountsOnTheBlockGridNeighbours)
{
    play (40, 440.0f, 0.5f);
    const auto counts = Access::pitchClassCounts (processor);
    // Each of the 40 blocks adds exactly one count, to index 8 or index 10 and to no other index.
    EXPECT_EQ (counts[8] + counts[10], 40);
    EXPECT_GT (counts[8], 0);
    EXPECT_GT (counts[10], 0);
    // The report lists the larger of the two counts first, then C.
    const auto first = counts[8] >= counts[10] ? "G#/Ab, A#/Bb, C " : "A#/Bb, G#/Ab, C ";
    EXPECT_TRUE (contains (processor.getSuggestionText(),
                           std::string ("- Pitch/key hint: strongest pitch classes ") + first +
                               "\xE2\x80\x94 rough estimate, not full key detection yet.\n"));
}

// A companion plan with a single eq low_mid_cut at 250 Hz, -2 dB, amount 0.5.
const std::string kCompanionPlan =
    R"({"diagnosis":"Companion: clear the mud.","confidence":0.8,"actions":[)"
    R"({"processor":"eq","move":"low_mid_cut","frequency_hz":250,"gain_db":-2,)"
    R"("q":1.2,"amount":0.5,"reason":"Mud around 250 Hz."}]})";
// A minimal HTTP response head; the server's reply is this head followed by a JSON body.
const std::string kHeaders = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

TEST_F (ProcessorAnalysis, AnalyzeTrackAdoptsTheCompanionsPlan)
{
    playMuddyVocal();
    testing::LoopbackCompanionServer server (
        testing::LoopbackCompanionServer::reply (kHeaders + R"({"plan":)" + kCompanionPlan + "}"));
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";

    processor.analyzeTrackSnapshot();
    const auto report = processor.getSuggestionText();
    EXPECT_TRUE (contains (report, "\nPlanner: Local Companion Service 127.0.0.1:8788\n\n"));
    const auto plan = processor.getLastPlan();
    EXPECT_EQ (plan.diagnosis, "Companion: clear the mud.");
    ASSERT_FALSE (plan.actions.empty());
    EXPECT_FLOAT_EQ (plan.actions[0].frequency_hz, 250.0f);
    EXPECT_EQ (countMove (plan, "low_mid_cut"), 1) << "the companion's cut is not doubled";
    EXPECT_EQ (countMove (plan, "de_ess"), 1) << "the frozen vocal chain completes a companion plan too";
    EXPECT_EQ (Access::runningPlan (processor), plan);
    // The request sends the role and the remembered features as JSON.
    EXPECT_TRUE (contains (server.request(), R"({"role":"Vocal","features":{"rmsDb":)"));
}

TEST_F (ProcessorAnalysis, AnalyzeTrackFallsBackWhenTheCompanionsPlanDoesNotParse)
{
    playMuddyVocal();
    testing::LoopbackCompanionServer server (testing::LoopbackCompanionServer::reply (
        kHeaders + R"({"plan":{"diagnosis":"x","confidence":0.5,"actions":"none"}})"));
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";

    processor.analyzeTrackSnapshot();
    EXPECT_TRUE (contains (processor.getSuggestionText(), "\nPlanner: Built-in fallback planner\n\n"));

    const auto memory = Access::memory (processor).maxFeatures;
    // Rebuilds what the fallback must produce: issues detected in the frozen memory, the factory's
    // plan for them, then completion for the frozen pass with the default module settings.
    const auto builtIn =
        finishPlanForTrack (PlanFactory().createPlanForIssues (
                                IssueDetector().detect (memory, TrackRole::Vocal), TrackRole::Vocal),
                            memory, TrackRole::Vocal, AnalysisPass::Frozen, defaultModules());
    EXPECT_EQ (processor.getLastPlan(), builtIn);
}

TEST_F (ProcessorAnalysis, AnalyzeTrackWithoutAServiceUsesTheBuiltInPlannerAtOnce)
{
    playMuddyVocal();
    const testing::NoCompanionService noService;
    if (! noService.ready())
        GTEST_SKIP() << "port 8788 is taken";

    const auto start = std::chrono::steady_clock::now();
    processor.analyzeTrackSnapshot();
    // Without a service, the freeze must not wait long; 500 ms is the allowance.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (500));
    EXPECT_TRUE (contains (processor.getSuggestionText(), "\nPlanner: Built-in fallback planner\n\n"));
}

// The stand-in service resets the analysis before it answers, as a click on "Reset Analysis" during the
// exchange would (or an applyPlan restart on the audio thread): the reset wins over the late freeze.
TEST_F (ProcessorAnalysis, ResetDuringTheCompanionExchangeWins)
{
    playMuddyVocal();
    // The handler runs while analyzeTrackSnapshot waits for the answer, so the reset lands in the
    // middle of the exchange.
    testing::LoopbackCompanionServer server (
        [this] (int socket, const std::atomic<bool>&)
        {
            processor.resetAnalysisMemory();
            testing::LoopbackCompanionServer::sendAll (socket,
                                                       kHeaders + R"({"plan":)" + kCompanionPlan + "}");
        });
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";

    processor.analyzeTrackSnapshot();
    EXPECT_EQ (processor.getSuggestionText(), kResetText);
    EXPECT_FALSE (Access::isFrozen (processor));
    EXPECT_EQ (processor.getLastPlan(), MixPlan {});
    EXPECT_EQ (Access::runningPlan (processor), MixPlan {});
}

TEST_F (ProcessorAnalysis, RejectedCompanionPlanIsFrozenButNotRun)
{
    playMuddyVocal();
    const auto running = Access::runningPlan (processor);
    ASSERT_FALSE (running.actions.empty());

    testing::LoopbackCompanionServer server (testing::LoopbackCompanionServer::reply (
        kHeaders +
        R"({"plan":{"diagnosis":"Brighten.","confidence":0.9,"actions":[{"processor":"eq","move":"presence_soften",)"
        R"("frequency_hz":8000,"gain_db":3,"q":1,"amount":0.5,"reason":"Air."}]}})"));
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";

    processor.analyzeTrackSnapshot();
    const auto report = processor.getSuggestionText();
    EXPECT_TRUE (contains (report,
                           "\nPlan rejected:\n- eq cut is outside safe range for move: presence_soften\n"
                           "- sibilance frequencies must not be boosted to fix sibilance\n"));
    EXPECT_FALSE (contains (report, "Active Tessivo Chain"));
    EXPECT_TRUE (Access::isFrozen (processor));
    EXPECT_EQ (processor.getLastPlan().diagnosis, "Brighten.");
    // The rejected plan is published as frozen, but the chain keeps running its earlier plan.
    EXPECT_EQ (Access::runningPlan (processor), running);

    // A host restarting the stream must not bring the rejected boost into the chain either.
    processor.prepareToPlay (kSampleRate, kBlock);
    EXPECT_EQ (Access::runningPlan (processor), running);
}

// With every block identical (three tones whose periods divide 512 samples), the plan settles; from then on
// the processor must sound exactly like one chain running without interruption.
TEST_F (ProcessorAnalysis, SettledPlanRunsLikeAnUninterruptedChain)
{
    // 300 blocks of 512 samples make 3.2 s at 48 kHz.
    constexpr int kBlocks = 300;
    std::vector<float> input (static_cast<size_t> (kBlocks * kBlock));
    for (size_t i = 0; i < input.size(); ++i)
    {
        const double t = static_cast<double> (i) / kSampleRate;
        // 281.25, 4218.75 and 7781.25 Hz fit 3, 45 and 83 cycles into a block, so every block
        // holds the same samples.
        input[i] = static_cast<float> (0.3 * std::sin (kTwoPi * 281.25 * t) +
                                       0.05 * std::sin (kTwoPi * 4218.75 * t) +
                                       0.02 * std::sin (kTwoPi * 7781.25 * t));
    }

    std::vector<float> output (input.size());
    std::vector<MixPlan> plansAfterBlock;
    for (int b = 0; b < kBlocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + b * kBlock, kBlock);
        process (buffer);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock,
                   output.begin() + b * kBlock);
        // The running plan recorded after block b was set during b's own live pass.
        plansAfterBlock.push_back (Access::runningPlan (processor));
    }

    // lastChange stays -1 only if no recorded plan ever differs from the empty one.
    int lastChange = -1;
    for (int b = 0; b < kBlocks; ++b)
        if (plansAfterBlock[static_cast<size_t> (b)] !=
            (b == 0 ? MixPlan {} : plansAfterBlock[static_cast<size_t> (b - 1)]))
            lastChange = b;
    ASSERT_GE (lastChange, 0) << "the vocal plan must have been installed";
    // Settling within the first 150 blocks leaves at least 150 blocks to compare as one
    // uninterrupted run.
    ASSERT_LT (lastChange, kBlocks / 2) << "the plan should settle";
    ASSERT_EQ (countMove (plansAfterBlock.back(), "gentle_compression"), 1);

    // The reference follows the plan changes block by block, then runs the settled part in one call.
    PlanProcessor reference;
    reference.prepare (kSampleRate, MixPlan {});
    std::vector<float> expected = input;
    // Each block is processed first and the plan updated afterwards, so a plan chosen during block
    // b acts from block b + 1.
    for (int b = 0; b <= lastChange; ++b)
    {
        reference.processMonoBuffer (expected.data() + b * kBlock, kBlock);
        if (plansAfterBlock[static_cast<size_t> (b)] != reference.getPlan())
            reference.updatePlan (plansAfterBlock[static_cast<size_t> (b)]);
    }
    const int settled = (lastChange + 1) * kBlock;
    // Everything from the block after the last change to the end goes through in one call.
    reference.processMonoBuffer (expected.data() + settled, static_cast<int> (expected.size()) - settled);

    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (output[i], expected[i], 1e-6f) << "sample " << i << ", plan settled at " << settled;
}

} // namespace
} // namespace tessivo
