#include "RepairSignals.h"

#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackProcessor.h"
#include "core/params/ParameterTable.h"
#include "core/repair/RepairEar.h"
#include "core/repair/RepairStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tessivo
{
namespace
{

using namespace tessivo::testing;

constexpr double kRate = 48000.0;

ProcessorSettings repairSettings (TrackRole role)
{
    auto values = defaultParameterValues();
    const auto set = [&values] (Param p, float v) { values[static_cast<std::size_t> (p)] = v; };
    set (Param::TrackRole, static_cast<float> (role));
    set (Param::RepairEnabled, 1.0f);
    set (Param::RepairAmount, 100.0f);
    for (const auto p : { Param::EqEnabled, Param::GateEnabled, Param::DeEsserEnabled, Param::CompressorEnabled,
                          Param::SaturationEnabled })
        set (p, 0.0f);
    return settingsFromValues (values);
}

/** Runs a take through the whole path in blocks of the size given; returns the output, aligned with the input
    (the latency taken off the front, the tail flushed with silence). */
Channels runAligned (TrackProcessor& track, Channels audio, const ProcessorSettings& settings, int block)
{
    const int latency = track.latencySamples (settings);
    const auto length = audio.front().size();
    for (auto& channel : audio)
        channel.resize (length + static_cast<std::size_t> (latency), 0.0f);
    for (std::size_t start = 0; start < audio.front().size(); start += static_cast<std::size_t> (block))
    {
        std::vector<float*> at;
        for (auto& channel : audio)
            at.push_back (channel.data() + start);
        track.process (at.data(), static_cast<int> (at.size()),
                       static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), audio.front().size() - start)),
                       settings);
    }
    for (auto& channel : audio)
        channel.erase (channel.begin(), channel.begin() + latency);
    return audio;
}

struct Click
{
    std::size_t start;
    int width;
};

/** Clicks 1 to 8 samples wide, of random sign, 12 to 24 dB over the take around them, about every 0.4 s. */
std::vector<Click> injectClicks (Channels& audio, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> width (1, 8);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<Click> clicks;
    const auto length = audio.front().size();
    for (auto start = static_cast<std::size_t> (0.3 * kRate); start + 64 < length;
         start += static_cast<std::size_t> ((0.3 + 0.2 * unit (random)) * kRate))
    {
        double squares = 0.0;
        for (std::size_t i = start - 240; i < start + 240; ++i)
            squares += static_cast<double> (audio[0][i]) * audio[0][i];
        const double level = std::max (std::sqrt (squares / 480.0), 1.0e-3);
        const double amplitude = std::min (0.9, level * std::pow (10.0, (12.0 + 12.0 * unit (random)) / 20.0));
        const double sign = unit (random) < 0.5 ? -1.0 : 1.0;
        const int w = width (random);
        for (int i = 0; i < w; ++i)
        {
            const auto value = static_cast<float> (sign * amplitude * (0.5 + 0.5 * unit (random)));
            for (auto& channel : audio)
                channel[start + static_cast<std::size_t> (i)] += value;
        }
        clicks.push_back ({ start, w });
    }
    return clicks;
}

double errorEnergy (const Channels& a, const Channels& b, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = from; i < std::min (to, a[c].size()); ++i)
            sum += std::pow (static_cast<double> (a[c][i]) - b[c][i], 2.0);
    return sum;
}

class ClicksAtBlockSize : public ::testing::TestWithParam<int>
{
};

// Clicks are placed within 5 ms of their centres in the input, at the same times whatever the block size and
// the latency, few other events are, and each is interpolated away.
TEST_P (ClicksAtBlockSize, AreFoundAtTheirTimesAndInterpolated)
{
    const auto clean = makeTake (8.0, kRate, 2, 5);
    auto faulty = clean;
    const auto clicks = injectClicks (faulty, 9);

    TrackProcessor track;
    track.prepare (kRate, GetParam(), 2);
    const auto out = runAligned (track, faulty, repairSettings (TrackRole::Guitar), GetParam());
    TrackProcessor reference;
    reference.prepare (kRate, 512, 2);
    runAligned (reference, faulty, repairSettings (TrackRole::Guitar), 512);

    const auto heard = track.getRepairHearing();
    ASSERT_TRUE (heard.clicks.found);
    const auto& events = heard.clicks.events;
    EXPECT_TRUE (events == reference.getRepairHearing().clicks.events);
    int matched = 0;
    for (int i = 0; i < events.listed; ++i)
    {
        const auto near = [at = events.seconds[static_cast<std::size_t> (i)]] (const Click& click) {
            return std::abs ((static_cast<double> (click.start) + 0.5 * (click.width - 1)) / kRate - at) <= 0.005;
        };
        matched += std::any_of (clicks.begin(), clicks.end(), near) ? 1 : 0;
    }
    EXPECT_GE (matched, static_cast<int> (0.9 * static_cast<double> (clicks.size())));
    EXPECT_LE (events.listed - matched, events.listed / 10);
    // Repaired once the fault is heard: from the third click on.
    const auto from = clicks[2].start + 64;
    const double before = errorEnergy (faulty, clean, from, clean.front().size());
    const double after = errorEnergy (out, clean, from, clean.front().size());
    EXPECT_GT (10.0 * std::log10 (before / after), 15.0);
}

