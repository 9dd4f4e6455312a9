// Loads the built plug-in binaries through JUCE's hosting classes and checks what a DAW would see.

#include "Lv2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace
{

using tessivo::test::expectAnnounced;
using tessivo::test::Lv2Host;

// One row of kExpected; values are raw, in the parameter's own units.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float start;
    float end;
    float defaultValue;
    bool isChoice;
    float savedValue; // a raw value on the parameter's grid, away from its default
};

// Index order, names, ranges and defaults as a host sees them.
const ExpectedParameter kExpected[] = {
    { "trackRole", "Track Role", 0.0f, 8.0f, 0.0f, true, 3.0f },
    { "inputGainDb", "Input Gain", -24.0f, 24.0f, 0.0f, false, -7.5f },
    { "outputGainDb", "Output Gain", -24.0f, 24.0f, 0.0f, false, 4.2f },
    { "cleanupAmount", "Cleanup Amount", 0.0f, 100.0f, 100.0f, false, 63.0f },
    { "applyPlan", "Apply Safe Plan", 0.0f, 1.0f, 1.0f, false, 0.0f },
    { "eqEnabled", "EQ Enabled", 0.0f, 1.0f, 1.0f, false, 0.0f },
    { "gateEnabled", "Gate Enabled", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "deEsserEnabled", "De-esser Enabled", 0.0f, 1.0f, 1.0f, false, 0.0f },
    { "compressorEnabled", "Compressor Enabled", 0.0f, 1.0f, 1.0f, false, 0.0f },
    { "saturationEnabled", "Saturation Enabled", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "eqAmount", "EQ Amount", 0.0f, 100.0f, 100.0f, false, 25.0f },
    { "gateAmount", "Gate Amount", 0.0f, 100.0f, 100.0f, false, 80.0f },
    { "deEsserAmount", "De-esser Amount", 0.0f, 100.0f, 100.0f, false, 55.0f },
    { "compressorAmount", "Compressor Amount", 0.0f, 100.0f, 100.0f, false, 10.0f },
    { "saturationAmount", "Saturation Amount", 0.0f, 100.0f, 100.0f, false, 90.0f },
    { "delayEnabled", "Delay Enabled", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "delayTimeMs", "Delay Time", 1.0f, 2000.0f, 250.0f, false, 1234.0f },
    { "delayFeedback", "Delay Feedback", 0.0f, 100.0f, 20.0f, false, 50.0f },
    { "delayMix", "Delay Mix", 0.0f, 100.0f, 15.0f, false, 70.0f },
    { "levelMatch", "Level Match", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "compare", "Compare", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "spectralListening", "Spectral Listening", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "repairListening", "Hear Defects", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "repairEnabled", "Repair", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "repairAmount", "Repair Amount", 0.0f, 100.0f, 100.0f, false, 35.0f },
    { "toneMatch", "Tone Match", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "toneMatchAmount", "Tone Match Amount", 0.0f, 100.0f, 100.0f, false, 60.0f },
};

enum class Format
{
    vst3,
    lv2
};

// Lets gtest print the format parameter by name in failure messages.
void PrintTo (Format f, std::ostream* os)
{
    *os << (f == Format::vst3 ? "VST3" : "LV2");
}

// Gives instantiated test names a readable suffix instead of an index.
std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

