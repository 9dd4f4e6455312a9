/*
 * Drives the plug-in's processBlock through the thread-local heap and lock guard and expects both
 * counts to stay at zero. Each play call synthesises a block with Material outside the guard, arms
 * the guard, runs one processBlock and adds the counts to the fixture totals. The tests vary the
 * block size, move every parameter and role, turn on spectral listening, or call analysis and
 * reset from a second thread while blocks run. The last test checks that the guard itself does see
 * an allocation and a lock.
 */
#include "AudioThreadGuard.h"

#include "../core/LoopbackCompanionServer.h"
#include "core/params/ParameterTable.h"
#include "plugin/processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;

/** Changing material: a vocal-like tone that glides and swells, noise bursts, gaps of silence. */
class Material
{
public:
    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++n)
        {
            const double t = static_cast<double> (n) / kRate;
            // Each 1.5 s cycle is 1 s of tone, then 0.5 s of silence.
            const double section = std::fmod (t, 1.5);
            double v = 0.0;
            if (section < 1.0)
            {
                // The pitch glides between 60 and 300 Hz.
                const double f = 180.0 + 120.0 * std::sin (t * 0.7);
                phase += 2.0 * 3.14159265358979 * f / kRate;
                // The level swells with the section, e.g. at section 0.5 the envelope is 0.1 + 0.3
                // * 0.5 = 0.25.
                v = (0.1 + 0.3 * section) * (std::sin (phase) + 0.3 * std::sin (3.0 * phase));
                // A 40 ms noise burst starts every 0.37 s, during the tone only.
                if (std::fmod (t, 0.37) < 0.04)
                    v += 0.2 * noise (rng);
            }
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, static_cast<float> (c == 0 ? v : 0.9 * v));
        }
    }

private:
    // The sample counter runs on across blocks and play calls, so the signal never restarts.
    long long n = 0;
    double phase = 0.0;
    std::mt19937 rng { 7 };
    std::uniform_real_distribution<double> noise { -1.0, 1.0 };
};

class AudioThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setPlayConfigDetails (2, 2, kRate, kMaxBlock);
        processor.prepareToPlay (kRate, kMaxBlock);
        set ("trackRole", 1.0f);
    }

    void set (const char* id, float raw)
    {
        auto* parameter = processor.getParameters().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        // The raw value is mapped into the parameter's normalised 0 to 1 range before it reaches
        // the host-facing setter.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
    }

    /** Runs blocks of the given sizes in turn until the seconds are played; counts only inside processBlock.
     */
    void play (double seconds, std::initializer_list<int> sizes)
    {
        // The last block may overshoot. For example, play (0.1, { 64, 333 }) has a total of 4800
        // samples and runs 25 blocks that add up to 4828.
        const auto total = static_cast<long long> (seconds * kRate);
        long long done = 0;
        std::size_t turn = 0;
        const std::vector<int> sizeList (sizes);
        while (done < total)
        {
            const int size = sizeList[turn++ % sizeList.size()];
            // The buffer and MIDI buffer are allocated before the guard is armed, so their heap
            // calls are not counted.
            juce::AudioBuffer<float> buffer (2, size);
            material.fill (buffer);
            juce::MidiBuffer midi;
            // The counters are thread-local, so only processBlock's work on this thread is
            // counted.
            testing::armAudioThreadGuard();
            processor.processBlock (buffer, midi);
            const auto counts = testing::disarmAudioThreadGuard();
            heapCalls += counts.heapCalls;
            locks += counts.locks;
            ++blocks;
            done += size;
        }
    }

    // Declared first, so JUCE is initialised before the processor is built and shut down after it
    // is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    TessivoAudioProcessor processor;
    Material material;
    long heapCalls = 0;
    long locks = 0;
    // Used only in the failure messages, to show how many blocks ran.
    long blocks = 0;
};

