#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace tessivo
{

/** The parameter tree to restore from a host-supplied state blob (readStateValues against the tree's own
 * parameters and type), or nullopt when the blob is refused. It holds one PARAM with a value for every
 * parameter: the blob's, or the default for one the blob lacks or gives no usable value (as the tree does
 * for a missing entry), and a TONEREFERENCE child when the blob held a sound reference. */
std::optional<juce::ValueTree> readStateTree (const void* data, int sizeInBytes,
                                              const juce::AudioProcessorValueTreeState& parameters);

} // namespace tessivo
