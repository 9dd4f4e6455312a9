/*
 * Feeds TessivoAudioProcessor hand-built, malformed and damaged state blobs and checks what
 * setStateInformation takes and what getStateInformation writes back. Helpers build the binary
 * wrapping a host hands back and PARAMETERS trees of PARAM children, and rawValues snapshots every
 * ranged parameter's raw value by ID so a whole state compares as one map. The HostileState table
 * splits cases into refused blobs, which must leave the processor untouched, and accepted ones,
 * which reset everything to defaults and then apply only the values listed. Further tests cover
 * full round trips, the tone reference saved alongside the parameters, damaged references, empty
 * or short input, and NaN values reaching the delay.
 */
#include "ProcessorTestUtils.h"

#include "core/state/StateBlob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessivo
{
namespace
{

using testing::setRaw;
using RawValues = std::map<std::string, float>;

/** The bytes a host hands back: magic, declared length, text, terminating 0. */
std::string blobOf (const std::string& text, std::optional<std::uint32_t> declared = std::nullopt)
{
    // A declared length lets a test claim more bytes than the text really has.
    const auto length = declared.value_or (static_cast<std::uint32_t> (text.size()));
    std::string blob = "VC2!";
    // The length is written little-endian: a length of 5 becomes the bytes 05 00 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        blob += static_cast<char> ((length >> shift) & 0xFFu);
    return blob + text + '\0';
}

// rootAttributes must begin with a space, e.g. " editorScale=\"1.5\"".
std::string state (const std::string& children, const std::string& rootAttributes = "")
{
    return blobOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS" + rootAttributes + ">" +
                   children + "</PARAMETERS>");
}

std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

// depth 2 gives "<PARAMETERS><PARAMETERS></PARAMETERS></PARAMETERS>", wrapped without an XML
// declaration.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<PARAMETERS>";
    for (int i = 0; i < depth; ++i)
        text += "</PARAMETERS>";
    return blobOf (text);
}

RawValues rawValues (TessivoAudioProcessor& processor)
{
    RawValues values;
    // Only RangedAudioParameter entries carry a paramID; their values are read from the tree's
    // atomics in raw units.
    for (auto* parameter : static_cast<juce::AudioProcessor&> (processor).getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->paramID.toStdString()] =
                processor.getParameters().getRawParameterValue (ranged->paramID)->load();
    return values;
}

std::unique_ptr<juce::XmlElement> savedXml (TessivoAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    // Null when the saved bytes don't parse as the binary XML wrapping.
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
}

struct StateCase
{
    // Also used as the generated test name, so it must be a valid identifier.
    const char* name;
    std::string blob;
    bool accepted = false;             // refused: nothing changes; accepted: what the blob lacks is default
    RawValues given;                   // accepted: the values the blob sets
    std::optional<double> editorScale; // the saved root's editorScale, if any
};

StateCase refused (const char* name, std::string blob)
{
    return { name, std::move (blob), false, {}, {} };
}

StateCase accepted (const char* name, std::string blob, RawValues given,
                    std::optional<double> editorScale = std::nullopt)
{
    return { name, std::move (blob), true, std::move (given), editorScale };
}

void PrintTo (const StateCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileState : public ::testing::TestWithParam<StateCase>
{
protected:
    void SetUp() override
    {
        // Away from the defaults, so that a reset to defaults shows.
        setRaw (processor, "trackRole", 3.0f);
        setRaw (processor, "inputGainDb", 5.0f);
        setRaw (processor, "delayEnabled", 1.0f);
        setRaw (processor, "delayFeedback", 35.0f);
        setRaw (processor, "delayMix", 40.0f);
    }

    TessivoAudioProcessor processor;
};

TEST_P (HostileState, TakesOnlyKnownFiniteParametersAndSavesNothingElse)
{
    const auto& c = GetParam();
    TessivoAudioProcessor fresh;
    // Accepted blobs are measured against a fresh processor's defaults, refused ones against the
    // values set in SetUp, which must survive.
    auto expected = c.accepted ? rawValues (fresh) : rawValues (processor);
    // The blob's own values then override the baseline.
    for (const auto& [id, value] : c.given)
        expected[id] = value;

    processor.setStateInformation (c.blob.data(), static_cast<int> (c.blob.size()));
    EXPECT_EQ (rawValues (processor), expected);

    // The saved state is the parameters and at most the editor scale: nothing of the blob rides along.
    const auto xml = savedXml (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    // The saved root carries exactly one attribute when an editor scale was accepted and none
    // otherwise.
    EXPECT_EQ (xml->getNumAttributes(), c.editorScale.has_value() ? 1 : 0);
    if (c.editorScale.has_value())
    {
        EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("editorScale"), *c.editorScale);
    }
    // The listening parameters at their defaults are not written at all, so the state keeps the bytes of
    // earlier builds.
    int written = static_cast<int> (expected.size());
    for (const char* id : { "spectralListening", "repairListening", "repairEnabled", "toneMatch" })
        written -= expected.at (id) < 0.5f ? 1 : 0;
    for (const char* id : { "repairAmount", "toneMatchAmount" })
        written -= expected.at (id) == 100.0f ? 1 : 0;
    EXPECT_EQ (xml->getNumChildElements(), written);
    for (const auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        // Each saved child has only its id and value attributes and no children of its own.
        EXPECT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getNumChildElements(), 0);
        // Each child's ID must be a known parameter.
        EXPECT_EQ (expected.count (child->getStringAttribute ("id").toStdString()), 1u);
    }
}

