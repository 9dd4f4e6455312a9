// The noise reducer on the audio thread: one 512-sample stereo block at 48 kHz while it reduces a floor it
// has found, and while it only listens.

#include "core/repair/NoiseReducer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace tessivo;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** Notes with pauses over white noise 30 dB down: a track whose floor the reducer finds. */
void fillNoisyTune (std::vector<float>& left, std::vector<float>& right)
{
    static constexpr double notes[] = { 220.0, 277.2, 329.6, 392.0 };
    std::mt19937 random (7);
    std::normal_distribution<float> gauss (0.0f, 0.004f);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        const double t = static_cast<double> (i) / kRate;
        const bool sounding = std::fmod (t, 1.0) < 0.6;
        const double f = notes[static_cast<std::size_t> (t) % 4];
        double x = 0.0;
        for (int k = 1; sounding && k <= 5; ++k)
            x += 0.3 / k * std::sin (6.283185307179586 * f * k * t);
        left[i] = static_cast<float> (x) + gauss (random);
        right[i] = static_cast<float> (0.9 * x) + gauss (random);
    }
}

void run (benchmark::State& state, bool reduce)
{
    // Eight seconds, made up front and played in a loop; the first pass learns the floor untimed.
    const auto loop = static_cast<std::size_t> (8 * kRate) / kBlock * kBlock;
    std::vector<float> left (loop), right (loop), workLeft (kBlock), workRight (kBlock);
    fillNoisyTune (left, right);
    auto reducer = std::make_unique<NoiseReducer>();
    reducer->prepare (kRate, 2);
    std::size_t position = 0;
    const auto block = [&]
    {
        std::copy_n (left.begin() + static_cast<std::ptrdiff_t> (position), kBlock, workLeft.begin());
        std::copy_n (right.begin() + static_cast<std::ptrdiff_t> (position), kBlock, workRight.begin());
        float* channels[] = { workLeft.data(), workRight.data() };
        if (reduce)
            reducer->process (channels, 2, kBlock, 1.0f);
        else
            reducer->analyse (channels, 2, kBlock);
        position = (position + kBlock) % loop;
    };
    for (std::size_t i = 0; i < loop / kBlock; ++i)
        block();
    if (! reducer->reading().found)
        state.SkipWithError ("the floor was not found");
    for (auto _ : state)
    {
        block();
        benchmark::DoNotOptimize (workLeft.data());
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}

void BM_NoiseReducerReducing (benchmark::State& state)
{
    run (state, true);
}

void BM_NoiseReducerListening (benchmark::State& state)
{
    run (state, false);
}

} // namespace

BENCHMARK (BM_NoiseReducerReducing)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_NoiseReducerListening)->Unit (benchmark::kMicrosecond);