INSTANTIATE_TEST_SUITE_P (ClickBlocks, ClicksAtBlockSize, ::testing::Values (64, 333, 512, 4096));

/** Drum hits: a pitched thump with a hard attack and a burst of noise, decaying, every quarter second. */
Channels makeDrums (double seconds, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> noise;
    const auto length = static_cast<std::size_t> (seconds * kRate);
    Channels audio (2, std::vector<float> (length, 0.0f));
    const auto hit = static_cast<std::size_t> (0.25 * kRate);
    for (std::size_t start = 0; start < length; start += hit)
    {
        const bool snare = (start / hit) % 2 == 1;
        for (std::size_t i = 0; i < hit && start + i < length; ++i)
        {
            const double t = static_cast<double> (i) / kRate;
            const double x = snare ? 0.4 * noise (random) * std::exp (-t / 0.05) + 0.2 * std::sin (2.0 * kTestPi * 190.0 * t) * std::exp (-t / 0.03)
                                   : 0.8 * std::sin (2.0 * kTestPi * (50.0 + 100.0 * std::exp (-t / 0.01)) * t) * std::exp (-t / 0.08);
            audio[0][start + i] = static_cast<float> (x);
            audio[1][start + i] = static_cast<float> (0.9 * x);
        }
    }
    return audio;
}

// A drum's attack is a sound of its own, not a click; nor is a clean take's note onset.
TEST (Clicks, DrumHitsAndNoteOnsetsAreNotClicks)
{
    for (const auto& take : { makeDrums (6.0, 3), makeTake (8.0, kRate, 2, 17) })
    {
        RepairEar ear;
        ear.prepare (kRate, 2, 512);
        for (std::size_t start = 0; start < take.front().size(); start += 512)
        {
            const float* at[] = { take[0].data() + start, take[1].data() + start };
            ear.process (at, 2, static_cast<int> (std::min<std::size_t> (512, take.front().size() - start)));
        }
        const auto heard = ear.judge ({});
        EXPECT_EQ (heard.clicks.events.count, 0);
        EXPECT_FALSE (heard.clipping.found);
    }
}

// A take clipped at the interface and normalised later: the ceiling is found where it lies, the runs
// counted, and the restored peaks are nearer the original than the flat tops.
TEST (Clipping, FoundAtItsCeilingAndRestored)
{
    const auto original = makeTake (8.0, kRate, 2, 23);
    std::vector<float> magnitudes;
    for (const auto& channel : original)
        for (const float x : channel)
            magnitudes.push_back (std::abs (x));
    std::nth_element (magnitudes.begin(), magnitudes.begin() + static_cast<long> (magnitudes.size() * 995 / 1000), magnitudes.end());
    const float threshold = magnitudes[magnitudes.size() * 995 / 1000];
    const float ceiling = 0.708f;
    const float gain = ceiling / threshold;
    auto clipped = original;
    auto reference = original;
    int runs = 0;
    for (std::size_t c = 0; c < clipped.size(); ++c)
    {
        bool inRun = false;
        float sign = 0.0f;
        for (std::size_t i = 0; i < clipped[c].size(); ++i)
        {
            const float x = clipped[c][i];
            const bool over = std::abs (x) >= threshold;
            runs += over && ! (inRun && (x < 0.0f ? -1.0f : 1.0f) == sign) ? 1 : 0;
            inRun = over;
            sign = x < 0.0f ? -1.0f : 1.0f;
            clipped[c][i] = gain * std::clamp (x, -threshold, threshold);
            reference[c][i] = gain * x;
        }
    }

    TrackProcessor track;
    track.prepare (kRate, 512, 2);
    const auto out = runAligned (track, clipped, repairSettings (TrackRole::Keys), 512);
    const auto heard = track.getRepairHearing();
    ASSERT_TRUE (heard.clipping.found);
    EXPECT_NEAR (heard.clipping.ceiling, ceiling, 0.001);
    EXPECT_EQ (heard.clipping.runs, runs);

    double before = 0.0;
    double after = 0.0;
    for (std::size_t c = 0; c < clipped.size(); ++c)
        for (auto i = static_cast<std::size_t> (kRate); i < clipped[c].size(); ++i)
            if (std::abs (reference[c][i]) > ceiling)
            {
                before += std::pow (clipped[c][i] - reference[c][i], 2.0);
                after += std::pow (out[c][i] - reference[c][i], 2.0);
            }
    EXPECT_GT (10.0 * std::log10 (before / after), 2.0);
}

