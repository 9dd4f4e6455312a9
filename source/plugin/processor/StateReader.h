#pragma once

#include "core/tone/ToneSpectrum.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tessivo
{

/** What a state blob sets: parameter values by id and the editor's window scale. */
struct StateValues
{
    std::vector<std::pair<juce::String, float>> parameters;
    std::optional<double> editorScale;
    /** Tone Match's reference, when the blob holds one whole and undamaged. */
    std::optional<ToneSpectrum> toneReference;
};

/** The child element a saved state keeps Tone Match's reference in, as base64 of toneSpectrumBytes in its
    "spectrum" attribute. */
inline constexpr const char* kToneReferenceTag = "TONEREFERENCE";
inline constexpr const char* kToneReferenceAttribute = "spectrum";

/** A parameter's range, or nullopt for an id the plug-in does not have. */
using ParameterRangeLookup = std::function<std::optional<juce::Range<float>> (const juce::String& id)>;

/** Reads a host-supplied state blob: nullopt when it fails a byte check (checkStateBlob), does not parse, or
 * its root is not named rootTag. Otherwise one value per known parameter id, from the first of its PARAM
 * children whose value is a finite number, clamped to the parameter's range; and the root's "editorScale"
 * when it is a finite number, clamped to 0.75..2; and the first TONEREFERENCE child's reference when its
 * bytes pass toneSpectrumFromBytes (a damaged one is dropped whole). Everything else in the blob is dropped. Needs only
 * juce_core, so the fuzzer can run it. */
std::optional<StateValues> readStateValues (const void* data, int sizeInBytes, const juce::String& rootTag,
                                            const ParameterRangeLookup& rangeOf);

} // namespace tessivo
