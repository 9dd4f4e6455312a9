/*
 * Checks the loudness meter against the EBU Tech 3341 and 3342 test programmes, the libebur128
 * reference windows and its own behaviour under odd feeding. sineProgramme builds one channel of
 * continuous-phase sine from level segments, feed slices channels into blocks of a chosen size,
 * and measure runs a freshly prepared meter over a whole programme and returns its reading.
 * Further tests compare readings across block sizes, across paired and separate processing, across
 * reset, across a concurrent reset thread and across channel-count mismatches. HeapCallCounter
 * checks that measuring and reading allocate nothing, and loudnessText is checked for its fixed
 * one-decimal format.
 */
#include "HeapCallCounter.h"

#include "core/loudness/LoudnessMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <locale>
#include <thread>
#include <vector>

namespace tessivo
{
namespace
{

// 2π, used both for the sine's phase step and, scaled, as the starting phases of the true-peak
// cases.
constexpr double kTwoPi = 6.283185307179586;

/** A stretch of a sine at a level in dBFS (peak amplitude) for a duration. */
struct Segment
{
    // Peak amplitude in dBFS, turned into a linear amplitude by 10^(dB/20): -23 gives about
    // 0.0708.
    double dbfs;
    double seconds;
};

/** One channel of a 1 kHz (or other) sine through the segments, with continuous phase. */
std::vector<float> sineProgramme (double rate, const std::vector<Segment>& segments,
                                  double frequency = 1000.0, double phase = 0.0)
{
    std::vector<float> out;
    // The sample counter runs across all segments, so each segment picks up the phase where the
    // last one stopped; restarting it per segment would put a step in the waveform at every joint.
    long long n = 0;
    for (const auto& s : segments)
    {
        const double amplitude = std::pow (10.0, s.dbfs / 20.0);
        // Rounded rather than truncated, so 20.1 s at 48 kHz is exactly 964800 samples and no
        // segment loses a sample to floating-point error.
        const auto count = static_cast<long long> (std::llround (s.seconds * rate));
        for (long long i = 0; i < count; ++i, ++n)
            out.push_back (static_cast<float> (amplitude * std::sin (kTwoPi * frequency * n / rate + phase)));
    }
    return out;
}

/** Feeds the channels (all the same length) through the meter in blocks of blockSize. */
void feed (LoudnessMeter& meter, const std::vector<std::vector<float>>& channels, int blockSize,
           size_t from = 0, size_t to = std::numeric_limits<size_t>::max())
{
    // Stops at the earlier of `to` and the first channel's end; every channel is assumed to be at
    // least that long, and a `from` at or past the end feeds nothing.
    const size_t length = std::min (to, channels.front().size());
    // Room for eight channel pointers, so callers keep to eight channels at most.
    std::array<const float*, 8> pointers {};
    for (size_t pos = from; pos < length;)
    {
        // The last block may be short: 10 s at 48 kHz in blocks of 512 is 937 full blocks and a
        // final one of 256.
        const auto n = std::min (static_cast<size_t> (blockSize), length - pos);
        for (size_t c = 0; c < channels.size(); ++c)
            pointers[c] = channels[c].data() + pos;
        // The channel count passed is the vector's, not the prepared one, which lets tests feed
        // fewer or more channels than the meter was prepared for.
        meter.process (pointers.data(), static_cast<int> (channels.size()), static_cast<int> (n));
        pos += n;
    }
}

// A new meter per call, so no reading carries state from another; a refused prepare is reported as
// a failure but the reading is still returned.
LoudnessReading measure (const std::vector<std::vector<float>>& channels, double rate, int blockSize = 512)
{
    LoudnessMeter meter;
    EXPECT_TRUE (meter.prepare (rate, static_cast<int> (channels.size())));
    feed (meter, channels, blockSize);
    return meter.reading();
}

// Two identical channels from one.
std::vector<std::vector<float>> stereo (const std::vector<float>& channel)
{
    return { channel, channel };
}

// EBU Tech 3341, minimum requirements: integrated loudness of stereo 1 kHz programmes, ±0.1 LU.
struct IntegratedCase
{
    const char* name;
    std::vector<Segment> segments;
    // Integrated loudness the standard gives for the programme, checked to within 0.1 LU.
    double expectedLufs;
};

class Tech3341Integrated : public ::testing::TestWithParam<IntegratedCase>
{
};

TEST_P (Tech3341Integrated, ReadsWithinATenthOfAnLu)
{
    const auto reading = measure (stereo (sineProgramme (48000.0, GetParam().segments)), 48000.0);
    ASSERT_TRUE (reading.integratedLufs);
    EXPECT_NEAR (*reading.integratedLufs, GetParam().expectedLufs, 0.1);
}

// Case 3 and Case 4 rely on gating: the -36 dBFS stretches fall below the relative gate and the
// -72 dBFS ones below the absolute gate at -70 LUFS, so only the -23 middle counts. Case 5's
// louder middle runs 20.1 s so the power average of the three stretches lands on -23.
INSTANTIATE_TEST_SUITE_P (
    Cases, Tech3341Integrated,
    ::testing::Values (
        IntegratedCase { "Case1Minus23", { { -23.0, 20.0 } }, -23.0 },
        IntegratedCase { "Case2Minus33", { { -33.0, 20.0 } }, -33.0 },
        IntegratedCase { "Case3RelativeGate", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0 },
        IntegratedCase {
            "Case4BothGates",
            { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } },
            -23.0 },
        IntegratedCase { "Case5LevelChanges", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The same -23 dBFS programme at each rate, on one channel (heard as dual mono) or two.
struct FormatCase
{
    double rate;
    int channels;
};

class LoudnessMeterFormats : public ::testing::TestWithParam<FormatCase>
{
};

// A steady sine must read -23 on every window and as its running maximum, with almost no loudness
// range and a true peak at the sine's own crest.
TEST_P (LoudnessMeterFormats, SteadySineReadsItsLevelOnEveryScale)
{
    const auto c = GetParam();
    const auto one = sineProgramme (c.rate, { { -23.0, 10.0 } });
    const auto reading =
        measure (std::vector<std::vector<float>> (static_cast<size_t> (c.channels), one), c.rate);
    ASSERT_TRUE (reading.integratedLufs && reading.momentaryLufs && reading.shortTermLufs);
    EXPECT_NEAR (*reading.integratedLufs, -23.0, 0.1);
    EXPECT_NEAR (*reading.momentaryLufs, -23.0, 0.1);
    EXPECT_NEAR (*reading.shortTermLufs, -23.0, 0.1);
    EXPECT_NEAR (*reading.maxMomentaryLufs, -23.0, 0.1);
    EXPECT_NEAR (*reading.maxShortTermLufs, -23.0, 0.1);
    ASSERT_TRUE (reading.loudnessRangeLu);
    EXPECT_NEAR (*reading.loudnessRangeLu, 0.0, 0.2);
    ASSERT_TRUE (reading.truePeakDbtp);
    EXPECT_NEAR (*reading.truePeakDbtp, -23.0, 0.2);
}

// Five seconds of zeros leave every optional empty, the true peak included, rather than reporting
// a very low number.
TEST_P (LoudnessMeterFormats, SilenceHasNoValues)
{
    const auto c = GetParam();
    const std::vector<std::vector<float>> silence (
        static_cast<size_t> (c.channels), std::vector<float> (static_cast<size_t> (c.rate * 5.0), 0.0f));
    const auto r = measure (silence, c.rate);
    EXPECT_FALSE (r.momentaryLufs);
    EXPECT_FALSE (r.shortTermLufs);
    EXPECT_FALSE (r.integratedLufs);
    EXPECT_FALSE (r.loudnessRangeLu);
    EXPECT_FALSE (r.truePeakDbtp);
    EXPECT_FALSE (r.maxMomentaryLufs);
    EXPECT_FALSE (r.maxShortTermLufs);
}

// 0.39 s is shorter than the 400 ms momentary block, so no loudness value exists yet; only the
// true peak, which needs no window, is present.
TEST_P (LoudnessMeterFormats, ShorterThanOneGatingBlockHasOnlyItsPeak)
{
    const auto c = GetParam();
    const auto r = measure (std::vector<std::vector<float>> (static_cast<size_t> (c.channels),
                                                             sineProgramme (c.rate, { { -10.0, 0.39 } })),
                            c.rate);
    EXPECT_FALSE (r.momentaryLufs);
    EXPECT_FALSE (r.shortTermLufs);
    EXPECT_FALSE (r.integratedLufs);
    EXPECT_FALSE (r.loudnessRangeLu);
    EXPECT_FALSE (r.maxMomentaryLufs);
    ASSERT_TRUE (r.truePeakDbtp);
    EXPECT_NEAR (*r.truePeakDbtp, -10.0, 0.2);
}

// The same meter is fed the nine-second programme twice, in blocks of 64 and then 512, and read
// inside the counted scope, so the reading path is counted too.
TEST_P (LoudnessMeterFormats, AllocatesNothingWhileMeasuringOrReading)
{
    if (! testing::HeapCallCounter::available())
        GTEST_SKIP() << "heap calls are not counted under a sanitizer";
    const auto c = GetParam();
    const std::vector<std::vector<float>> programme (
        static_cast<size_t> (c.channels),
        sineProgramme (c.rate, { { -30.0, 2.0 }, { -20.0, 5.0 }, { -40.0, 2.0 } }));
    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (c.rate, c.channels));
    std::optional<double> range;
    long long calls = 0;
    {
        testing::HeapCallCounter counter;
        for (int block : { 64, 512 })
            feed (meter, programme, block);
        range = meter.reading().loudnessRangeLu;
        calls = counter.calls();
    }
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (range); // range blocks were taken, so the range code ran too
}

// Test names join the integer rate and the layout, such as 44100Mono.
INSTANTIATE_TEST_SUITE_P (Rates, LoudnessMeterFormats,
                          ::testing::Values (FormatCase { 44100.0, 1 }, FormatCase { 44100.0, 2 },
                                             FormatCase { 48000.0, 1 }, FormatCase { 48000.0, 2 },
                                             FormatCase { 96000.0, 1 }, FormatCase { 96000.0, 2 }),
                          [] (const auto& info)
                          {
                              return std::to_string (static_cast<int> (info.param.rate)) +
                                     (info.param.channels == 1 ? "Mono" : "Stereo");
                          });

// EBU Tech 3341: alternating levels whose mean over the window is -23 LUFS keep the windowed value steady.
TEST (LoudnessMeter, Tech3341ShortTermOfAlternatingLevelsIsSteady)
{
    std::vector<Segment> segments;
    for (int i = 0; i < 20; ++i)
        segments.insert (segments.end(), { { -20.0, 1.34 }, { -30.0, 1.66 } });
    const auto programme = stereo (sineProgramme (48000.0, segments));
    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (48000.0, 2));
    // The first 3 s fill the window before any check; after that the value is checked every 4800
    // samples, each 100 ms step.
    feed (meter, programme, 480, 0, 48000 * 3);
    for (size_t pos = 48000 * 3; pos < programme[0].size(); pos += 4800)
    {
        feed (meter, programme, 480, pos, pos + 4800);
        ASSERT_TRUE (meter.reading().shortTermLufs);
        ASSERT_NEAR (*meter.reading().shortTermLufs, -23.0, 0.1) << "at sample " << pos;
    }
}

// Each 0.4 s period, 0.18 s at -20 and 0.22 s at -30, fills the momentary window: (0.18·0.01 +
// 0.22·0.001) / 0.4 ≈ 0.00505, about -23.0 LUFS at every step.
TEST (LoudnessMeter, Tech3341MomentaryOfAlternatingLevelsIsSteady)
{
    std::vector<Segment> segments;
    for (int i = 0; i < 25; ++i)
        segments.insert (segments.end(), { { -20.0, 0.18 }, { -30.0, 0.22 } });
    const auto programme = stereo (sineProgramme (48000.0, segments));
    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (48000.0, 2));
    feed (meter, programme, 4800, 0, 48000);
    for (size_t pos = 48000; pos < programme[0].size(); pos += 4800)
    {
        feed (meter, programme, 4800, pos, pos + 4800);
        ASSERT_NEAR (*meter.reading().momentaryLufs, -23.0, 0.1) << "at sample " << pos;
    }
    // Since every window holds one whole period, the largest momentary value stays at -23 as well.
    EXPECT_NEAR (*meter.reading().maxMomentaryLufs, -23.0, 0.1);
}

// EBU Tech 3342: loudness range of stereo 1 kHz programmes, ±1 LU.
struct RangeCase
{
    const char* name;
    std::vector<Segment> segments;
    double expectedLu;
};

class Tech3342Range : public ::testing::TestWithParam<RangeCase>
{
};

// Loudness range is the spread between the low and high percentiles of the gated short-term
// values, so two 20 s levels 10 dB apart read about 10 LU; the standard allows ±1 LU.
TEST_P (Tech3342Range, ReadsWithinOneLu)
{
    const auto reading = measure (stereo (sineProgramme (48000.0, GetParam().segments)), 48000.0);
    ASSERT_TRUE (reading.loudnessRangeLu);
    EXPECT_NEAR (*reading.loudnessRangeLu, GetParam().expectedLu, 1.0);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, Tech3342Range,
    ::testing::Values (
        RangeCase { "Case1", { { -20.0, 20.0 }, { -30.0, 20.0 } }, 10.0 },
        RangeCase { "Case2", { { -20.0, 20.0 }, { -15.0, 20.0 } }, 5.0 },
        RangeCase { "Case3", { { -40.0, 20.0 }, { -20.0, 20.0 } }, 20.0 },
        RangeCase { "Case4",
                    { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } },
                    15.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// EBU Tech 3341 true-peak cases: sines whose samples miss the crest read their true peak (+0.2/-0.4 dB).
struct TruePeakCase
{
    const char* name;
    double rate;
    double frequency;
    double phase;
    // For the quarter-rate case at 45°, samples fall at sin(45° + k·90°) = ±0.707, 3.01 dB under
    // the crest, so -6 - 3.01 = -9.01; 60° steps give 0.866 (-7.25) and 67.5° gives 0.924 (-6.69).
    double samplePeakDb; // where the samples alone would put the peak
};

class TruePeak : public ::testing::TestWithParam<TruePeakCase>
{
};

TEST_P (TruePeak, FindsTheCrestBetweenSamples)
{
    const auto c = GetParam();
    auto channel = sineProgramme (c.rate, { { -6.0, 1.0 } }, c.frequency, c.phase);
    // A sine switched on at full level overshoots between its first samples; fade it in over 100 ms.
    const auto fade = static_cast<size_t> (c.rate / 10.0);
    for (size_t i = 0; i < fade; ++i)
        channel[i] *= static_cast<float> (i) / static_cast<float> (fade);
    float samplePeak = 0.0f;
    for (float x : channel)
        samplePeak = std::max (samplePeak, std::abs (x));
    // Confirms the samples really stay below the crest, so the meter has to find the peak between
    // them.
    ASSERT_NEAR (20.0 * std::log10 (samplePeak), c.samplePeakDb, 0.05); // the samples do miss the crest

    const auto reading = measure (stereo (channel), c.rate);
    ASSERT_TRUE (reading.truePeakDbtp);
    // The standard's tolerance is lopsided: at most 0.2 dB over the true -6 dB crest, at most 0.4
    // dB under.
    EXPECT_LE (*reading.truePeakDbtp, -6.0 + 0.2);
    EXPECT_GE (*reading.truePeakDbtp, -6.0 - 0.4);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, TruePeak,
    ::testing::Values (TruePeakCase { "QuarterRate45Degrees48k", 48000.0, 12000.0, kTwoPi / 8.0, -9.01 },
                       TruePeakCase { "SixthRate60Degrees48k", 48000.0, 8000.0, kTwoPi / 6.0, -7.25 },
                       TruePeakCase { "EighthRate67Degrees48k", 48000.0, 6000.0, kTwoPi * 67.5 / 360.0,
                                      -6.69 },
                       TruePeakCase { "QuarterRate45Degrees44k", 44100.0, 11025.0, kTwoPi / 8.0, -9.01 },
                       TruePeakCase { "EighthRate22Degrees96k", 96000.0, 12000.0, kTwoPi / 16.0, -6.69 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The library in EBUR128_MODE_S is fed in 100 ms chunks (4410 samples), while the meter takes the
// same audio in blocks of 1000, which never line up with those steps.
TEST (LoudnessMeter, MomentaryAndShortTermAgreeWithTheLibrarysOwnWindows)
{
    const double rate = 44100.0;
    const auto programme =
        stereo (sineProgramme (rate, { { -18.0, 2.3 }, { -40.0, 1.1 }, { -12.0, 3.7 } }, 700.0));
    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (rate, 2));
    auto* reference = ebur128_init (2, 44100, EBUR128_MODE_S);
    ASSERT_NE (reference, nullptr);
    std::vector<float> interleaved;
    for (size_t pos = 0; pos + 4410 <= programme[0].size(); pos += 4410)
    {
        feed (meter, programme, 1000, pos, pos + 4410);
        interleaved.clear();
        for (size_t i = pos; i < pos + 4410; ++i)
            interleaved.insert (interleaved.end(), { programme[0][i], programme[1][i] });
        ebur128_add_frames_float (reference, interleaved.data(), 4410);
        // The first check comes after four chunks, 400 ms, when the momentary window is full; the
        // 1e-9 tolerance demands the same value, not merely a close one.
        if (pos < 3 * 4410)
            continue;
        double momentary = 0.0;
        double shortTerm = 0.0;
        ebur128_loudness_momentary (reference, &momentary);
        ebur128_loudness_shortterm (reference, &shortTerm);
        ASSERT_NEAR (*meter.reading().momentaryLufs, momentary, 1.0e-9) << pos;
        ASSERT_NEAR (*meter.reading().shortTermLufs, shortTerm, 1.0e-9) << pos;
    }
    ebur128_destroy (&reference);
}

// Exact equality of every optional: blocks of 1, of 7 (not dividing a 100 ms step) and of 100000
// (several seconds at once) must reproduce the 4800-sample reading bit for bit.
TEST (LoudnessMeter, BlockSizeDoesNotChangeAnyValue)
{
    const double rate = 48000.0;
    const auto programme =
        stereo (sineProgramme (rate, { { -30.0, 3.3 }, { -14.0, 2.0 }, { -26.0, 1.7 } }, 440.0));
    const auto reference = measure (programme, rate, 4800);
    ASSERT_TRUE (reference.loudnessRangeLu);
    for (int block : { 1, 7, 64, 512, 100000 })
    {
        const auto r = measure (programme, rate, block);
        EXPECT_EQ (r.momentaryLufs, reference.momentaryLufs) << block;
        EXPECT_EQ (r.shortTermLufs, reference.shortTermLufs) << block;
        EXPECT_EQ (r.integratedLufs, reference.integratedLufs) << block;
        EXPECT_EQ (r.loudnessRangeLu, reference.loudnessRangeLu) << block;
        EXPECT_EQ (r.truePeakDbtp, reference.truePeakDbtp) << block;
        EXPECT_EQ (r.maxMomentaryLufs, reference.maxMomentaryLufs) << block;
        EXPECT_EQ (r.maxShortTermLufs, reference.maxShortTermLufs) << block;
    }
}

// Compares all seven values exactly and tags any failure with the sample position.
void expectSameReading (const LoudnessReading& a, const LoudnessReading& b, size_t at)
{
    EXPECT_EQ (a.momentaryLufs, b.momentaryLufs) << at;
    EXPECT_EQ (a.shortTermLufs, b.shortTermLufs) << at;
    EXPECT_EQ (a.integratedLufs, b.integratedLufs) << at;
    EXPECT_EQ (a.loudnessRangeLu, b.loudnessRangeLu) << at;
    EXPECT_EQ (a.truePeakDbtp, b.truePeakDbtp) << at;
    EXPECT_EQ (a.maxMomentaryLufs, b.maxMomentaryLufs) << at;
    EXPECT_EQ (a.maxShortTermLufs, b.maxShortTermLufs) << at;
}

// Two meters measured side by side read exactly what each reads alone, block after block.
struct TogetherCase
{
    const char* name;
    int channels;
    double secondRate;   // another rate than the first's 48 kHz cannot share the pass
    bool resetFirstOnly; // puts the two meters' 100 ms steps out of phase
    // Scope for the second meter only, so a Full meter can be paired with a ShortTerm one.
    LoudnessMeter::Scope secondScope;
};

class LoudnessMeterTogether : public ::testing::TestWithParam<TogetherCase>
{
};

// Each case feeds two programmes through processTogether and a second pair of meters through
// separate process calls, and requires identical readings after every block.
TEST_P (LoudnessMeterTogether, ReadsWhatEachReadsAlone)
{
    const auto c = GetParam();
    const auto first = std::vector<std::vector<float>> (
        static_cast<size_t> (c.channels), sineProgramme (48000.0, { { -30.0, 2.0 }, { -14.0, 2.5 } }, 440.0));
    const auto second = std::vector<std::vector<float>> (
        static_cast<size_t> (c.channels),
        sineProgramme (48000.0, { { -20.0, 1.5 }, { -45.0, 1.0 }, { -9.0, 2.0 } }, 9000.0, 0.3));
    LoudnessMeter together[2];
    LoudnessMeter alone[2];
    for (auto* pair : { together, alone })
    {
        ASSERT_TRUE (pair[0].prepare (48000.0, c.channels));
        ASSERT_TRUE (pair[1].prepare (c.secondRate, c.channels, c.secondScope));
    }
    // 333 does not divide 4800, so the 100 ms steps end part-way through blocks.
    const int block = 333; // steps end inside blocks
    std::array<const float*, 2> a {};
    std::array<const float*, 2> b {};
    for (size_t pos = 0; pos + block <= first[0].size(); pos += block)
    {
        // Resetting only the first meters at sample 49950 shifts their step boundaries away from
        // the second meters'.
        if (c.resetFirstOnly && pos == 150 * block)
        {
            together[0].reset();
            alone[0].reset();
        }
        for (size_t ch = 0; ch < first.size(); ++ch)
        {
            a[ch] = first[ch].data() + pos;
            b[ch] = second[ch].data() + pos;
        }
        LoudnessMeter::processTogether (together[0], a.data(), together[1], b.data(), c.channels, block);
        alone[0].process (a.data(), c.channels, block);
        alone[1].process (b.data(), c.channels, block);
        expectSameReading (together[0].reading(), alone[0].reading(), pos);
        expectSameReading (together[1].reading(), alone[1].reading(), pos);
        // Stops at the first mismatching block instead of repeating failures for the rest of the
        // programme.
        if (HasFailure())
            return;
    }
    // Shows the run was long enough to produce an integrated value, so the gated path was compared
    // too.
    EXPECT_TRUE (together[0].reading().integratedLufs);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LoudnessMeterTogether,
    ::testing::Values (TogetherCase { "Stereo", 2, 48000.0, false, LoudnessMeter::Scope::Full },
                       TogetherCase { "Mono", 1, 48000.0, false, LoudnessMeter::Scope::Full },
                       TogetherCase { "StepsOutOfPhase", 2, 48000.0, true, LoudnessMeter::Scope::ShortTerm },
                       TogetherCase { "DifferentRates", 2, 44100.0, false, LoudnessMeter::Scope::Full }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (LoudnessMeter, NonFiniteSamplesMeasureAsSilence)
{
    const double rate = 48000.0;
    auto poisoned = stereo (sineProgramme (rate, { { -23.0, 6.0 } }));
    auto zeroed = poisoned;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    // Starting at sample 1000 and every 9973 samples after, about 29 samples are replaced,
    // alternating channel and cycling NaN, +inf and -inf; the zeroed copy puts 0 at the same
    // places.
    for (size_t i = 1000, k = 0; i < poisoned[0].size(); i += 9973, ++k)
    {
        poisoned[k % 2][i] = bad[k % 3];
        zeroed[k % 2][i] = 0.0f;
    }
    const auto a = measure (poisoned, rate);
    const auto b = measure (zeroed, rate);
    ASSERT_TRUE (a.integratedLufs && a.truePeakDbtp && a.loudnessRangeLu);
    EXPECT_EQ (a.integratedLufs, b.integratedLufs);
    EXPECT_EQ (a.shortTermLufs, b.shortTermLufs);
    EXPECT_EQ (a.loudnessRangeLu, b.loudnessRangeLu);
    EXPECT_EQ (a.truePeakDbtp, b.truePeakDbtp);
    // Isolated zeros barely move the average, so the poisoned programme still reads -23.
    EXPECT_NEAR (*a.integratedLufs, -23.0, 0.1);
}

// After reset the meter must equal a fresh meter given only the second programme: nothing of the
// -12 dBFS first programme may remain in its integrated, range, peak or maxima.
TEST (LoudnessMeter, ResetStartsAfreshAtTheNextBlock)
{
    const double rate = 48000.0;
    const auto first = stereo (sineProgramme (rate, { { -12.0, 4.0 } }));
    const auto second = stereo (sineProgramme (rate, { { -30.0, 5.0 }, { -20.0, 4.0 } }));

    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (rate, 2));
    feed (meter, first, 512);
    meter.reset();
    feed (meter, second, 512);

    const auto fresh = measure (second, rate);
    const auto r = meter.reading();
    EXPECT_EQ (r.integratedLufs, fresh.integratedLufs);
    EXPECT_EQ (r.loudnessRangeLu, fresh.loudnessRangeLu);
    EXPECT_EQ (r.truePeakDbtp, fresh.truePeakDbtp);
    EXPECT_EQ (r.maxMomentaryLufs, fresh.maxMomentaryLufs);
    EXPECT_EQ (r.maxShortTermLufs, fresh.maxShortTermLufs);
}

// A second thread resets the meter as fast as it can while the main thread feeds 20 passes;
// readings during the race are not checked, only that processing survives it and that a final
// reset gives a correct -23 reading.
TEST (LoudnessMeter, ResetFromAnotherThreadWhileMeasuring)
{
    const double rate = 48000.0;
    const auto programme = stereo (sineProgramme (rate, { { -23.0, 3.0 } }));
    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (rate, 2));
    std::atomic<bool> done { false };
    std::thread resetter (
        [&]
        {
            while (! done.load())
            {
                meter.reset();
                std::this_thread::yield();
            }
        });
    for (int round = 0; round < 20; ++round)
        feed (meter, programme, 256);
    done = true;
    resetter.join();

    // After the last reset a whole programme still reads true.
    meter.reset();
    feed (meter, programme, 256);
    ASSERT_TRUE (meter.reading().integratedLufs);
    EXPECT_NEAR (*meter.reading().integratedLufs, -23.0, 0.1);
}

// Zero rate and zero channels are refused; feed, reset and reading must still be callable
// afterwards and report nothing.
TEST (LoudnessMeter, RefusedFormatMeasuresNothing)
{
    LoudnessMeter meter;
    EXPECT_FALSE (meter.prepare (0.0, 2));
    EXPECT_FALSE (meter.prepare (48000.0, 0));
    const auto programme = stereo (sineProgramme (48000.0, { { -23.0, 1.0 } }));
    feed (meter, programme, 512);
    meter.reset();
    EXPECT_FALSE (meter.reading().momentaryLufs);
    EXPECT_FALSE (meter.reading().truePeakDbtp);
}

// Scope::ShortTerm keeps the short-term window but produces no integrated, range or true-peak
// values.
TEST (LoudnessMeter, ShortTermScopeKeepsOnlyTheWindows)
{
    const auto programme = stereo (sineProgramme (48000.0, { { -23.0, 5.0 } }));
    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (48000.0, 2, LoudnessMeter::Scope::ShortTerm));
    feed (meter, programme, 512);
    const auto r = meter.reading();
    ASSERT_TRUE (r.shortTermLufs);
    EXPECT_NEAR (*r.shortTermLufs, -23.0, 0.1);
    EXPECT_FALSE (r.integratedLufs);
    EXPECT_FALSE (r.loudnessRangeLu);
    EXPECT_FALSE (r.truePeakDbtp);
}

// One channel into a two-channel meter reads like tone plus silence; three channels read like the
// first two. The second prepare on the same meter must start it fresh, since it is compared with a
// new meter.
TEST (LoudnessMeter, MissingChannelsCountAsSilentAndExtraOnesAreIgnored)
{
    const double rate = 48000.0;
    const auto tone = sineProgramme (rate, { { -20.0, 5.0 } });
    const std::vector<float> silence (tone.size(), 0.0f);

    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (rate, 2));
    feed (meter, { tone }, 512);
    EXPECT_EQ (meter.reading().integratedLufs, measure ({ tone, silence }, rate).integratedLufs);

    // Re-preparing the used meter must discard what the first feed measured, or its integrated
    // value would differ from the fresh one.
    ASSERT_TRUE (meter.prepare (rate, 2));
    feed (meter, { tone, tone, tone }, 512);
    EXPECT_EQ (meter.reading().integratedLufs, measure ({ tone, tone }, rate).integratedLufs);
}

TEST (LoudnessText, OneDecimalWithItsUnitOrADash)
{
    // Rounded to one decimal with the unit after a space: -18.26 gives -18.3, 0.04 gives 0.0, and
    // an empty value gives a dash.
    EXPECT_EQ (loudnessText (-18.26, "LUFS"), "-18.3 LUFS");
    EXPECT_EQ (loudnessText (0.04, "LU"), "0.0 LU");
    EXPECT_EQ (loudnessText (std::nullopt, "dBTP"), "- dBTP");
    try
    {
        // Under a German locale a locale-aware formatter would write a decimal comma; the text
        // must still use a point. The global locale is restored before the check so a failure
        // cannot leave it changed.
        const auto previous = std::locale::global (std::locale ("de_DE.UTF-8"));
        const auto text = loudnessText (-1.25, "dBTP");
        std::locale::global (previous);
        EXPECT_EQ (text.find (','), std::string::npos) << text;
    }
    catch (const std::runtime_error&)
    {
        // std::locale throws runtime_error when the named locale is not available, and the locale
        // part of the test is then skipped.
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    }
}

} // namespace
} // namespace tessivo