// Loads one plug-in instance per test for the format under test; parameter and normalised
// translate the table into what JUCE reports.
class HostedPlugin : public ::testing::TestWithParam<Format>
{
protected:
    // An assertion failure here ends SetUp, and gtest then skips the test body.
    void SetUp() override
    {
        std::unique_ptr<juce::AudioPluginFormat> format;
        juce::String identifier;
        if (GetParam() == Format::vst3)
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            // VST3 is found by its file path, LV2 by its URI after the bundle's folder has been
            // searched.
            identifier = TESSIVO_VST3_PATH;
        }
        else
        {
            format = std::make_unique<juce::LV2PluginFormat>();
            const juce::File bundle (TESSIVO_LV2_PATH);
            // Searches the folder above the bundle, recursively.
            format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true);
            identifier = TESSIVO_LV2_URI;
        }

        juce::OwnedArray<juce::PluginDescription> descriptions;
        format->findAllTypesForFile (descriptions, identifier);
        // Exactly one description: none means the build is missing, more would make the choice
        // ambiguous.
        ASSERT_EQ (descriptions.size(), 1) << "no plug-in found at " << identifier;

        juce::String error;
        // Created at 48 kHz with 512-sample blocks.
        plugin = format->createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        // The format is stored only once an instance exists.
        pluginFormat = std::move (format);
    }

    void TearDown() override
    {
        // Destroys the instance before the format that created it.
        plugin.reset();
        pluginFormat.reset();
    }

    // Linear search by name; returns nullptr when no name matches, so callers check for it.
    juce::AudioProcessorParameter* parameter (const char* name)
    {
        for (auto* p : plugin->getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_P (HostedPlugin, ReportsItsName)
{
    EXPECT_EQ (plugin->getName(), "Tessivo");
}

// Linear raw-to-normalised mapping: Delay Time's default 250 in 1..2000 gives 249 / 1999 ≈ 0.1246.
float normalised (const ExpectedParameter& e, float raw)
{
    return (raw - e.start) / (e.end - e.start);
}

// VST3 keeps the processor's index order and appends the host-side "Bypass" the format requires; JUCE's LV2
// host lists parameters by name, since LV2 has no index order, so there the set is checked by name.
TEST_P (HostedPlugin, ExposesEveryTableParameterWithNamesRangesAndDefaults)
{
    // Bypass is left out, so both formats are compared against the same table.
    std::vector<juce::AudioProcessorParameter*> ours;
    for (auto* p : plugin->getParameters())
        if (p->getName (100) != "Bypass")
            ours.push_back (p);
    ASSERT_EQ (ours.size(), std::size (kExpected));

    for (size_t i = 0; i < std::size (kExpected); ++i)
    {
        const auto& e = kExpected[i];
        SCOPED_TRACE (e.id);
        // By index on VST3, by name on LV2.
        auto* p = GetParam() == Format::vst3 ? ours[i] : parameter (e.name);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_NEAR (p->getDefaultValue(), normalised (e, e.defaultValue), 1e-4f);
        EXPECT_NEAR (p->getValue(), normalised (e, e.defaultValue), 1e-4f);
        // The track role range 0..8 holds nine choices.
        if (e.isChoice)
            EXPECT_EQ (p->getNumSteps(), 9);
        // A range of width 1 is a switch with two steps.
        if (e.end - e.start <= 1.0f)
            EXPECT_EQ (p->getNumSteps(), 2);
        else if (! e.isChoice)
        {
            // The texts at the ends must parse back to the raw bounds.
            EXPECT_NEAR (p->getText (0.0f, 32).getFloatValue(), e.start, 1e-3f);
            EXPECT_NEAR (p->getText (1.0f, 32).getFloatValue(), e.end, 1e-3f);
        }
    }
    if (GetParam() == Format::vst3)
        EXPECT_EQ (plugin->getParameters().getLast()->getName (100), "Bypass");
}

// An LV2 plug-in's ports are fixed when it is built (stereo), so only VST3 can be offered mono/mono.
TEST_P (HostedPlugin, AcceptsEqualMonoOrStereoOnly)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (mono);
    layout.outputBuses.add (mono);
    if (GetParam() == Format::vst3)
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout));

    layout.inputBuses.getReference (0) = stereo;
    layout.outputBuses.getReference (0) = stereo;
    // Stereo in and stereo out must be accepted by both formats.
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout));

    layout.inputBuses.getReference (0) = mono;
    layout.outputBuses.getReference (0) = stereo;
    // Unequal widths are refused.
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout));
}

