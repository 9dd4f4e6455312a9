/*
 * Checks that RepairEar reports mains hum, DC offset, an inverted channel and a band-limit cutoff
 * where the test signals carry them, and nothing on clean takes. Each test builds its audio with
 * the RepairSignals.h generators, runs one ear through prepare, process and judge, and compares
 * the findings with the values it put in.
 */
#include "RepairSignals.h"

#include "core/repair/RepairEar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessivo
{
namespace
{

using namespace tessivo::testing;

// Feeds the channels in blocks of block samples, the last block shorter when the length is not a
// multiple, and keeps the judgement from the last block for which process returned true. If
// process never returned true, a default RepairHearing comes back. For example, 12 s at 48 kHz is
// 1125 blocks of 512.
RepairHearing hear (const Channels& audio, double rate, int block = 512)
{
    RepairEar ear;
    // Every channel must be as long as the first, because the first channel sets the loop's
    // length.
    ear.prepare (rate, static_cast<int> (audio.size()));
    RepairHearing heard;
    std::vector<const float*> at (audio.size());
    for (std::size_t start = 0; start < audio.front().size(); start += static_cast<std::size_t> (block))
    {
        const auto n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block),
                                                                audio.front().size() - start));
        for (std::size_t c = 0; c < audio.size(); ++c)
            at[c] = audio[c].data() + start;
        if (ear.process (at.data(), static_cast<int> (at.size()), n))
            heard = ear.judge ({});
    }
    return heard;
}

struct HumCase
{
    const char* name;
    double rate;
    int channels;
    double fundamentalHz;
    int harmonics;
    double underDb;
};

class HumHeardIn : public ::testing::TestWithParam<HumCase>
{
};

TEST_P (HumHeardIn, ATakeGivesItsFundamentalAndHarmonics)
{
    const auto& p = GetParam();
    const auto take = makeTake (12.0, p.rate, p.channels, 7);
    const auto heard = hear (added (take, makeHum (take, p.rate, p.fundamentalHz, p.harmonics, p.underDb, 3)), p.rate);
    ASSERT_TRUE (heard.hum.found);
    // The tolerance is 0.1 % of the fundamental, which is 0.05 Hz at 50 Hz.
    EXPECT_NEAR (heard.hum.frequencyHz, p.fundamentalHz, 0.001 * p.fundamentalHz);
    // Deep under the take, the weaker harmonics drown; the fundamental still places the hum.
    if (p.underDb <= 30.0)
        EXPECT_GE (heard.hum.harmonics, std::min (p.harmonics, 3));
    // The level is the hum's own, whatever the take around it.
    const double expected = 10.0 * std::log10 (2.0 * programmePower (take, p.rate)) - p.underDb;
    // makeHum sets the hum's mean square to programmePower times 10^(-underDb/10), so expected is
    // that level in dB plus 10·log10 2, about 3.01 dB. The reading may be off by up to 3 dB.
    EXPECT_NEAR (heard.hum.levelDb, expected, 3.0);
}

