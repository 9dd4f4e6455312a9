// The meter against libebur128 in histogram mode, the reference it reimplements for the audio thread: every
// value after every 100 ms, on programmes that rise, fall and overshoot between samples, in odd block sizes.

#include "core/loudness/LoudnessMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo
{
namespace
{

// One format under test: the sample rate, the channel count, and the largest block handed over per
// call inside each 100 ms step. The name becomes the test's suffix.
struct ReferenceCase
{
    const char* name;
    int rate;
    int channels;
    int blockSize;
    // Dual mono is the library's EBUR128_DUAL_MONO, a single channel its default weight.
    LoudnessMeter::Mono mono = LoudnessMeter::Mono::Dual;
};

// ebur128_destroy takes the address of the state pointer, so the deleter passes the address of its
// own copy of the pointer the unique_ptr holds.
struct LibraryDeleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};

/** Noise and a sine near a quarter of the rate under an envelope that swells from -50 to -3 dBFS, falls back
    and jumps: loud stretches are followed by quieter ones, so the peak search skips some and not others. */
std::vector<std::vector<float>> programme (int rate, int channels, double seconds)
{
    // At 48 kHz the 9-second programme below is 432000 frames per channel.
    const auto frames = static_cast<size_t> (seconds * rate);
    std::vector<std::vector<float>> out (static_cast<size_t> (channels), std::vector<float> (frames));
    // A fixed seed makes every run feed identical samples. The seed advances once per sample per
    // channel, so channels get different noise.
    std::uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The absolute sine covers 1.5 periods over the programme, giving three humps between -50
        // and -3 dBFS. For 9 s, at t = 1.5 s the argument is pi/2 and the swell is -3 dBFS.
        const double swell = -50.0 + 47.0 * std::abs (std::sin (6.283185307179586 * t / seconds * 1.5));
        // After 80% of the programme (7.2 s of 9 s) the level drops another 20 dB, which is the
        // sudden jump down.
        const double level = std::pow (10.0, (t > seconds * 0.8 ? swell - 20.0 : swell) / 20.0);
        for (int c = 0; c < channels; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed, divided by 2^24, lie in [0, 1). After centring and
            // scaling the noise lies in [-0.3, 0.3).
            const double noise = (static_cast<double> (seed >> 8) / 16777216.0 - 0.5) * 0.6;
            // Each channel's tone is offset by 0.7 rad, so channels peak at different instants.
            const double tone = std::sin (6.283185307179586 * (rate * 0.249) * t + 0.7 * c);
            out[static_cast<size_t> (c)][i] = static_cast<float> (level * (0.5 * tone + noise));
        }
    }
    return out;
}

// A non-finite library value, such as the minus infinity it gives before any block passes the
// gates, must match an empty reading. ASSERT_TRUE returns only from this helper, so the HasFailure
// check in the test is what stops the run.
void expectSame (const std::optional<double>& mine, double reference, const char* what, size_t step,
                 double tolerance = 1.0e-9)
{
    if (! std::isfinite (reference))
    {
        EXPECT_FALSE (mine) << what << " at step " << step;
        return;
    }
    ASSERT_TRUE (mine) << what << " at step " << step;
    EXPECT_NEAR (*mine, reference, tolerance) << what << " at step " << step;
}

class LoudnessReference : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P (LoudnessReference, EveryValueEqualsTheLibrarysAfterEveryStep)
{
    const auto c = GetParam();
    const auto input = programme (c.rate, c.channels, 9.0);
    LoudnessMeter meter;
    ASSERT_TRUE (meter.prepare (c.rate, c.channels, LoudnessMeter::Scope::Full, c.mono));
    std::unique_ptr<ebur128_state, LibraryDeleter> library (
        ebur128_init (static_cast<unsigned> (c.channels), static_cast<unsigned long> (c.rate),
                      EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM));
    ASSERT_NE (library, nullptr);
    // Only a single channel under Mono::Dual gets the library's dual-mono flag. Mono::Single keeps
    // the library's default weight for channel 0.
    if (c.channels == 1 && c.mono == LoudnessMeter::Mono::Dual)
        ebur128_set_channel (library.get(), 0, EBUR128_DUAL_MONO);