TEST_P (HostedPlugin, WithThePlanOffOutputIsInputTimesBothGains)
{
    auto* apply = parameter ("Apply Safe Plan");
    auto* inGain = parameter ("Input Gain");
    auto* outGain = parameter ("Output Gain");
    ASSERT_TRUE (apply != nullptr && inGain != nullptr && outGain != nullptr);

    apply->setValueNotifyingHost (0.0f);
    // +6 dB in a -24..24 range: (6 + 24) / 48 = 0.625.
    inGain->setValueNotifyingHost ((6.0f + 24.0f) / 48.0f);
    // -3 dB: 21 / 48 = 0.4375.
    outGain->setValueNotifyingHost ((-3.0f + 24.0f) / 48.0f);

    // Channel counts and rate are set before prepareToPlay, which relies on them.
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    // Net +3 dB, a factor of about 1.413.
    const float gain = std::pow (10.0f, (6.0f - 3.0f) / 20.0f);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.05f * static_cast<float> (i + 512 * block) + static_cast<float> (c)));
        // A copy taken before processBlock overwrites the buffer.
        juce::AudioBuffer<float> input (buffer);
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_NEAR (buffer.getSample (c, i), input.getSample (c, i) * gain, 1e-5f)
                    << "block " << block << " channel " << c << " sample " << i;
    }
    plugin->releaseResources();
}

TEST_P (HostedPlugin, StateRoundTripRestoresEveryParameter)
{
    for (const auto& e : kExpected)
    {
        auto* p = parameter (e.name);
        ASSERT_NE (p, nullptr) << e.id;
        // Every parameter is moved to a grid value away from its default, so a restore that did
        // nothing would fail.
        p->setValueNotifyingHost (normalised (e, e.savedValue));
    }

    // LV2 hosts hand parameter changes to the plug-in's ports while streaming, so run a block as a DAW would.
    plugin->setPlayConfigDetails (2, 2, 48000.0, 64);
    plugin->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    auto runBlock = [&]
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
    };
    // Silent blocks are enough here: only parameter values matter.
    runBlock();

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // Back to defaults before restoring, so the check sees values that the state itself brought
    // back.
    for (const auto& e : kExpected)
        parameter (e.name)->setValueNotifyingHost (normalised (e, e.defaultValue));
    runBlock();

    plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    // A block after the restore lets the LV2 build apply the restored state before the values are
    // read.
    runBlock();
    for (const auto& e : kExpected)
        EXPECT_NEAR (parameter (e.name)->getValue(), normalised (e, e.savedValue), 1e-4f) << e.id;
    plugin->releaseResources();
}

// Runs every HostedPlugin test once per format.
INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values (Format::vst3, Format::lv2), formatName);

// The LV2 bundle as lilv, the library most LV2 hosts build on, reads it; the VST3 build of the same
// processor is the reference for what each value means to the plug-in.
class Lv2Metadata : public ::testing::Test
{
protected:
    using Node = std::unique_ptr<LilvNode, decltype (&lilv_node_free)>;

