// What a careless or hostile host can hand the built plug-ins through their real wrappers: non-finite
// parameter values, damaged state, absurd block sizes.

#include "Lv2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <lv2/patch/patch.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

using tessivo::test::expectAnnounced;
using tessivo::test::Lv2Host;

constexpr auto kApplyPlan = TESSIVO_LV2_URI ":applyPlan";

std::vector<std::vector<float>> sine (std::size_t channels, std::size_t length)
{
    std::vector<std::vector<float>> audio (channels, std::vector<float> (length));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < length; ++i)
            audio[c][i] = 0.25f * std::sin (0.05f * static_cast<float> (i) + static_cast<float> (c));
    return audio;
}

/** The PARAM values of a state blob as the processor writes it (XML in JUCE's binary wrapper). */
std::map<juce::String, juce::String> savedValues (const void* data, int size)
{
    std::map<juce::String, juce::String> values;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data, size))
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getStringAttribute ("value");
    return values;
}

void expectOnlyFiniteValues (const std::map<juce::String, juce::String>& saved)
{
    for (const auto& [id, value] : saved)
        EXPECT_TRUE (std::isfinite (value.getDoubleValue()) && ! value.containsIgnoreCase ("nan") &&
                     ! value.containsIgnoreCase ("inf"))
            << id << " saved as " << value;
}

long peakResidentKiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class Lv2Bundle : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        world = lilv_world_new();
        auto* bundle = lilv_new_file_uri (world, nullptr, TESSIVO_LV2_BUNDLE);
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        auto* uri = lilv_new_uri (world, TESSIVO_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    static void TearDownTestSuite()
    {
        lilv_world_free (world);
        world = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE (plugin, nullptr) << "no " << TESSIVO_LV2_URI << " in " << TESSIVO_LV2_BUNDLE;
    }

    /** Every parameter moved off its default (to whichever end of its range is further), so a value that
        falls back to its default shows. */
    static std::map<std::string, float> edits (const std::map<std::string, float>& defaults)
    {
        std::map<std::string, float> result;
        for (const auto& [property, value] : defaults)
        {
            const auto minimum = bound (property, LV2_CORE__minimum);
            const auto maximum = bound (property, LV2_CORE__maximum);
            result[property] = value - minimum > maximum - value ? minimum : maximum;
        }
        return result;
    }

    static float bound (const std::string& property, const char* which)
    {
        auto* subject = lilv_new_uri (world, property.c_str());
        auto* predicate = lilv_new_uri (world, which);
        auto* node = lilv_world_get (world, subject, predicate, nullptr);
        const auto value = node != nullptr ? lilv_node_as_float (node) : 0.0f;
        lilv_node_free (node);
        lilv_node_free (predicate);
        lilv_node_free (subject);
        return value;
    }

    inline static LilvWorld* world = nullptr;
    inline static const LilvPlugin* plugin = nullptr;
};

class Lv2NonFiniteParameter : public Lv2Bundle, public ::testing::WithParamInterface<float>
{
};

// A patch:Set with NaN or infinity keeps the value the parameter had; the state then saves and restores
// that value, and the audio stays finite.
TEST_P (Lv2NonFiniteParameter, KeepsThePreviousValue)
{
    Lv2Host host (plugin);
    ASSERT_TRUE (host.instantiate (world));
    auto expected = host.run();
    ASSERT_FALSE (expected.empty());
    const auto edited = edits (expected);
    for (const auto& [property, value] : edited)
        expected[property] = value;
    host.run (edited);

    std::map<std::string, float> hostile;
    for (const auto& [property, value] : expected)
        hostile[property] = GetParam();
    host.setInput (sine (host.numAudioInputs(), Lv2Host::kBlock));
    for (const auto& [property, value] : host.run (hostile))
        EXPECT_TRUE (std::isfinite (value)) << property << " announced as " << value;
    for (const auto& channel : host.output())
        for (const auto sample : channel)
            ASSERT_TRUE (std::isfinite (sample));

    const auto text = host.saveText();
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (text));
    const auto saved = savedValues (blob.getData(), static_cast<int> (blob.getSize()));
    ASSERT_EQ (saved.size(), expected.size());
    expectOnlyFiniteValues (saved);

    Lv2Host second (plugin);
    ASSERT_TRUE (second.instantiate (world));
    second.run();
    ASSERT_EQ (second.restoreText (text), LV2_STATE_SUCCESS);
    expectAnnounced (second.run(), expected);
}

