// The whole audio callback at 48 kHz stereo with the vocal role and every module on, once the track memory
// has settled. A replaced global operator new counts the heap allocations each block makes.

#include "plugin/processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{

std::atomic<long long> allocations { 0 };

void* countedAllocation (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new (std::size_t size)
{
    return countedAllocation (size);
}
void* operator new[] (std::size_t size)
{
    return countedAllocation (size);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

namespace
{

using tessivo::TessivoAudioProcessor;

constexpr double kRate = 48000.0;
constexpr int kLoopSamples = 48000;
constexpr double kTwoPi = 6.283185307179586;

/** One second of a vocal stand-in: a muddy fundamental, a presence partial and hiss-like highs for
    three quarters of a second, then a pause, so every cleanup move is planned (the pause asks for the gate).
 */
std::vector<float> vocalLoop()
{
    std::vector<float> loop (kLoopSamples, 0.0f);
    for (int i = 0; i < kLoopSamples * 3 / 4; ++i)
    {
        const double t = i / kRate;
        loop[static_cast<size_t> (i)] =
            static_cast<float> (0.3 * std::sin (kTwoPi * 210.0 * t) + 0.06 * std::sin (kTwoPi * 4200.0 * t) +
                                0.03 * std::sin (kTwoPi * 7900.0 * t));
    }
    return loop;
}

void setRaw (TessivoAudioProcessor& p, const char* id, float raw)
{
    auto* param = p.getParameters().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

class Session
{
public:
    explicit Session (int blockSize) : buffer (2, blockSize), loop (vocalLoop())
    {
        processor.prepareToPlay (kRate, blockSize);
        setRaw (processor, "trackRole", 1.0f); // Vocal
        setRaw (processor, "gateEnabled", 1.0f);
        setRaw (processor, "saturationEnabled", 1.0f);
        // Forty seconds of audio: the memory's maxima and with them the plan stop changing.
        for (int i = 0; i < 40 * kLoopSamples / blockSize; ++i)
            processNextBlock();
    }

    void processNextBlock()
    {
        const int n = buffer.getNumSamples();
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* out = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                out[i] = loop[static_cast<size_t> ((position + i) % kLoopSamples)];
        }
        position = (position + n) % kLoopSamples;
        processor.processBlock (buffer, midi);
    }

    TessivoAudioProcessor processor;

private:
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> loop;
    int position = 0;
};

void runSettled (benchmark::State& state, Session& session)
{
    const long long before = allocations.load();
    for (auto _ : state)
        session.processNextBlock();
    const auto counted = static_cast<double> (allocations.load() - before);

    state.counters["allocs_per_block"] = benchmark::Counter (counted, benchmark::Counter::kAvgIterations);
    state.counters["plan_actions"] = static_cast<double> (session.processor.getLastPlan().actions.size());
    state.SetItemsProcessed (state.iterations() * state.range (0));
    // Seconds per sample frame (both channels), printed with an SI prefix.
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.range (0)),
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

/** The live pass re-plans and rewrites the report on every block. */
void BM_ProcessBlockLive (benchmark::State& state)
{
    Session session (static_cast<int> (state.range (0)));
    runSettled (state, session);
}

/** After "Analyze Track" the live pass only measures: the cost of the audio path alone. */
void BM_ProcessBlockFrozen (benchmark::State& state)
{
    Session session (static_cast<int> (state.range (0)));
    session.processor.analyzeTrackSnapshot();
    runSettled (state, session);
}

} // namespace

BENCHMARK (BM_ProcessBlockLive)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_ProcessBlockFrozen)->Arg (64)->Arg (512)->Arg (2048);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
