// The framework-free pipeline alone, 48 kHz stereo, vocal role with gate and saturation on, once the track
// memory has settled: the plug-in's callback minus the host wrapper.

#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

using namespace tessivo;

constexpr double kRate = 48000.0;
constexpr int kLoopSamples = 48000;
constexpr double kTwoPi = 6.283185307179586;

/** A muddy fundamental, a presence partial and hiss-like highs for three quarters of a second, then a pause. */
std::vector<float> vocalLoop()
{
    std::vector<float> loop (kLoopSamples, 0.0f);
    for (int i = 0; i < kLoopSamples * 3 / 4; ++i)
    {
        const double t = i / kRate;
        loop[static_cast<std::size_t> (i)] =
            static_cast<float> (0.3 * std::sin (kTwoPi * 210.0 * t) + 0.06 * std::sin (kTwoPi * 4200.0 * t) +
                                0.03 * std::sin (kTwoPi * 7900.0 * t));
    }
    return loop;
}

class Session
{
public:
    Session (int blockSize, bool listening, bool toneMatch = false) : loop (vocalLoop()), left (static_cast<std::size_t> (blockSize)),
                                       right (static_cast<std::size_t> (blockSize))
    {
        auto values = defaultParameterValues();
        values[static_cast<std::size_t> (Param::TrackRole)] = 1.0f;
        values[static_cast<std::size_t> (Param::GateEnabled)] = 1.0f;
        values[static_cast<std::size_t> (Param::SaturationEnabled)] = 1.0f;
        values[static_cast<std::size_t> (Param::SpectralListening)] = listening ? 1.0f : 0.0f;
        values[static_cast<std::size_t> (Param::ToneMatch)] = toneMatch ? 1.0f : 0.0f;
        settings = settingsFromValues (values);
        track.prepare (kRate, blockSize, 2);
        for (int i = 0; i < 40 * kLoopSamples / blockSize; ++i)
            processNextBlock();
    }

    void processNextBlock()
    {
        const auto n = left.size();
        for (std::size_t i = 0; i < n; ++i)
            left[i] = right[i] = loop[(position + i) % kLoopSamples];
        position = (position + n) % kLoopSamples;
        float* channels[] = { left.data(), right.data() };
        track.process (channels, 2, static_cast<int> (n), settings);
    }

    TrackProcessor track;

private:
    ProcessorSettings settings;
    std::vector<float> loop, left, right;
    std::size_t position = 0;
};

void run (benchmark::State& state, Session& session)
{
    for (auto _ : state)
        session.processNextBlock();
    state.SetItemsProcessed (state.iterations() * state.range (0));
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.range (0)),
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

void BM_TrackProcessorLive (benchmark::State& state)
{
    Session session (static_cast<int> (state.range (0)), false);
    run (state, session);
}

/** Spectral Listening on: FFT frames, the long-term spectrum, key, role evidence and the detector. */
void BM_TrackProcessorListening (benchmark::State& state)
{
    Session session (static_cast<int> (state.range (0)), true);
    run (state, session);
}

/** Spectral Listening and Tone Match on: the curve is fitted again every twelve gated frames and its sections
    run on the EQ stage. */
void BM_TrackProcessorToneMatch (benchmark::State& state)
{
    Session session (static_cast<int> (state.range (0)), true, true);
    run (state, session);
}

} // namespace

BENCHMARK (BM_TrackProcessorLive)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_TrackProcessorListening)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_TrackProcessorToneMatch)->Arg (64)->Arg (512)->Arg (2048);
