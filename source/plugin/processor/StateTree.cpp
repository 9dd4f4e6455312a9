/*
 * Builds the ValueTree that replaces the parameter state on restore. readStateValues does all
 * vetting, with ranges taken from the live parameters. A fresh tree of the same type is then
 * filled with the scale, a re-encoded tone reference and one PARAM per ranged parameter, so no
 * parameter is left at whatever value it had before.
 */
#include "plugin/processor/StateTree.h"

#include "plugin/processor/StateReader.h"

#include <algorithm>

namespace tessivo
{

std::optional<juce::ValueTree> readStateTree (const void* data, int sizeInBytes,
                                              const juce::AudioProcessorValueTreeState& parameters)
{
    const auto type = parameters.state.getType();
    // Ranges come from each parameter's normalisable range ends; an id with no parameter gives
    // nullopt, which makes readStateValues drop that PARAM.
    const auto rangeOf = [&parameters] (const juce::String& id) -> std::optional<juce::Range<float>>
    {
        if (const auto* parameter = parameters.getParameter (id))
            return juce::Range<float> (parameter->getNormalisableRange().start,
                                       parameter->getNormalisableRange().end);
        return std::nullopt;
    };
    // The tree's own type is the required root tag, so a blob saved under any other root is
    // refused outright.
    const auto values = readStateValues (data, sizeInBytes, type.toString(), rangeOf);
    if (! values.has_value())
        return std::nullopt;

    juce::ValueTree tree (type);
    if (values->editorScale.has_value())
        tree.setProperty ("editorScale", *values->editorScale, nullptr);
    // An empty spectrum is not written at all, so the rebuilt tree then has no TONEREFERENCE
    // child.
    if (values->toneReference.has_value() && ! values->toneReference->empty())
    {
        // Encoding the decoded spectrum afresh, rather than copying the blob's base64, stores only
        // a reference that passed toneSpectrumFromBytes.
        const auto bytes = toneSpectrumBytes (*values->toneReference);
        juce::ValueTree reference (kToneReferenceTag);
        reference.setProperty (kToneReferenceAttribute, juce::Base64::toBase64 (bytes.data(), bytes.size()), nullptr);
        tree.appendChild (reference, nullptr);
    }
    // Every parameter gets an explicit value, so the saved state is complete again.
    for (auto* parameter : parameters.processor.getParameters())
    {
        // Parameters that are not ranged have no paramID or range to restore and get no PARAM
        // entry.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto given =
            std::find_if (values->parameters.begin(), values->parameters.end(),
                          [ranged] (const auto& entry) { return entry.first == ranged->paramID; });
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", ranged->paramID, nullptr);
        // getDefaultValue is normalised 0..1 and convertFrom0to1 maps it into the real range,
        // matching the real-valued numbers taken from the blob. For a linear -24..24 range, a
        // normalised default of 0.5 is written as 0.
        param.setProperty ("value",
                           given != values->parameters.end()
                               ? given->second
                               : ranged->convertFrom0to1 (ranged->getDefaultValue()),
                           nullptr);
        tree.appendChild (param, nullptr);
    }
    return tree;
}

} // namespace tessivo