INSTANTIATE_TEST_SUITE_P (Values, Lv2NonFiniteParameter,
                          ::testing::Values (std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity()));

// A saved state whose values are NaN or infinite (as a plug-in that accepted a NaN once wrote them) restores
// through the wrapper without a non-finite parameter: those values take their defaults.
TEST_F (Lv2Bundle, NonFiniteValuesInAStateBecomeDefaults)
{
    Lv2Host fresh (plugin);
    ASSERT_TRUE (fresh.instantiate (world));
    const auto defaults = fresh.run();

    Lv2Host host (plugin);
    ASSERT_TRUE (host.instantiate (world));
    host.run (edits (host.run()));
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (host.saveText()));
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    ASSERT_NE (xml, nullptr);
    const char* hostile[] { "nan", "inf", "-inf", "NaN" };
    int i = 0;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        param->setAttribute ("value", hostile[i++ % 4]);
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary (*xml, damaged);

    ASSERT_EQ (host.restoreText (damaged.toBase64Encoding().toStdString()), LV2_STATE_SUCCESS);
    expectAnnounced (host.run(), defaults);
    ASSERT_TRUE (blob.fromBase64Encoding (host.saveText()));
    expectOnlyFiniteValues (savedValues (blob.getData(), static_cast<int> (blob.getSize())));
}

class Lv2DamagedState : public Lv2Bundle, public ::testing::WithParamInterface<const char*>
{
};

// JUCE keeps the LV2 state as "<byte count>.<base64>"; a count the text cannot back is refused before
// anything is allocated, and the plug-in keeps the state it had.
TEST_P (Lv2DamagedState, IsRefusedAndChangesNothing)
{
    Lv2Host host (plugin);
    ASSERT_TRUE (host.instantiate (world));
    host.run (edits (host.run()));
    const auto before = host.saveText();

    EXPECT_NE (host.restoreText (GetParam()), LV2_STATE_SUCCESS);
    host.run();
    EXPECT_EQ (host.saveText(), before);
}

INSTANTIATE_TEST_SUITE_P (Counts, Lv2DamagedState,
                          ::testing::Values ("-1.AAAAAAAA", "-2147483648.AAAAAAAA", "4294967296.AAAAAAAA",
                                             "18446744073709551616.AAAAAAAA", "2000000000.AAAA", "7.AAAAAAAA",
                                             "+4.AAAAAAAA", " 4.AAAAAAAA", ".AAAAAAAA", "4e2.AAAAAAAA"));

class Lv2MaxBlockLength : public Lv2Bundle, public ::testing::WithParamInterface<int64_t>
{
};

