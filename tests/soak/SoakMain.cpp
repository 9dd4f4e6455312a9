// Long run of the processor under hostile automation, for the sanitizer build (scripts/soak.sh); not a CI
// test. The audio thread runs random block sizes up to the prepared size and automates every parameter with
// random values, non-finite ones included; a second thread saves and restores the state meanwhile. Every
// output sample must be finite and every parameter value too, and the resident memory must level off.

#include "plugin/processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

constexpr int kMaxBlock = 2048;
constexpr double kSampleRate = 48000.0;

long residentKiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

float hostileValue (std::mt19937& rng)
{
    static constexpr float special[] = { std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         -1.0f,
                                         2.0f,
                                         1.0e30f };
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    if (unit (rng) < 0.15f)
        return special[std::uniform_int_distribution<int> (0, std::size (special) - 1) (rng)];
    return unit (rng);
}

} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 60.0;
    const unsigned seed = argc > 2 ? static_cast<unsigned> (std::strtoul (argv[2], nullptr, 10)) : 1u;
    juce::ScopedJuceInitialiser_GUI juce;

    tessivo::TessivoAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, kSampleRate, kMaxBlock);
    processor.prepareToPlay (kSampleRate, kMaxBlock);
    // The processor's own getParameters() is its parameter tree; the host's flat list is the base's.
    const auto& parameters = processor.juce::AudioProcessor::getParameters();

    std::atomic<bool> running { true };
    std::atomic<long> stateRounds { 0 };
    std::thread stateThread (
        [&]
        {
            std::mt19937 rng (seed + 1);
            std::vector<juce::MemoryBlock> saved;
            while (running.load())
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                saved.push_back (state);
                if (saved.size() > 8)
                    saved.erase (saved.begin());
                const auto& pick =
                    saved[std::uniform_int_distribution<std::size_t> (0, saved.size() - 1) (rng)];
                processor.setStateInformation (pick.getData(), static_cast<int> (pick.getSize()));
                ++stateRounds;
                std::this_thread::sleep_for (
                    std::chrono::milliseconds (std::uniform_int_distribution<int> (1, 20) (rng)));
            }
        });

    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, kMaxBlock);
    juce::MidiBuffer midi;
    long blocks = 0, samples = 0, nonFiniteSamples = 0, nonFiniteParameters = 0;
    std::vector<long> rss;
    const auto start = std::chrono::steady_clock::now();
    auto nextSample = start;
    int status = 0;

    for (;;)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextSample)
        {
            rss.push_back (residentKiB());
            nextSample += std::chrono::seconds (1);
        }
        if (std::chrono::duration<double> (now - start).count() >= seconds)
            break;

        for (auto* p : parameters)
            if (std::uniform_int_distribution<int> (0, 3) (rng) == 0)
                p->setValueNotifyingHost (hostileValue (rng));

        const int length = std::uniform_int_distribution<int> (1, kMaxBlock) (rng);
        buffer.setSize (2, length, false, false, true);
        // Occasional loud passages: with both gains at +24 dB they reach the output's finite limits.
        const float level = std::uniform_int_distribution<int> (0, 50) (rng) == 0 ? 8.0f : 1.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, level * signal (rng));
        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    ++nonFiniteSamples;
        for (auto* p : parameters)
            if (! std::isfinite (p->getValue()))
                ++nonFiniteParameters;
        ++blocks;
        samples += length;
    }

    running = false;
    stateThread.join();
    processor.releaseResources();

    // Flat memory: the last sample within 4 MiB of the one taken a tenth of the way in (after warm-up).
    const auto settled = rss.empty() ? 0L : rss[rss.size() / 10];
    const auto last = rss.empty() ? 0L : rss.back();
    long peak = 0;
    for (const auto r : rss)
        peak = std::max (peak, r);
    std::printf ("soak: %.0f s, %ld blocks, %ld samples per channel (%.1f x real time), %ld state rounds\n",
                 seconds, blocks, samples, static_cast<double> (samples) / kSampleRate / seconds,
                 stateRounds.load());
    std::printf ("soak: non-finite output samples %ld, non-finite parameter reads %ld\n", nonFiniteSamples,
                 nonFiniteParameters);
    std::printf (
        "soak: resident memory %ld KiB at the start, %ld KiB at 10%%, %ld KiB at the end, %ld KiB peak "
        "(%zu samples)\n",
        rss.empty() ? 0L : rss.front(), settled, last, peak, rss.size());
    if (nonFiniteSamples != 0 || nonFiniteParameters != 0)
        status = 1;
    if (last - settled > 4 * 1024)
    {
        std::printf ("soak: memory grew by %ld KiB\n", last - settled);
        status = 1;
    }
    std::printf ("soak: %s\n", status == 0 ? "clean" : "FAILED");
    return status;
}