    // One step is a tenth of a second, rounded to the nearest frame: 48000 gives 4800 and 44100
    // gives 4410.
    const auto step = static_cast<size_t> ((c.rate + 5) / 10);
    std::vector<float> interleaved;
    // The array caps the channel count at 8; the largest case uses 6.
    std::array<const float*, 8> pointers {};
    size_t fed = 0;
    // Only whole steps are fed, so 9 s gives 90 steps.
    for (size_t s = 0; (s + 1) * step <= input[0].size(); ++s)
    {
        for (; fed < (s + 1) * step;)
        {
            // Blocks are cut short at the step boundary so both sides are read at exactly the same
            // frame. With 333 and 4410 that is 13 blocks of 333 (4329 frames) and then 81.
            const auto n = std::min (static_cast<size_t> (c.blockSize), (s + 1) * step - fed);
            for (size_t ch = 0; ch < input.size(); ++ch)
                pointers[ch] = input[ch].data() + fed;
            meter.process (pointers.data(), c.channels, static_cast<int> (n));
            // The library takes interleaved frames, so the same block is rebuilt frame by frame
            // from the planar input.
            interleaved.clear();
            for (size_t i = fed; i < fed + n; ++i)
                for (const auto& channel : input)
                    interleaved.push_back (channel[i]);
            ASSERT_EQ (ebur128_add_frames_float (library.get(), interleaved.data(), n), EBUR128_SUCCESS);
            fed += n;
        }
        const auto r = meter.reading();
        // Momentary loudness needs 400 ms of audio, which is four steps, so it is compared from s
        // = 3 on.
        if (s >= 3)
        {
            double momentary = 0.0;
            double shortTerm = 0.0;
            ebur128_loudness_momentary (library.get(), &momentary);
            ebur128_loudness_shortterm (library.get(), &shortTerm);
            expectSame (r.momentaryLufs, momentary, "momentary", s);
            expectSame (r.shortTermLufs, shortTerm, "short-term", s);
        }
        double integrated = 0.0;
        ebur128_loudness_global (library.get(), &integrated);
        expectSame (r.integratedLufs, integrated, "integrated", s);
        // Loudness range is compared once 30 steps, that is 3 s, have been fed.
        if (s + 1 >= 30)
        {
            double range = 0.0;
            ebur128_loudness_range (library.get(), &range);
            expectSame (r.loudnessRangeLu, range, "range", s);
        }
        // The meter reports one true peak over all channels, so the largest per-channel library
        // peak is converted to dBTP. A zero peak becomes NaN, which expectSame requires to match
        // an empty reading.
        double peak = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            double channelPeak = 0.0;
            ebur128_true_peak (library.get(), static_cast<unsigned> (ch), &channelPeak);
            peak = std::max (peak, channelPeak);
        }
        // The interpolator sums in float where the library sums in double.
        expectSame (r.truePeakDbtp, peak > 0.0 ? 20.0 * std::log10 (peak) : NAN, "true peak", s, 1.0e-5);
        // The test stops at the first failing step so that one divergence does not repeat across
        // all 90 steps.
        if (HasFailure())
            return;
    }
}

// These cases cover 1-frame blocks, odd 333-frame blocks, and 4096-frame blocks at 32 kHz. At 32
// kHz the step is 3200 frames, so 4096 is cut to one call per step.
INSTANTIATE_TEST_SUITE_P (Formats, LoudnessReference,
                          ::testing::Values (ReferenceCase { "Stereo48k", 48000, 2, 512 },
                                             ReferenceCase { "Stereo44kOddBlocks", 44100, 2, 333 },
                                             ReferenceCase { "Mono48kSingleFrames", 48000, 1, 1 },
                                             ReferenceCase { "Mono44kCountedOnce", 44100, 1, 256,
                                                             LoudnessMeter::Mono::Single },
                                             ReferenceCase { "Stereo96k", 96000, 2, 64 },
                                             ReferenceCase { "Stereo192kNoOversampling", 192000, 2, 1024 },
                                             ReferenceCase { "FiveChannels48k", 48000, 5, 100 },
                                             ReferenceCase { "SixChannels32k", 32000, 6, 4096 }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace tessivo
