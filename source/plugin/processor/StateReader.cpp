/*
 * Turns a host state blob into plain values without touching a live processor. checkStateBlob vets
 * the bytes, JUCE parses the XML it yields, and the root tag must match. Then the editor scale,
 * the tone reference and each PARAM value are read and clamped. The caller's lookup supplies the
 * ranges, so only ids it knows survive. The result is applied or thrown away as a whole, so a
 * refused blob changes nothing.
 */
#include "plugin/processor/StateReader.h"

#include "core/state/StateBlob.h"

#include <algorithm>

namespace tessivo
{
namespace
{

// Bounds for a restored window scale: a saved 3.0 comes back as 2.0 and a saved 0.5 as 0.75.
constexpr double kMinEditorScale = 0.75;
constexpr double kMaxEditorScale = 2.0;

// An absent attribute gives nullopt; otherwise the result is whatever parseStateNumber makes of
// the text, so an unparsable value and a missing one are treated alike by callers.
std::optional<double> numberAttribute (const juce::XmlElement& element, const char* name)
{
    if (! element.hasAttribute (name))
        return std::nullopt;
    return parseStateNumber (element.getStringAttribute (name).toStdString());
}

} // namespace

std::optional<StateValues> readStateValues (const void* data, int sizeInBytes, const juce::String& rootTag,
                                            const ParameterRangeLookup& rangeOf)
{
    // A negative size is refused before the cast, since converting it to size_t would hand
    // checkStateBlob an enormous length.
    if (sizeInBytes < 0)
        return std::nullopt;
    const auto check = checkStateBlob (data, static_cast<size_t> (sizeInBytes));
    if (! check.ok)
        return std::nullopt;

    // check.xml is the text the blob check extracted; its length is passed explicitly, so it need
    // not be null-terminated.
    const auto xml =
        juce::parseXML (juce::String::fromUTF8 (check.xml.data(), static_cast<int> (check.xml.size())));
    if (xml == nullptr || ! xml->hasTagName (rootTag))
        return std::nullopt;

    StateValues values;
    if (const auto scale = numberAttribute (*xml, "editorScale"))
        values.editorScale = std::clamp (*scale, kMinEditorScale, kMaxEditorScale);

    if (const auto* reference = xml->getChildByName (kToneReferenceTag))
    {
        juce::MemoryOutputStream bytes;
        if (juce::Base64::convertFromBase64 (bytes, reference->getStringAttribute (kToneReferenceAttribute)))
            values.toneReference =
                toneSpectrumFromBytes (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getDataSize());
    }

    // The first usable entry per id wins. With PARAM children gain="x", gain="0.5", gain="0.9",
    // the first is dropped for its value and never marks the id taken, so 0.5 is kept and 0.9
    // skipped.
    for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        const auto taken = std::any_of (values.parameters.begin(), values.parameters.end(),
                                        [&id] (const auto& entry) { return entry.first == id; });
        if (taken)
            continue;
        const auto range = rangeOf (id);
        const auto value = numberAttribute (*child, "value");
        if (! range.has_value() || ! value.has_value())
            continue;
        // Clamped in double before narrowing: a value of 140 for a 0..100 parameter is stored as
        // 100.0f.
        const auto clamped = std::clamp (*value, static_cast<double> (range->getStart()),
                                         static_cast<double> (range->getEnd()));
        values.parameters.emplace_back (id, static_cast<float> (clamped));
    }
    return values;
}

} // namespace tessivo