// Whatever bufsz:maxBlockLength says, the plug-in starts without a large allocation, and any run length is
// processed in full: with the plan off and both gains at 0 dB the output is the input, also across the
// places where a run longer than the prepared size is split.
TEST_P (Lv2MaxBlockLength, InstantiatesSmallAndProcessesAnyRunLength)
{
    const auto peakBefore = peakResidentKiB();
    Lv2Host host (plugin, GetParam());
    ASSERT_TRUE (host.instantiate (world));
    EXPECT_LT (peakResidentKiB() - peakBefore, 256 * 1024) << "KiB more at the peak";

    host.run ({ { kApplyPlan, 0.0f } });
    for (const std::size_t length : { std::size_t { 1 }, std::size_t { 700 }, std::size_t { 9000 } })
    {
        const auto input = sine (host.numAudioInputs(), length);
        host.setInput (input);
        host.run();
        ASSERT_EQ (host.output().size(), input.size());
        for (std::size_t c = 0; c < input.size(); ++c)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_NEAR (host.output()[c][i], input[c][i], 1e-5f)
                    << "run of " << length << ", channel " << c << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Options, Lv2MaxBlockLength,
                          ::testing::Values (int64_t { -1 }, int64_t { 0 }, int64_t { 1 }, int64_t { 64 },
                                             int64_t { 1 } << 28, int64_t { 2147483647 },
                                             int64_t { 1 } << 40));

class Vst3Plugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, TESSIVO_VST3_PATH);
        ASSERT_EQ (descriptions.size(), 1);
        juce::String error;
        plugin = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
        plugin->prepareToPlay (48000.0, 512);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    /** The component's own state bytes, unwrapped from what JUCE's VST3 host saves around them. */
    std::vector<char> componentState()
    {
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(),
                                                                 static_cast<int> (hostState.getSize()));
        juce::MemoryBlock bytes;
        if (xml != nullptr)
            if (const auto* component = xml->getChildByName ("IComponent"))
                bytes.fromBase64Encoding (component->getAllSubText());
        return { static_cast<const char*> (bytes.getData()),
                 static_cast<const char*> (bytes.getData()) + bytes.getSize() };
    }

    /** Hands `bytes` to the component's setState, as a host restoring a project does. */
    void setComponentState (const void* bytes, std::size_t size)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")
            ->addTextElement (juce::MemoryBlock (bytes, size).toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (xml, hostState);
        plugin->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    }

    void processBlock()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.05f * static_cast<float> (i)));
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Host automation with NaN or infinity reaches the component through its parameter queue and its edit
// controller; neither changes a value, so the state keeps the ones set before.
TEST_F (Vst3Plugin, NonFiniteAutomationKeepsThePreviousValues)
{
    for (auto* p : plugin->getParameters())
        p->setValue (p->getDefaultValue() == 0.0f ? 1.0f : 0.0f);
    processBlock();
    const auto before = componentState();
    const auto expected = savedValues (before.data(), static_cast<int> (before.size()));
    ASSERT_FALSE (expected.empty());

    for (const auto value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() })
    {
        for (auto* p : plugin->getParameters())
            p->setValue (value);
        processBlock();
        const auto after = componentState();
        EXPECT_EQ (savedValues (after.data(), static_cast<int> (after.size())), expected) << value;
    }
}

class Vst3DamagedState : public Vst3Plugin, public ::testing::WithParamInterface<std::uint64_t>
{
};

// The wrapper appends [zero word][private data][its size][JUCEPrivateData]; a size that does not fit in
// front of the trailer marks a damaged state, which leaves the plug-in as it was.
TEST_P (Vst3DamagedState, WithAnImpossiblePrivateDataSizeIsIgnored)
{
    for (auto* p : plugin->getParameters())
        p->setValue (p->getDefaultValue() == 0.0f ? 1.0f : 0.0f);
    processBlock();
    const auto before = componentState();

    constexpr char identifier[] = "JUCEPrivateData";
    std::vector<char> hostile (132, 'x');
    const auto claimed = GetParam();
    const auto trailer = hostile.size() - (sizeof (identifier) - 1);
    std::memcpy (hostile.data() + trailer - sizeof (claimed), &claimed, sizeof (claimed));
    std::memcpy (hostile.data() + trailer, identifier, sizeof (identifier) - 1);
    setComponentState (hostile.data(), hostile.size());

    processBlock();
    EXPECT_EQ (componentState(), before);
}

// 102 is one byte more than 132 bytes leave between the zero word and the trailer.
INSTANTIATE_TEST_SUITE_P (Sizes, Vst3DamagedState,
                          ::testing::Values (std::uint64_t { 10000000 }, std::uint64_t { 102 },
                                             std::numeric_limits<std::uint64_t>::max(),
                                             std::uint64_t { 1 } << 63));

} // namespace
