#include "plugin/processor/StateReader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace
{

const std::map<juce::String, juce::Range<float>>& ranges()
{
    static const std::map<juce::String, juce::Range<float>> table { { "trackRole", { 0.0f, 8.0f } },
                                                                    { "inputGainDb", { -24.0f, 24.0f } },
                                                                    { "applyPlan", { 0.0f, 1.0f } },
                                                                    { "delayTimeMs", { 1.0f, 2000.0f } },
                                                                    { "delayMix", { 0.0f, 100.0f } } };
    return table;
}

std::optional<juce::Range<float>> rangeOf (const juce::String& id)
{
    const auto found = ranges().find (id);
    if (found == ranges().end())
        return std::nullopt;
    return found->second;
}

} // namespace

// The first byte picks the framing: odd, the rest is the blob as a host hands it; even, the rest is the text
// of a blob whose header is made to fit, so that mutations reach the XML parser.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string blob;
    if ((data[0] & 1u) != 0)
    {
        blob.assign (reinterpret_cast<const char*> (data + 1), size - 1);
    }
    else
    {
        const auto length = static_cast<std::uint32_t> (size - 1);
        blob = "VC2!";
        for (int shift = 0; shift < 32; shift += 8)
            blob += static_cast<char> ((length >> shift) & 0xFFu);
        blob.append (reinterpret_cast<const char*> (data + 1), size - 1);
        blob += '\0';
    }

    const auto values =
        tessivo::readStateValues (blob.data(), static_cast<int> (blob.size()), "PARAMETERS", rangeOf);
    if (! values.has_value())
        return 0;

    // What comes out is only known ids, once each, finite and inside their ranges.
    std::map<juce::String, int> seen;
    for (const auto& [id, value] : values->parameters)
    {
        const auto range = rangeOf (id);
        if (! range.has_value() || ++seen[id] > 1 || ! std::isfinite (value) || value < range->getStart() ||
            value > range->getEnd())
            std::abort();
    }
    if (values->editorScale.has_value() && ! (*values->editorScale >= 0.75 && *values->editorScale <= 2.0))
        std::abort();
    return 0;
}
