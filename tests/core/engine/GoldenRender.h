#pragma once

// A fixed programme and a few settings, rendered block by block; the digest of the output is what both the
// plug-in and the framework-free pipeline must produce, bit for bit.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

namespace tessivo::testing
{

struct GoldenCase
{
    const char* name;
    /** Parameter ID and raw value, applied over the defaults. */
    std::vector<std::pair<const char*, float>> parameters;
    /** FNV-1a over the output's sample bits, channel-interleaved. */
    std::uint64_t digest;

    friend void PrintTo (const GoldenCase& c, std::ostream* os) { *os << c.name; }
};

constexpr double kGoldenRate = 48000.0;
constexpr int kGoldenChannels = 2;
constexpr int kGoldenMaxBlock = 512;
constexpr int kGoldenFrames = 4 * 48000 + 123;

/** Harmonic tones that glide, a noise hiss with bursts, and kick-like thumps: enough to raise issues,
    plan and run every stage. */
inline std::vector<std::vector<float>> goldenProgramme()
{
    std::vector<std::vector<float>> out (kGoldenChannels, std::vector<float> (kGoldenFrames));
    std::uint32_t noise = 12345u;
    double phase = 0.0;
    for (int i = 0; i < kGoldenFrames; ++i)
    {
        const double t = i / kGoldenRate;
        const double f0 = 180.0 + 60.0 * std::sin (2.0 * M_PI * 0.5 * t);
        phase += 2.0 * M_PI * f0 / kGoldenRate;
        double tone = 0.0;
        for (int h = 1; h <= 6; ++h)
            tone += std::sin (h * phase) / h;
        noise = noise * 1664525u + 1013904223u;
        const double white = (static_cast<double> (noise >> 8) / 8388608.0) - 1.0;
        const double burst = std::fmod (t, 0.75) < 0.12 ? 0.35 : 0.04;
        const double beat = std::fmod (t, 0.5);
        const double thump = std::exp (-beat * 30.0) * std::sin (2.0 * M_PI * 55.0 * beat);
        const double mono = 0.25 * tone + burst * white + 0.5 * thump;
        out[0][static_cast<std::size_t> (i)] = static_cast<float> (mono);
        out[1][static_cast<std::size_t> (i)] = static_cast<float> (0.8 * mono + 0.1 * white);
    }
    return out;
}

/** Block lengths cycle through these, so odd lengths and single samples are part of the render. */
inline constexpr std::array<int, 6> kGoldenBlocks { 512, 100, 1, 480, 37, 512 };

inline void addToDigest (std::uint64_t& digest, float sample)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &sample, sizeof bits);
    for (int b = 0; b < 4; ++b)
    {
        digest ^= (bits >> (8 * b)) & 0xffu;
        digest *= 1099511628211ull;
    }
}

/** Runs the programme through process (channels, numChannels, numSamples) and digests the output. */
template <typename Process> std::uint64_t renderGolden (Process&& process)
{
    auto audio = goldenProgramme();
    std::uint64_t digest = 1469598103934665603ull;
    std::size_t next = 0;
    for (int start = 0; start < kGoldenFrames; ++next)
    {
        const int n = std::min (kGoldenBlocks[next % kGoldenBlocks.size()], kGoldenFrames - start);
        std::array<float*, kGoldenChannels> channels {};
        for (int c = 0; c < kGoldenChannels; ++c)
            channels[static_cast<std::size_t> (c)] = audio[static_cast<std::size_t> (c)].data() + start;
        process (channels.data(), kGoldenChannels, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < kGoldenChannels; ++c)
                addToDigest (digest, channels[static_cast<std::size_t> (c)][i]);
        start += n;
    }
    return digest;
}

inline const std::vector<GoldenCase>& goldenCases()
{
    static const std::vector<GoldenCase> cases {
        { "VocalDefaults", { { "trackRole", 1.0f } }, 0x1ce515eea1241462ull },
        { "DrumsEverythingOn",
          { { "trackRole", 2.0f }, { "gateEnabled", 1.0f }, { "saturationEnabled", 1.0f }, { "delayEnabled", 1.0f },
            { "cleanupAmount", 60.0f }, { "inputGainDb", 3.0f }, { "outputGainDb", -2.0f } },
          0x67a945c9e2f5a0d3ull },
        { "MasterLevelMatchCompare", { { "trackRole", 8.0f }, { "levelMatch", 1.0f }, { "compare", 1.0f } },
          0xf6e19a7298712398ull },
        { "AutoPlanOff", { { "applyPlan", 0.0f }, { "delayEnabled", 1.0f }, { "eqAmount", 40.0f } },
          0xf9b9eb2a2bfad1deull },
    };
    return cases;
}

} // namespace tessivo::testing