    // Runs once for all Lv2Metadata tests; the world, the plug-in and the VST3 instance are shared
    // by every test.
    static void SetUpTestSuite()
    {
        world = lilv_world_new();
        // The bundle is given to lilv as a file URI.
        Node bundle (lilv_new_file_uri (world, nullptr, TESSIVO_LV2_BUNDLE), lilv_node_free);
        lilv_world_load_bundle (world, bundle.get());
        Node uri (lilv_new_uri (world, TESSIVO_LV2_URI), lilv_node_free);
        // The plug-in pointer belongs to the world and is valid only until lilv_world_free.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri.get());
        if (plugin != nullptr)
            lilv_plugin_get_num_ports (plugin); // lilv reads a plug-in's data files on first use

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, TESSIVO_VST3_PATH);
        juce::String error;
        if (descriptions.size() == 1)
            vst3 = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error).release();
    }

    static void TearDownTestSuite()
    {
        // The VST3 instance goes first, then the world that plugin points into.
        delete vst3;
        vst3 = nullptr;
        lilv_world_free (world);
        world = nullptr;
    }

    // If suite setup found nothing, each test stops here with the reason.
    void SetUp() override
    {
        ASSERT_NE (plugin, nullptr) << "no " << TESSIVO_LV2_URI << " in " << TESSIVO_LV2_BUNDLE;
        ASSERT_NE (vst3, nullptr);
    }

    // Wraps the node so it is freed when the wrapper goes out of scope.
    static Node uri (const char* text) { return Node (lilv_new_uri (world, text), lilv_node_free); }

    static Node get (const LilvNode* subject, const char* predicate)
    {
        // First matching object, or a null Node when there is none.
        return Node (lilv_world_get (world, subject, uri (predicate).get(), nullptr), lilv_node_free);
    }

    // The returned pointers belong to holder's node list and stay valid only while holder keeps
    // it.
    static std::vector<const LilvNode*> objects (const LilvNode* subject, const char* predicate,
                                                 std::unique_ptr<LilvNodes, decltype (&lilv_nodes_free)>& holder)
    {
        holder.reset (lilv_world_find_nodes (world, subject, uri (predicate).get(), nullptr));
        std::vector<const LilvNode*> result;
        LILV_FOREACH (nodes, i, holder.get())
            result.push_back (lilv_nodes_get (holder.get(), i));
        return result;
    }

    static juce::AudioProcessorParameter* vst3Parameter (const juce::String& name)
    {
        for (auto* p : vst3->getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    struct Parameter
    {
        std::string uri, label, range;
        // Each node starts empty and stays null when the bundle does not state it.
        Node minimum { nullptr, lilv_node_free }, maximum { nullptr, lilv_node_free },
            defaultValue { nullptr, lilv_node_free }, unit { nullptr, lilv_node_free };
    };

    static std::vector<Parameter> parameters()
    {
        std::unique_ptr<LilvNodes, decltype (&lilv_nodes_free)> holder (nullptr, lilv_nodes_free);
        std::vector<Parameter> result;
        // Each patch:writable property of the plug-in is one parameter.
        for (const auto* p : objects (lilv_plugin_get_uri (plugin), LV2_PATCH__writable, holder))
        {
            Parameter parameter;
            parameter.uri = lilv_node_as_uri (p);
            if (auto label = get (p, LILV_NS_RDFS "label"))
                parameter.label = lilv_node_as_string (label.get());
            if (auto range = get (p, LILV_NS_RDFS "range"))
                parameter.range = lilv_node_as_uri (range.get());
            parameter.minimum = get (p, LV2_CORE__minimum);
            parameter.maximum = get (p, LV2_CORE__maximum);
            parameter.defaultValue = get (p, LV2_CORE__default);
            parameter.unit = get (p, LV2_UNITS__unit);
            result.push_back (std::move (parameter));
        }
        return result;
    }

    inline static LilvWorld* world = nullptr;
    inline static const LilvPlugin* plugin = nullptr;
    inline static juce::AudioPluginInstance* vst3 = nullptr;
};

// Float ranges need float literals and integer ranges integer ones, or hosts misread the bounds.
TEST_F (Lv2Metadata, EveryParameterHasARangeWhoseLiteralsMatchItsType)
{
    const auto all = parameters();
    // One LV2 property per table row.
    ASSERT_EQ (all.size(), std::size (kExpected));
    for (const auto& p : all)
    {
        SCOPED_TRACE (p.uri);
        ASSERT_TRUE (p.minimum && p.maximum && p.defaultValue);
        // Float ranges need float literals, Int ranges integer ones; any other range must be Bool.
        if (p.range == LV2_ATOM__Float)
        {
            EXPECT_TRUE (lilv_node_is_float (p.minimum.get()));
            EXPECT_TRUE (lilv_node_is_float (p.maximum.get()));
            EXPECT_TRUE (lilv_node_is_float (p.defaultValue.get()));
        }
        else if (p.range == LV2_ATOM__Int)
        {
            EXPECT_TRUE (lilv_node_is_int (p.minimum.get()));
            EXPECT_TRUE (lilv_node_is_int (p.maximum.get()));
            EXPECT_TRUE (lilv_node_is_int (p.defaultValue.get()));
        }
        else
        {
            EXPECT_EQ (p.range, LV2_ATOM__Bool);
        }
        // The default must lie within the stated bounds.
        EXPECT_LE (lilv_node_as_float (p.minimum.get()), lilv_node_as_float (p.defaultValue.get()));
        EXPECT_LE (lilv_node_as_float (p.defaultValue.get()), lilv_node_as_float (p.maximum.get()));
    }
}

// A menu entry's value, read by the plug-in, must select the entry with that label ("Drums" sets Drums).
TEST_F (Lv2Metadata, EveryMenuEntryCarriesTheValueThePluginReadsAsThatEntry)
{
    int menus = 0;
    for (const auto& p : parameters())
    {
        SCOPED_TRACE (p.uri);
        const Node subject = uri (p.uri.c_str());
        std::unique_ptr<LilvNodes, decltype (&lilv_nodes_free)> holder (nullptr, lilv_nodes_free);
        // Only properties with scale points are menus; the rest are skipped.
        const auto points = objects (subject.get(), LV2_CORE__scalePoint, holder);
        if (points.empty())
            continue;
        ++menus;
        // The LV2 label names the matching VST3 parameter.
        auto* reference = vst3Parameter (p.label);
        ASSERT_NE (reference, nullptr);
        // One entry per VST3 step.
        EXPECT_EQ (static_cast<int> (points.size()), reference->getNumSteps());

        const auto minimum = lilv_node_as_float (p.minimum.get());
        const auto maximum = lilv_node_as_float (p.maximum.get());
        std::set<std::string> labels;
        for (const auto* point : points)
        {
            const auto label = get (point, LILV_NS_RDFS "label");
            const auto value = get (point, LILV_NS_RDF "value");
            ASSERT_TRUE (label && value);
            const std::string text = lilv_node_as_string (label.get());
            labels.insert (text);
            // An entry's value is mapped into the VST3 parameter's 0..1 range: a value of 3 in
            // 0..8 gives 0.375.
            const auto normalised = (lilv_node_as_float (value.get()) - minimum) / (maximum - minimum);
            EXPECT_EQ (reference->getText (normalised, 100).toStdString(), text)
                << "value " << lilv_node_as_float (value.get());
        }
        // Labels must be distinct, so no two entries show the same text.
        EXPECT_EQ (labels.size(), points.size());
    }
    EXPECT_GE (menus, 1) << "the track role should be offered as a menu";
}

// Generic host controls print the value with its unit ("250 ms"), the unit the plug-in itself reports.
TEST_F (Lv2Metadata, UnitsMatchTheUnitsThePluginReports)
{
    // JUCE's label text mapped to the LV2 unit that expresses it.
    const std::map<juce::String, std::string> lv2Units { { "dB", LV2_UNITS__db },
                                                         { "%", LV2_UNITS__pc },
                                                         { "ms", LV2_UNITS__ms } };
    int withUnit = 0;
    for (const auto& p : parameters())
    {
        SCOPED_TRACE (p.uri);
        auto* reference = vst3Parameter (p.label);
        ASSERT_NE (reference, nullptr);
        const auto label = reference->getLabel();
        // A parameter without a label must not name a unit.
        if (label.isEmpty())
        {
            EXPECT_FALSE (p.unit);
            continue;
        }
        ++withUnit;
        // Any label outside the three known ones fails here.
        ASSERT_EQ (lv2Units.count (label), 1u) << label;
        ASSERT_TRUE (p.unit);
        EXPECT_EQ (lilv_node_as_uri (p.unit.get()), lv2Units.at (label));
    }
    EXPECT_GE (withUnit, 1);
}

// JUCE turns each program into a preset labelled with the program's name; hosts list presets by label.
TEST_F (Lv2Metadata, EveryPresetHasALabel)
{
    const auto presetClass = uri (LV2_PRESETS__Preset);
    std::unique_ptr<LilvNodes, decltype (&lilv_nodes_free)> presets (lilv_plugin_get_related (plugin, presetClass.get()),
                                                                  lilv_nodes_free);
    std::set<std::string> labels;
    LILV_FOREACH (nodes, i, presets.get())
    {
        const auto* preset = lilv_nodes_get (presets.get(), i);
        // A preset's data is loaded only on request, so its label can be read only after this
        // call.
        lilv_world_load_resource (world, preset);
        const auto label = get (preset, LILV_NS_RDFS "label");
        ASSERT_TRUE (label) << lilv_node_as_uri (preset);
        labels.insert (lilv_node_as_string (label.get()));
    }
    EXPECT_FALSE (labels.empty());
    // An empty label would list as a blank entry.
    EXPECT_EQ (labels.count (""), 0u);
}

TEST_F (Lv2Metadata, NamesAClassALicenceAndAMaintainerOutsideTheBundle)
{
    // A class of the LV2 vocabulary besides lv2:Plugin itself, so hosts can file it in their menus.
    std::unique_ptr<LilvNodes, decltype (&lilv_nodes_free)> holder (nullptr, lilv_nodes_free);
    int classes = 0;
    for (const auto* type : objects (lilv_plugin_get_uri (plugin), LILV_NS_RDF "type", holder))
    {
        const std::string name = lilv_node_as_uri (type);
        // rfind from position 0 tests whether the URI begins with the core prefix.
        if (name != LV2_CORE__Plugin && name.rfind (LV2_CORE_PREFIX, 0) == 0)
            ++classes;
    }
    EXPECT_GE (classes, 1);

    const auto licence = get (lilv_plugin_get_uri (plugin), "http://usefulinc.com/ns/doap#license");
    ASSERT_TRUE (licence);
    EXPECT_TRUE (lilv_node_is_uri (licence.get()));

    const Node homepage (lilv_plugin_get_author_homepage (plugin), lilv_node_free);
    ASSERT_TRUE (homepage);
    // Starts with "http", so an https link also passes.
    EXPECT_EQ (std::string (lilv_node_as_uri (homepage.get())).rfind ("http", 0), 0u) << lilv_node_as_uri (homepage.get());
    // The email address is optional; when given, it must be a mailto: URI.
    if (const Node email (lilv_plugin_get_author_email (plugin), lilv_node_free); email)
        EXPECT_EQ (std::string (lilv_node_as_uri (email.get())).rfind ("mailto:", 0), 0u) << lilv_node_as_uri (email.get());
}

// Ardour's property controls read 0 for every parameter unless the plug-in tells it the values.
TEST_F (Lv2Metadata, ThePluginAnnouncesEveryValueWhenStartedAndWhenItsStateIsLoaded)
{
    // Keyed by property URI, as the host reports what the plug-in announces.
    std::map<std::string, float> defaults;
    for (const auto& p : parameters())
        defaults[p.uri] = lilv_node_as_float (p.defaultValue.get());

    Lv2Host first (plugin);
    ASSERT_TRUE (first.instantiate (world));
    // What the plug-in announces during its first run, one value per property.
    const auto atStart = first.run();
    ASSERT_EQ (atStart.size(), defaults.size());
    for (const auto& [property, value] : defaults)
    {
        ASSERT_EQ (atStart.count (property), 1u) << property;
        EXPECT_FLOAT_EQ (atStart.at (property), value) << property;
    }

    // A session saved after editing every other parameter: those left at their default must come back too,
    // although loading the state does not change them.
    std::map<std::string, float> edits;
    auto expected = defaults;
    // Alternating properties are moved to the bound away from their default: to the maximum if the
    // default sits at the minimum, otherwise to the minimum.
    bool edit = true;
    for (const auto& p : parameters())
    {
        const auto minimum = lilv_node_as_float (p.minimum.get());
        const auto maximum = lilv_node_as_float (p.maximum.get());
        if (edit)
            expected[p.uri] = edits[p.uri] = lilv_node_as_float (p.defaultValue.get()) == minimum ? maximum : minimum;
        edit = ! edit;
    }
    // Applies the edits while running, before the state is saved.
    first.run (edits);
    auto saved = first.save();
    ASSERT_FALSE (saved.empty());

    Lv2Host second (plugin);
    ASSERT_TRUE (second.instantiate (world));
    // The second instance runs once first, so its start-up announcements are discarded and only
    // what follows the restore is checked.
    second.run();
    ASSERT_EQ (second.restore (saved), LV2_STATE_SUCCESS);
    // Every property must be announced after the restore, unedited ones at their defaults.
    expectAnnounced (second.run(), expected);
}

} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Keeps JUCE initialised, with its message manager, for as long as the tests create and
    // destroy plug-in instances.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
