#include "RepairSignals.h"

#include "core/repair/HumCanceller.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessivo
{
namespace
{

using namespace tessivo::testing;

struct RemovalCase
{
    const char* name;
    double rate;
    int channels;
    double fundamentalHz;
    /** Where the canceller is aimed: the detector's estimate, a little off. */
    double aimedHz;
    int harmonics;
    double underDb;
    /** Hertz the hum drifts by over the take. */
    double driftHz;
    double removedDb;
};

class HumRemoved : public ::testing::TestWithParam<RemovalCase>
{
};

/** The hum left in the output against the hum put in, after the first two seconds the ear needs; what the
    canceller takes from the music counts as left over too. */
TEST_P (HumRemoved, FarMoreThanTheMusicLoses)
{
    const auto& p = GetParam();
    const double seconds = 20.0;
    const auto take = makeTake (seconds, p.rate, p.channels, 21);
    auto hum = makeHum (take, p.rate, p.fundamentalHz, p.harmonics, p.underDb, 5);
    if (p.driftHz != 0.0)
    {
        // The same harmonics gliding: rebuilt sample by sample from a drifting phase.
        const double scale = std::sqrt (programmePower (take, p.rate) * std::pow (10.0, -p.underDb / 10.0) /
                                        (0.5 * p.harmonics));
        double phase = 0.0;
        for (std::size_t i = 0; i < hum.front().size(); ++i)
        {
            const double hz = p.fundamentalHz + p.driftHz * static_cast<double> (i) / (seconds * p.rate);
            phase += 2.0 * kTestPi * hz / p.rate;
            double x = 0.0;
            for (int h = 1; h <= p.harmonics; ++h)
                x += std::sin (h * phase + h);
            for (auto& channel : hum)
                channel[i] = static_cast<float> (scale * x);
        }
    }
    auto audio = added (take, hum);
    HumCanceller canceller;
    canceller.prepare (p.rate, p.channels);
    canceller.setTarget (static_cast<float> (p.aimedHz), (1u << p.harmonics) - 1u);
    auto channels = pointers (audio);
    for (std::size_t start = 0; start < audio.front().size(); start += 512)
    {
        std::vector<float*> at;
        for (auto* c : channels)
            at.push_back (c + start);
        canceller.process (at.data(), p.channels,
                           static_cast<int> (std::min<std::size_t> (512, audio.front().size() - start)), 1.0f);
    }
    const auto from = static_cast<std::size_t> (2.0 * p.rate);
    const auto to = audio.front().size();
    Channels silence (take.size(), std::vector<float> (to, 0.0f));
    const double injected = differenceEnergy (hum, silence, from, to);
    const double left = differenceEnergy (audio, take, from, to);
    EXPECT_GT (10.0 * std::log10 (injected / left), p.removedDb);
}

INSTANTIATE_TEST_SUITE_P (
    Hums, HumRemoved,
    ::testing::Values (RemovalCase { "Steady50", 48000.0, 1, 50.0, 50.0, 6, 25.0, 0.0, 12.0 },
                       RemovalCase { "Aimed0_01Off", 48000.0, 2, 60.3, 60.29, 5, 20.0, 0.0, 10.0 },
                       RemovalCase { "Drifting", 44100.0, 1, 49.8, 49.8, 4, 20.0, 0.02, 5.0 },
                       RemovalCase { "DeepAndHigh", 96000.0, 2, 50.1, 50.1, 8, 30.0, 0.0, 6.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Aimed at a hum that is not there, the canceller takes next to nothing from the music: only what sits within
// a fraction of a hertz of the harmonics for seconds, weighed down by how unsure the model is.
TEST (HumCanceller, TakesAlmostNothingFromMusicWithoutHum)
{
    const double rate = 48000.0;
    const auto take = makeTake (20.0, rate, 1, 23);
    auto audio = take;
    HumCanceller canceller;
    canceller.prepare (rate, 1);
    canceller.setTarget (50.0f, 0x3fu);
    for (std::size_t start = 0; start < audio[0].size(); start += 512)
    {
        float* at = audio[0].data() + start;
        canceller.process (&at, 1, static_cast<int> (std::min<std::size_t> (512, audio[0].size() - start)), 1.0f);
    }
    const auto from = static_cast<std::size_t> (2.0 * rate);
    const double lost = differenceEnergy (audio, take, from, audio[0].size()) /
                        static_cast<double> (audio[0].size() - from);
    EXPECT_LT (10.0 * std::log10 (lost / programmePower (take, rate)), -40.0);
}

} // namespace
} // namespace tessivo
