/*
 * Sets each golden case's raw parameters, prepares the processor at the golden rate and maximum
 * block size, and lets renderGolden drive processBlock. The digest it returns must equal the
 * case's recorded value.
 */
#include "../core/engine/GoldenRender.h"
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <iomanip>

namespace tessivo
{
namespace
{

using testing::GoldenCase;

class PluginGoldenRender : public ::testing::TestWithParam<GoldenCase>
{
};

// The plug-in is a skin over the core pipeline: its output is the golden render, bit for bit.
TEST_P (PluginGoldenRender, MatchesTheGoldenDigest)
{
    TessivoAudioProcessor processor;
    for (const auto& [id, value] : GetParam().parameters)
        testing::setRaw (processor, id, value);
    processor.prepareToPlay (testing::kGoldenRate, testing::kGoldenMaxBlock);
    const auto digest = testing::renderGolden ([&] (float* const* channels, int numChannels, int numSamples) {
        // This AudioBuffer constructor refers to the caller's channel pointers, so processBlock
        // writes straight into the data renderGolden digests.
        juce::AudioBuffer<float> buffer (channels, numChannels, numSamples);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    });
    EXPECT_EQ (digest, GetParam().digest) << std::hex << "0x" << digest;
}

INSTANTIATE_TEST_SUITE_P (Cases, PluginGoldenRender, ::testing::ValuesIn (testing::goldenCases()),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

} // namespace
} // namespace tessivo
