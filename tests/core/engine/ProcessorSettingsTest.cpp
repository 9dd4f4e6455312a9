/*
 * Checks how a raw parameter-value array becomes settings through settingsFromValues: defaults
 * equal the table and ModuleSettings defaults, raw values that are non-finite or out of range end
 * up inside the range or back at their defaults, and the role index follows kRoleChoices. It also
 * checks that every table id is found by findParameter with its default inside its range. Last, it
 * checks that FeedbackDelay::tailSeconds is zero when the delay is off and capped for long loops,
 * and that otherwise it covers an impulse's ring-down without running more than one repeat past
 * it.
 */
#include "core/engine/ProcessorSettings.h"
#include "core/dsp/FeedbackDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessivo
{
namespace
{

// Raw values a host or a saved state could hand over; no sanitising step may let them reach the
// settings.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST (ProcessorSettings, DefaultsAreTheTableDefaultsAndTheModuleDefaults)
{
    const auto s = settingsFromValues (defaultParameterValues());
    EXPECT_EQ (s.modules, ModuleSettings {});
    EXPECT_EQ (s.role, TrackRole::Auto);
    EXPECT_TRUE (s.applyPlan);
    EXPECT_FLOAT_EQ (s.cleanupAmount, 1.0f);
    EXPECT_FALSE (s.delay.enabled);
    EXPECT_FLOAT_EQ (s.delay.timeMs, 250.0f);
    EXPECT_FLOAT_EQ (s.delay.feedback, 0.2f);
    EXPECT_FLOAT_EQ (s.delay.mix, 0.15f);
}

// The name also becomes the test-name suffix through the lambda in INSTANTIATE_TEST_SUITE_P, so it
// must stay a valid gtest name made of letters, digits and underscores.
struct RawCase
{
    const char* name;
    Param parameter;
    float raw;
};

class HostileValue : public ::testing::TestWithParam<RawCase>
{
};

// Whatever a host or a saved state puts into a parameter, the block reads a value inside its range.
TEST_P (HostileValue, ReadsAsADefaultOrInsideTheRange)
{
    auto values = defaultParameterValues();
    // The array is indexed by Param's underlying value. Only one entry is overwritten and the rest
    // keep their defaults, so a non-finite field in the settings could only come from that one
    // value.
    values[static_cast<std::size_t> (GetParam().parameter)] = GetParam().raw;
    const auto s = settingsFromValues (values);

    const auto& parameter = parameterInfo (GetParam().parameter);
    // sanitiseParameterValue is checked on its own here, against the parameter's minimum and
    // maximum, apart from whatever settingsFromValues does with the value.
    const float taken = sanitiseParameterValue (parameter, GetParam().raw);
    EXPECT_TRUE (std::isfinite (taken));
    EXPECT_GE (taken, parameter.minimum);
    EXPECT_LE (taken, parameter.maximum);
    for (const float v : { s.inputGainDb, s.outputGainDb, s.cleanupAmount, s.delay.timeMs, s.delay.feedback,
                           s.delay.mix, s.modules.eqAmount, s.modules.compressorAmount })
        EXPECT_TRUE (std::isfinite (v));
    // These bounds are checked in every case, not only when the overwritten parameter is the one
    // bounded; 0.85 is also the highest feedback the tail tests below use.
    EXPECT_LE (s.delay.feedback, 0.85f);
    EXPECT_GE (s.inputGainDb, -24.0f);
    EXPECT_LE (s.outputGainDb, 24.0f);
}

INSTANTIATE_TEST_SUITE_P (Values, HostileValue,
                          ::testing::Values (RawCase { "FeedbackNaN", Param::DelayFeedback, kNaN },
                                             RawCase { "MixNaN", Param::DelayMix, kNaN },
                                             RawCase { "InputGainNaN", Param::InputGainDb, kNaN },
                                             RawCase { "OutputGainInf", Param::OutputGainDb, kInf },
                                             RawCase { "OutputGainMinusInf", Param::OutputGainDb, -kInf },
                                             RawCase { "InputGainFarAbove", Param::InputGainDb, 1.0e9f },
                                             RawCase { "CleanupNaN", Param::CleanupAmount, kNaN },
                                             RawCase { "DelayTimeNegative", Param::DelayTimeMs, -5.0f },
                                             RawCase { "RoleNaN", Param::TrackRole, kNaN },
                                             RawCase { "ApplyNaN", Param::ApplyPlan, kNaN }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A non-finite value goes back to its default rather than to a limit: feedback to 0.2, input gain
// to 0 dB and applyPlan to true.
TEST (ProcessorSettings, NonFiniteValuesFallBackToTheirDefaults)
{
    auto values = defaultParameterValues();
    values[static_cast<std::size_t> (Param::DelayFeedback)] = kNaN;
    values[static_cast<std::size_t> (Param::InputGainDb)] = kNaN;
    values[static_cast<std::size_t> (Param::ApplyPlan)] = kNaN;
    const auto s = settingsFromValues (values);
    EXPECT_FLOAT_EQ (s.delay.feedback, 0.2f);
    EXPECT_FLOAT_EQ (s.inputGainDb, 0.0f);
    EXPECT_TRUE (s.applyPlan);
}

TEST (ProcessorSettings, RoleFollowsTheMenuOrder)
{
    auto values = defaultParameterValues();
    // The raw value i picks kRoleChoices[i], so raw 0 gives kRoleChoices[0]; changing the menu
    // order changes which role each stored value selects.
    for (std::size_t i = 0; i < kRoleChoices.size(); ++i)
    {
        values[static_cast<std::size_t> (Param::TrackRole)] = static_cast<float> (i);
        EXPECT_EQ (settingsFromValues (values).role, kRoleChoices[i]);
    }
}

TEST (ParameterTable, IdsAreUniqueAndDefaultsInsideTheirRanges)
{
    for (std::size_t i = 0; i < kParameterCount; ++i)
    {
        const auto& parameter = kParameters[i];
        // Getting back the address of this same entry shows that the lookup stops here. If an
        // earlier entry had the same id, findParameter would return that one and this check would
        // fail.
        EXPECT_EQ (findParameter (parameter.id), &parameter);
        EXPECT_GE (parameter.defaultValue, parameter.minimum) << parameter.id;
        EXPECT_LE (parameter.defaultValue, parameter.maximum) << parameter.id;
    }
    EXPECT_EQ (findParameter ("nope"), nullptr);
    // The role parameter's maximum is the last menu index: with N choices it must be N - 1.
    EXPECT_EQ (parameterInfo (Param::TrackRole).maximum + 1.0f, static_cast<float> (kRoleChoices.size()));
}

// The reported tail covers the echoes: an impulse has rung down below -60 dB when the tail ends.
TEST (FeedbackDelayTail, CoversTheRingOutOfAnImpulse)
{
    // The values run from a single echo with no feedback up to the highest feedback tested here.
    for (const float feedback : { 0.0f, 0.2f, 0.5f, 0.85f })
    {
        DelaySettings settings;
        settings.enabled = true;
        settings.timeMs = 120.0f;
        settings.feedback = feedback;
        settings.mix = 0.5f;
        const double tail = FeedbackDelay::tailSeconds (settings);
        ASSERT_GT (tail, 0.0);

        // A low rate keeps the buffer short. The extra second after the tail means that ringing
        // which outlasts the reported tail would still land in the buffer and be seen.
        constexpr double rate = 8000.0;
        FeedbackDelay delay;
        delay.prepare (rate, 1);
        const int length = static_cast<int> ((tail + 1.0) * rate);
        std::vector<float> samples (static_cast<std::size_t> (length), 0.0f);
        samples[0] = 1.0f;
        float* channel = samples.data();
        delay.process (&channel, 1, length, settings);
        int last = 0;
        // Starting at 1 skips the impulse itself; last ends as the final sample at or above 1e-3,
        // which is -60 dB.
        for (int i = 1; i < length; ++i)
            if (std::abs (samples[static_cast<std::size_t> (i)]) >= 1.0e-3f)
                last = i;
        EXPECT_LE (static_cast<double> (last) / rate, tail) << "feedback " << feedback;
        // 0.12 s is the delay time, so the reported tail may run at most one repeat past the last
        // audible echo. If the only audible echo lands at 0.12 s, the tail must lie between 0.12
        // and 0.24 s; 1e-9 allows for rounding.
        EXPECT_GE (static_cast<double> (last) / rate, tail - 0.12 - 1e-9) << "feedback " << feedback;
    }
}

// EXPECT_EQ with no tolerance means the longest settings must return the cap itself.
TEST (FeedbackDelayTail, ZeroWhenOffAndCappedForLongLoops)
{
    DelaySettings off;
    EXPECT_EQ (FeedbackDelay::tailSeconds (off), 0.0);
    DelaySettings longest;
    longest.enabled = true;
    longest.timeMs = 2000.0f;
    longest.feedback = 0.85f;
    longest.mix = 1.0f;
    EXPECT_EQ (FeedbackDelay::tailSeconds (longest), FeedbackDelay::kMaxTailSeconds);
}

} // namespace
} // namespace tessivo