TEST_F (AudioThread, LearningPhaseAtEveryBlockSize)
{
    // The sizes include 1, odd sizes and the prepared maximum of 512.
    play (3.0, { 64, 512, 1, 333, 7, 128, 511 });
    EXPECT_EQ (heapCalls, 0) << "over " << blocks << " blocks";
    EXPECT_EQ (locks, 0) << "over " << blocks << " blocks";
    EXPECT_GT (processor.getAnalyzedBlockCount(), 0);
}

TEST_F (AudioThread, EveryParameterAndRoleMoved)
{
    play (0.5, { 512 });
    for (const auto& parameter : kParameters)
    {
        const float moved = parameter.kind == ParameterKind::Bool
                                ? 1.0f - parameter.defaultValue
                                : parameter.minimum + 0.37f * (parameter.maximum - parameter.minimum);
        set (parameter.id, moved);
        play (0.1, { 64, 333 });
        set (parameter.id, parameter.defaultValue);
        play (0.05, { 512 });
    }
    for (const auto& parameter : kParameters)
        if (parameter.kind == ParameterKind::Bool)
            set (parameter.id, 1.0f);
    for (int role = 0; role < static_cast<int> (kRoleChoices.size()); ++role)
    {
        set ("trackRole", static_cast<float> (role));
        play (0.2, { 256, 97 });
    }
    EXPECT_EQ (heapCalls, 0) << "over " << blocks << " blocks";
    EXPECT_EQ (locks, 0) << "over " << blocks << " blocks";
}

TEST_F (AudioThread, SpectralListeningAtEveryBlockSize)
{
    set ("spectralListening", 1.0f);
    play (5.0, { 64, 512, 1, 333, 7, 128, 511 });
    EXPECT_EQ (heapCalls, 0) << "over " << blocks << " blocks";
    EXPECT_EQ (locks, 0) << "over " << blocks << " blocks";
}

TEST_F (AudioThread, ResetAndAnalyzeFromAnotherThreadWhileBlocksRun)
{
    const std::string plan =
        R"({"plan":{"diagnosis":"companion","confidence":0.8,"actions":[)"
        R"({"processor":"eq","move":"low_mid_cut","frequency_hz":250,"gain_db":-3,"q":1.2,)"
        R"("amount":0.5,"reason":"Mud."}]}})";
    tessivo::testing::LoopbackCompanionServer server (tessivo::testing::LoopbackCompanionServer::reply (
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + plan));
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";

    std::atomic<bool> running { true };
    std::thread messageThread (
        [this, &running]
        {
            // Each round sleeps about 40 ms. The round limit ends the thread even if the blocks
            // finish later.
            for (int round = 0; running.load() && round < 6; ++round)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                processor.analyzeTrackSnapshot();
                (void)processor.getSuggestionText();
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                processor.resetAnalysisMemory();
                (void)processor.getLastPlan();
            }
        });
    // The 2 ms pauses give the message thread room to interleave with processBlock.
    for (int i = 0; i < 30; ++i)
    {
        play (0.1, { 512, 64, 201 });
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    running = false;
    messageThread.join();

    // The message thread's own allocations and locks don't count, because it never arms the guard.
    EXPECT_EQ (heapCalls, 0) << "over " << blocks << " blocks";
    EXPECT_EQ (locks, 0) << "over " << blocks << " blocks";
}

TEST (AudioThreadGuard, SeesAnAllocationAndALock)
{
    std::mutex mutex;
    testing::armAudioThreadGuard();
    std::vector<int> grown;
    grown.push_back (3);
    // The lock is taken while the guard is armed and released after it is disarmed.
    mutex.lock();
    const auto counts = testing::disarmAudioThreadGuard();
    mutex.unlock();
    EXPECT_EQ (grown.size(), 1u);
    EXPECT_GE (counts.heapCalls, 1);
    EXPECT_GE (counts.locks, 1);
}

} // namespace
} // namespace tessivo