/** A voice-like take: a glottal buzz (harmonics of 110-220 Hz, falling 12 dB an octave) in syllables with
    pauses, and, with pops, a 25 ms thump at 70 Hz at the start of each phrase. */
Channels makeVoice (double seconds, bool pops, std::vector<double>& popTimes)
{
    const auto length = static_cast<std::size_t> (seconds * kRate);
    Channels audio (1, std::vector<float> (length, 0.0f));
    const auto phrase = static_cast<std::size_t> (0.8 * kRate);
    for (std::size_t start = static_cast<std::size_t> (0.2 * kRate); start + phrase < length; start += phrase)
    {
        const double f0 = 110.0 + 110.0 * static_cast<double> ((start / phrase) % 5) / 4.0;
        const auto voiced = static_cast<std::size_t> (0.5 * kRate);
        for (std::size_t i = 0; i < voiced; ++i)
        {
            const double t = static_cast<double> (i) / kRate;
            const double envelope = std::min (1.0, t / 0.02) * std::min (1.0, (0.5 - t) / 0.05);
            double x = 0.0;
            for (int h = 2; h * f0 < 4000.0; ++h)
                x += std::sin (2.0 * kTestPi * h * f0 * t) / (h * h);
            audio[0][start + i] += static_cast<float> (0.3 * envelope * x);
        }
        if (pops)
        {
            const auto burst = static_cast<std::size_t> (0.025 * kRate);
            for (std::size_t i = 0; i < burst; ++i)
            {
                const double t = static_cast<double> (i) / kRate;
                audio[0][start + i] += static_cast<float> (0.4 * std::min (1.0, t / 0.002) * std::sin (2.0 * kTestPi * 70.0 * t) * std::exp (-t / 0.008));
            }
            popTimes.push_back ((static_cast<double> (start) + 0.5 * static_cast<double> (burst)) / kRate);
        }
    }
    return audio;
}

// Pops are found on a voice and cut while they last; an instrument's track is not listened to for them.
TEST (Plosives, FoundAndCutOnAVoiceNotOnAnInstrument)
{
    std::vector<double> pops;
    const auto take = makeVoice (8.0, true, pops);
    std::vector<double> none;
    const auto clean = makeVoice (8.0, false, none);

    TrackProcessor voice;
    voice.prepare (kRate, 512, 1);
    const auto out = runAligned (voice, take, repairSettings (TrackRole::Vocal), 512);
    const auto heard = voice.getRepairHearing();
    ASSERT_TRUE (heard.plosives.found);
    int matched = 0;
    for (const double at : pops)
        for (int i = 0; i < heard.plosives.events.listed; ++i)
            matched += std::abs (heard.plosives.events.seconds[static_cast<std::size_t> (i)] - at) <= 0.025 ? 1 : 0;
    EXPECT_GE (matched, static_cast<int> (0.9 * static_cast<double> (pops.size())));
    EXPECT_LE (heard.plosives.events.count, static_cast<int> (pops.size()));

    // Once heard (from the third phrase on), the thump's energy is cut by far.
    const auto from = static_cast<std::size_t> (2.6 * kRate);
    const double before = errorEnergy (take, clean, from, take.front().size());
    const double after = errorEnergy (out, clean, from, take.front().size());
    EXPECT_GT (10.0 * std::log10 (before / after), 4.0);

    TrackProcessor guitar;
    guitar.prepare (kRate, 512, 1);
    runAligned (guitar, take, repairSettings (TrackRole::Guitar), 512);
    EXPECT_FALSE (guitar.getRepairHearing().plosives.found);
    EXPECT_EQ (guitar.getRepairHearing().plosives.events.count, 0);
}

class RepairLatencyAtRate : public ::testing::TestWithParam<double>
{
};

// The event repairs look ahead within the noise reducer's frame: the one latency stays within 25 ms.
TEST_P (RepairLatencyAtRate, StaysWithin25Ms)
{
    const int latency = RepairStage::latencyFor (GetParam());
    EXPECT_GT (latency, 0);
    EXPECT_LE (latency, static_cast<int> (0.025 * GetParam()));
}

INSTANTIATE_TEST_SUITE_P (RepairRates, RepairLatencyAtRate,
                          ::testing::Values (8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0));

} // namespace
} // namespace tessivo