// Refused: truncated UTF-8, 30000 nested levels, a declared length near 4 GB, text beyond
// kMaxStateBlobBytes, a foreign root, stray text in the root, a cut-off character reference and
// plain text. Accepted: non-finite or unparsable values are skipped, out-of-range values clamp
// (1e30 dB to 24, -100 to -24, -5 ms to 1, role 99 to 8, switch 7 to 1), unknown content is
// dropped, the first finite entry for an ID wins (nan skipped, 60 kept over 70), and editorScale
// clamps to 0.75…2.0.
INSTANTIATE_TEST_SUITE_P (
    Blobs, HostileState,
    ::testing::Values (
        refused ("CutOffUtf8AfterTheRoot", blobOf ("<PARAMETERS>\xF4")),
        refused ("ThirtyThousandLevelsDeep", nested (30000)),
        refused ("LengthBeyondTheBlob", blobOf (param ("inputGainDb", "-6"), 0xFFFFFFF0u)),
        refused ("BigBlobOfExtraChildren",
                 state (param ("inputGainDb", "-6") + std::string (kMaxStateBlobBytes, ' '))),
        refused ("OtherRoot",
                 blobOf ("<SOMETHING_ELSE>" + param ("inputGainDb", "-6") + "</SOMETHING_ELSE>")),
        refused ("InstructionThenTextInsideTheRoot", state (param ("inputGainDb", "-6") + "<?x?>text")),
        refused ("HexReferenceCutOffAtTheEnd", blobOf ("<PARAMETERS>" + param ("inputGainDb", "-6") + "&#x")),
        refused ("NotXml", blobOf ("PARAMETERS inputGainDb=-6")),
        accepted ("NonFiniteValuesAreIgnored",
                  state (param ("delayFeedback", "nan") + param ("delayMix", "NaN") +
                         param ("inputGainDb", "inf") + param ("outputGainDb", "-inf") +
                         param ("cleanupAmount", "1e999") + param ("eqAmount", "") +
                         param ("gateAmount", "lots") + param ("delayEnabled", "1")),
                  { { "delayEnabled", 1.0f } }),
        accepted ("ValuesAreClampedToTheirRanges",
                  state (param ("inputGainDb", "1e30") + param ("outputGainDb", "-100") +
                         param ("delayTimeMs", "-5") + param ("trackRole", "99") +
                         param ("gateEnabled", "7")),
                  { { "inputGainDb", 24.0f },
                    { "outputGainDb", -24.0f },
                    { "delayTimeMs", 1.0f },
                    { "trackRole", 8.0f },
                    { "gateEnabled", 1.0f } }),
        accepted (
            "UnknownContentIsDropped",
            state ("<PARAM id=\"inputGainDb\" value=\"-6\" extra=\"x\"><CHILD/></PARAM><JUNK a=\"1\"/>" +
                       param ("notAParameter", "3") + "<PARAM value=\"2\"/>",
                   " foo=\"bar\""),
            { { "inputGainDb", -6.0f } }),
        accepted ("FirstFiniteEntryOfAnIdWins",
                  state (param ("delayMix", "nan") + param ("delayMix", "60") + param ("delayMix", "70")),
                  { { "delayMix", 60.0f } }),
        accepted ("EditorScaleIsKept", state (param ("delayMix", "50"), " editorScale=\"1.5\""),
                  { { "delayMix", 50.0f } }, 1.5),
        accepted ("EditorScaleIsClampedAbove", state ("", " editorScale=\"3\""), {}, 2.0),
        accepted ("EditorScaleIsClampedBelow", state ("", " editorScale=\"0.1\""), {}, 0.75),
        accepted ("NonFiniteEditorScaleIsDropped", state ("", " editorScale=\"nan\""), {})),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (StateReader, EveryParameterOfASavedStateComesBack)
{
    TessivoAudioProcessor source;
    setRaw (source, "trackRole", 7.0f);
    setRaw (source, "inputGainDb", -3.5f);
    setRaw (source, "cleanupAmount", 42.0f);
    setRaw (source, "gateEnabled", 1.0f);
    setRaw (source, "delayTimeMs", 1234.0f);
    setRaw (source, "delayMix", 0.0f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    TessivoAudioProcessor restored;
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    EXPECT_EQ (rawValues (restored), rawValues (source));
    // The restored state holds every parameter, kParameterCount of them.
    EXPECT_EQ (rawValues (restored).size(), kParameterCount);
}

ToneSpectrum someReference()
{
    ToneSpectrum reference;
    // 60 usable bands falling 0.25 dB per band from -18 dB, so band 59 sits at -32.75 dB, over 812
    // frames.
    reference.usableBands = 60;
    reference.frames = 812;
    for (int b = 0; b < reference.usableBands; ++b)
        reference.levelDb[static_cast<std::size_t> (b)] = -18.0f - 0.25f * static_cast<float> (b);
    return reference;
}

TEST (StateReader, ToneMatchsReferenceComesBackWithTheState)
{
    TessivoAudioProcessor source;
    setRaw (source, "toneMatch", 1.0f);
    source.setToneReference (someReference());
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    TessivoAudioProcessor restored;
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    // The reference must survive two save and load cycles unchanged.
    EXPECT_EQ (restored.getToneReference(), someReference());
    EXPECT_EQ (rawValues (restored), rawValues (source));
    // Saved again, it still carries the reference.
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    TessivoAudioProcessor twice;
    twice.setStateInformation (again.getData(), static_cast<int> (again.getSize()));
    EXPECT_EQ (twice.getToneReference(), someReference());

    // A state without one clears the reference the track held.
    TessivoAudioProcessor fresh;
    juce::MemoryBlock none;
    fresh.getStateInformation (none);
    // Loading a state saved without a reference clears the one the processor held.
    restored.setStateInformation (none.getData(), static_cast<int> (none.getSize()));
    EXPECT_TRUE (restored.getToneReference().empty());
}

class DamagedToneReference : public ::testing::TestWithParam<int>
{
};

// Any change to the saved spectrum's text refuses the reference whole; the parameters still come back.
TEST_P (DamagedToneReference, IsRefusedWholeAndTheParametersStillLoad)
{
    TessivoAudioProcessor source;
    setRaw (source, "inputGainDb", -4.0f);
    source.setToneReference (someReference());
    const auto xml = savedXml (source);
    ASSERT_NE (xml, nullptr);
    auto* reference = xml->getChildByName ("TONEREFERENCE");
    ASSERT_NE (reference, nullptr);
    auto text = reference->getStringAttribute ("spectrum");
    // Negative parameters count back from the end of the text, so -7 targets the seventh character
    // from the end.
    const int at = GetParam() < 0 ? text.length() + GetParam() : GetParam();
    // The replacement always differs from the original character, so the text is guaranteed to
    // change.
    const auto replaced = text[at] == 'A' ? juce::String ("B") : juce::String ("A");
    // -1000 truncates the last four characters instead of replacing one.
    text = GetParam() == -1000 ? text.dropLastCharacters (4) : text.substring (0, at) + replaced + text.substring (at + 1);
    reference->setAttribute ("spectrum", text);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);

    TessivoAudioProcessor restored;
    // The processor already holds a reference, so a refused one must actively clear it.
    restored.setToneReference (someReference());
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    EXPECT_TRUE (restored.getToneReference().empty());
    // The parameters load normally even though the reference is refused.
    EXPECT_EQ (rawValues (restored), rawValues (source));
}

INSTANTIATE_TEST_SUITE_P (Places, DamagedToneReference, ::testing::Values (0, 5, 17, 40, 150, -7, -1000));

TEST (StateReader, NoDataOrANegativeSizeChangesNothing)
{
    TessivoAudioProcessor processor;
    setRaw (processor, "inputGainDb", 5.0f);
    const auto before = rawValues (processor);
    const auto blob = state (param ("inputGainDb", "-6"));
    // A null pointer with either size, a negative size, zero bytes and eight bytes (only the
    // four-byte magic and four-byte length) must all change nothing.
    processor.setStateInformation (nullptr, 0);
    processor.setStateInformation (nullptr, 64);
    processor.setStateInformation (blob.data(), -1);
    processor.setStateInformation (blob.data(), 0);
    processor.setStateInformation (blob.data(), 8);
    EXPECT_EQ (rawValues (processor), before);
}

TEST (StateReader, AfterANanStateTheDelayOutputStaysFinite)
{
    TessivoAudioProcessor processor;
    setRaw (processor, "delayEnabled", 1.0f);
    // Every value is NaN, so the reader skips them and the delay runs with defaults.
    const auto blob = state (param ("delayFeedback", "nan") + param ("delayMix", "nan") +
                             param ("inputGainDb", "nan") + param ("outputGainDb", "nan"));
    processor.setStateInformation (blob.data(), static_cast<int> (blob.size()));
    // The state is loaded before prepareToPlay and must still leave the processor ready to play.
    processor.prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    for (int block = 0; block < 100; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.05f * static_cast<float> (block * 512 + i)));
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)))
                    << "block " << block << " sample " << i;
        // Each block must also be audible, not silenced to hide a non-finite result.
        EXPECT_GT (buffer.getMagnitude (0, 512), 0.0f) << "block " << block;
    }
}

} // namespace
} // namespace tessivo