// The cases span 44.1 to 192 kHz, mono and stereo, fundamentals just off 50 and 60 Hz, one to
// eight harmonics and 25 to 40 dB under the take. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P (
    Hums, HumHeardIn,
    ::testing::Values (HumCase { "Mains50", 48000.0, 1, 50.0, 6, 25.0 },
                       HumCase { "Drifted60Stereo", 44100.0, 2, 60.5, 4, 30.0 },
                       HumCase { "Low49_6Deep", 48000.0, 1, 49.6, 8, 40.0 },
                       HumCase { "FundamentalOnly", 96000.0, 1, 50.2, 1, 25.0 },
                       HumCase { "HighRate", 192000.0, 2, 59.5, 5, 30.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Four seeds of a 12 s stereo take with nothing added, and every detector must stay quiet on each
// of them.
TEST (RepairEar, ACleanTakeHasNoFault)
{
    for (const std::uint32_t seed : { 1u, 2u, 3u, 4u })
    {
        const auto heard = hear (makeTake (12.0, 48000.0, 2, seed), 48000.0);
        EXPECT_TRUE (heard.listening);
        EXPECT_FALSE (heard.hum.found) << seed << " at " << heard.hum.frequencyHz;
        EXPECT_FALSE (heard.dc.found) << seed;
        EXPECT_FALSE (heard.polarity.found) << seed;
        EXPECT_FALSE (heard.bandLimit.found) << seed << " at " << heard.bandLimit.cutoffHz;
    }
}

// The two channels get offsets of opposite sign, which shows the offset is kept per channel and
// not averaged across them.
TEST (RepairEar, ADcOffsetIsMeasuredPerChannel)
{
    auto take = makeTake (6.0, 48000.0, 2, 5);
    for (auto& x : take[0])
        x += 0.012f;
    for (auto& x : take[1])
        x -= 0.021f;
    const auto heard = hear (take, 48000.0);
    ASSERT_TRUE (heard.dc.found);
    EXPECT_EQ (heard.dc.channels, 2);
    EXPECT_NEAR (heard.dc.offset[0], 0.012f, 0.001f);
    EXPECT_NEAR (heard.dc.offset[1], -0.021f, 0.001f);
}

// makeTake's stereo pair is strongly correlated, so the upright take must not read as inverted.
// Negating channel 1 must then push the correlation below -0.8.
TEST (RepairEar, AnInvertedChannelIsHeardAndAWideMixIsNot)
{
    auto take = makeTake (6.0, 48000.0, 2, 9);
    EXPECT_FALSE (hear (take, 48000.0).polarity.found);
    for (auto& x : take[1])
        x = -x;
    const auto heard = hear (take, 48000.0);
    ASSERT_TRUE (heard.polarity.found);
    EXPECT_LT (heard.polarity.correlation, -0.8f);
}

struct CutoffCase
{
    const char* name;
    double rate;
    double cutoffHz;
};

class BandLimitHeardAt : public ::testing::TestWithParam<CutoffCase>
{
};

// A sixth of an octave is a ratio of about 1.122. For a 16 kHz cut, the reading must therefore
// fall between about 14.25 and 17.96 kHz.
TEST_P (BandLimitHeardAt, TheCutoffWithinASixthOfAnOctave)
{
    const auto& p = GetParam();
    const auto heard = hear (bandLimitedNoise (p.rate, p.cutoffHz, 4.0, 11), p.rate);
    ASSERT_TRUE (heard.bandLimit.found);
    EXPECT_LT (std::abs (std::log2 (heard.bandLimit.cutoffHz / p.cutoffHz)), 1.0 / 6.0) << heard.bandLimit.cutoffHz;
}

INSTANTIATE_TEST_SUITE_P (Cutoffs, BandLimitHeardAt,
                          ::testing::Values (CutoffCase { "Mp3At44k", 44100.0, 16000.0 },
                                             CutoffCase { "SpeechAt16kResampled", 48000.0, 8000.0 },
                                             CutoffCase { "TelephoneBand", 44100.0, 3400.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (RepairEar, FullBandAudioIsNotBandLimited)
{
    // Near the rate's limit, a cut is the converter's, not a fault.
    EXPECT_FALSE (hear (bandLimitedNoise (44100.0, 21000.0, 4.0, 12), 44100.0).bandLimit.found);
    EXPECT_FALSE (hear (bandLimitedNoise (48000.0, 20500.0, 4.0, 13), 48000.0).bandLimit.found);
}

// Runs the whole 4 s as one 192000-sample block and calls judge directly. After reset, the same
// ear must no longer report the offset.
TEST (RepairEar, ResetForgetsWhatWasHeard)
{
    auto take = makeTake (4.0, 48000.0, 1, 5);
    for (auto& x : take[0])
        x += 0.02f;
    RepairEar ear;
    ear.prepare (48000.0, 1);
    const float* channel = take[0].data();
    ear.process (&channel, 1, static_cast<int> (take[0].size()));
    EXPECT_TRUE (ear.judge ({}).dc.found);
    ear.reset();
    EXPECT_FALSE (ear.judge ({}).dc.found);
}

} // namespace
} // namespace tessivo
