// Spectral Listening's parts on the audio thread: the analyzer per block, and one judgement of the long-term
// statistics, which lands whole in the block where it falls due.

#include "core/spectral/SpectralAnalyzer.h"
#include "core/spectral/SpectralDetector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace tessivo;

constexpr double kRate = 48000.0;

/** A few partials that move note by note, with a little noise: frames that differ, as music does. */
void fillTune (std::vector<float>& left, std::vector<float>& right, std::size_t start)
{
    static constexpr double notes[] = { 110.0, 146.8, 164.8, 130.8 };
    std::uint32_t noise = 12345u + static_cast<std::uint32_t> (start);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        const auto n = start + i;
        const double f = notes[(n / 12000) % 4];
        const double t = static_cast<double> (n) / kRate;
        double x = 0.0;
        for (int k = 1; k <= 8; ++k)
            x += 0.2 / k * std::sin (6.283185307179586 * f * k * t);
        noise = noise * 1664525u + 1013904223u;
        const double hiss = 0.01 * (static_cast<double> (noise >> 8) / 8388608.0 - 1.0);
        left[i] = static_cast<float> (x + hiss);
        right[i] = static_cast<float> (x - hiss);
    }
}

void BM_SpectralAnalyzerBlock (benchmark::State& state)
{
    const auto blockSize = static_cast<std::size_t> (state.range (0));
    // Four seconds, made up front and played in a loop, so that only the analyzer is timed.
    const auto loop = static_cast<std::size_t> (4 * kRate) / blockSize * blockSize;
    std::vector<float> left (loop), right (loop);
    fillTune (left, right, 0);
    auto analyzer = std::make_unique<SpectralAnalyzer>();
    analyzer->prepare (kRate, 2);
    std::size_t position = 0;
    for (auto _ : state)
    {
        const float* channels[] = { left.data() + position, right.data() + position };
        analyzer->process (channels, 2, static_cast<int> (blockSize));
        position = (position + blockSize) % loop;
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
}

void BM_SpectralJudgement (benchmark::State& state)
{
    auto analyzer = std::make_unique<SpectralAnalyzer>();
    analyzer->prepare (kRate, 2);
    std::vector<float> left (512), right (512);
    const float* channels[] = { left.data(), right.data() };
    for (std::size_t position = 0; position < static_cast<std::size_t> (10 * kRate); position += 512)
    {
        fillTune (left, right, position);
        analyzer->process (channels, 2, 512);
    }
    const auto& stats = analyzer->longTerm().statistics();
    // Every kind judged, sibilance too: the most one judgement costs.
    for (auto _ : state)
        benchmark::DoNotOptimize (detectSpectralProblems (stats, spectralNorm (NormRole::Keys), true));
}

} // namespace

BENCHMARK (BM_SpectralAnalyzerBlock)->Arg (64)->Arg (512);
BENCHMARK (BM_SpectralJudgement)->Unit (benchmark::kMicrosecond);
