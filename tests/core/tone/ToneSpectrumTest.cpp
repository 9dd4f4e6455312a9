/*
 * Tests ToneSpectrum's byte encoding and its arithmetic. The byte tests round-trip a fixed
 * spectrum and require that any flipped bit, wrong length, null pointer or impossible figure gives
 * no value rather than a partial spectrum. The remaining tests check averaging weighted by frame
 * count and the spectrum heard between two SpectralStatistics snapshots.
 */
#include "core/tone/ToneSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tessivo
{
namespace
{

ToneSpectrum someSpectrum()
{
    ToneSpectrum s;
    s.usableBands = 58;
    s.frames = 1234;
    for (int b = 0; b < s.usableBands; ++b)
        s.levelDb[static_cast<std::size_t> (b)] = -20.0f - 0.37f * static_cast<float> (b);
    return s;
}

TEST (ToneSpectrumBytes, ARoundTripGivesTheSameSpectrum)
{
    const auto s = someSpectrum();
    const auto bytes = toneSpectrumBytes (s);
    const auto read = toneSpectrumFromBytes (bytes.data(), bytes.size());
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (*read, s);
    const auto none = toneSpectrumBytes (ToneSpectrum {});
    // An empty spectrum also round-trips, and still reads back as empty.
    ASSERT_TRUE (toneSpectrumFromBytes (none.data(), none.size()).has_value());
    EXPECT_TRUE (toneSpectrumFromBytes (none.data(), none.size())->empty());
}

TEST (ToneSpectrumBytes, AnyDamageIsRefusedWhole)
{
    const auto bytes = toneSpectrumBytes (someSpectrum());
    // Each byte is tried with its lowest and its highest bit flipped: twice as many cases as there
    // are bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        for (const std::uint8_t flip : { 0x01, 0x80 })
        {
            auto damaged = bytes;
            damaged[i] ^= flip;
            EXPECT_FALSE (toneSpectrumFromBytes (damaged.data(), damaged.size()).has_value()) << "byte " << i;
        }
    EXPECT_FALSE (toneSpectrumFromBytes (bytes.data(), bytes.size() - 1).has_value());
    auto longer = bytes;
    longer.push_back (0);
    EXPECT_FALSE (toneSpectrumFromBytes (longer.data(), longer.size()).has_value());
    EXPECT_FALSE (toneSpectrumFromBytes (nullptr, 0).has_value());
}

TEST (ToneSpectrumBytes, AWellFormedBlobWithImpossibleFiguresIsRefused)
{
    // Rewritten with a valid hash, so only the figures themselves can be what is refused.
    const auto rehashed = [] (ToneSpectrum s) { return toneSpectrumBytes (s); };
    auto tooMany = someSpectrum();
    // One band beyond the number that exists.
    tooMany.usableBands = SpectralBands::kCount + 1;
    auto bytes = rehashed (tooMany);
    EXPECT_FALSE (toneSpectrumFromBytes (bytes.data(), bytes.size()).has_value());
    auto notFinite = someSpectrum();
    notFinite.levelDb[3] = std::nanf ("");
    bytes = rehashed (notFinite);
    EXPECT_FALSE (toneSpectrumFromBytes (bytes.data(), bytes.size()).has_value());
    auto framesWithoutBands = someSpectrum();
    // Frames are kept at 1234 while there are no usable bands.
    framesWithoutBands.usableBands = 0;
    bytes = rehashed (framesWithoutBands);
    EXPECT_FALSE (toneSpectrumFromBytes (bytes.data(), bytes.size()).has_value());
}

TEST (ToneSpectrum, ReferencesAverageByTheFramesEachHolds)
{
    auto a = someSpectrum();
    a.frames = 300;
    auto b = a;
    b.frames = 100;
    b.usableBands = 50;
    for (auto& level : b.levelDb)
        level += 4.0f;
    const auto mean = averageToneSpectra (a, b);
    EXPECT_EQ (mean.frames, 400u);
    // The mean keeps the smaller band count of the two.
    EXPECT_EQ (mean.usableBands, 50);
    // Weights 300 and 100 put the mean 4 × 100 / 400 = 1 dB above a.
    EXPECT_NEAR (mean.levelDb[10], a.levelDb[10] + 1.0f, 1.0e-4);
    // An empty side contributes nothing, and the other spectrum comes back unchanged.
    EXPECT_EQ (averageToneSpectra (a, ToneSpectrum {}), a);
    EXPECT_EQ (averageToneSpectra (ToneSpectrum {}, b), b);
}

TEST (ToneSpectrum, WhatWasHeardSinceABaselineExcludesWhatCameBefore)
{
    SpectralStatistics before;
    before.usableBands = 10;
    before.frames = 4;
    // levelSum holds the sum of the per-frame dB levels: four frames at -10 dB.
    before.levelSum[2] = 4 * -10.0;
    auto after = before;
    after.frames = 6;
    // Two more frames at -30 dB: (-100 − (-40)) / (6 − 4) = -30 dB.
    after.levelSum[2] += 2 * -30.0;
    EXPECT_FLOAT_EQ (toneSpectrumBetween (after, before).levelDb[2], -30.0f);
    EXPECT_EQ (toneSpectrumBetween (after, before).frames, 2u);
    // No frames between two equal snapshots means an empty spectrum.
    EXPECT_TRUE (toneSpectrumBetween (before, before).empty());
    // Statistics reset since the baseline: all of them are new.
    EXPECT_FLOAT_EQ (toneSpectrumBetween (before, after).levelDb[2], -10.0f);
}

} // namespace
} // namespace tessivo
