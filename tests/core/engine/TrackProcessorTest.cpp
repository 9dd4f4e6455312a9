#include "GoldenRender.h"

#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackProcessor.h"
#include "core/params/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <vector>

namespace tessivo
{
namespace
{

using testing::GoldenCase;

ProcessorSettings settingsFor (const GoldenCase& golden)
{
    auto values = defaultParameterValues();
    for (const auto& [id, value] : golden.parameters)
        values[static_cast<std::size_t> (findParameter (id) - kParameters.data())] = value;
    return settingsFromValues (values);
}

class CoreGoldenRender : public ::testing::TestWithParam<GoldenCase>
{
};

// The same digest the plug-in renders: the pipeline left the framework without changing a bit.
TEST_P (CoreGoldenRender, MatchesTheGoldenDigest)
{
    TrackProcessor track;
    track.prepare (testing::kGoldenRate, testing::kGoldenMaxBlock, testing::kGoldenChannels);
    const auto settings = settingsFor (GetParam());
    const auto digest = testing::renderGolden ([&] (float* const* channels, int numChannels, int numSamples) {
        track.process (channels, numChannels, numSamples, settings);
    });
    EXPECT_EQ (digest, GetParam().digest) << std::hex << "0x" << digest;
}

INSTANTIATE_TEST_SUITE_P (Cases, CoreGoldenRender, ::testing::ValuesIn (testing::goldenCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

struct HostileInput
{
    const char* name;
    float sample;
    float inputGainDb;
    bool applyPlan;
};

class NonFiniteOutput : public ::testing::TestWithParam<HostileInput>
{
};

// Whatever is switched on, nothing non-finite leaves the pipeline.
TEST_P (NonFiniteOutput, NeverLeavesThePipeline)
{
    auto values = defaultParameterValues();
    values[static_cast<std::size_t> (Param::ApplyPlan)] = GetParam().applyPlan ? 1.0f : 0.0f;
    values[static_cast<std::size_t> (Param::InputGainDb)] = GetParam().inputGainDb;
    const auto settings = settingsFromValues (values);

    TrackProcessor track;
    track.prepare (48000.0, 256, 2);
    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 256; ++i)
        {
            left[static_cast<std::size_t> (i)] = i % 3 == 0 ? GetParam().sample : -GetParam().sample;
            right[static_cast<std::size_t> (i)] = 0.25f;
        }
        track.process (channels, 2, 256, settings);
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_TRUE (std::isfinite (left[static_cast<std::size_t> (i)])) << "block " << block << " sample " << i;
            ASSERT_TRUE (std::isfinite (right[static_cast<std::size_t> (i)])) << "block " << block << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Inputs, NonFiniteOutput,
    ::testing::Values (HostileInput { "HugeTimesGainPlanOff", 3e38f, 24.0f, false },
                       HostileInput { "HugeTimesGainPlanOn", 3e38f, 24.0f, true },
                       HostileInput { "NanPlanOff", std::numeric_limits<float>::quiet_NaN(), 0.0f, false },
                       HostileInput { "InfinityPlanOff", std::numeric_limits<float>::infinity(), 0.0f, false }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace tessivo
