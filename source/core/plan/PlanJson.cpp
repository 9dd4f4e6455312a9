#include "core/plan/PlanJson.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

namespace tessivo
{
namespace
{

using Json = nlohmann::json;

// A plan needs three levels; the cap keeps hostile input from costing unbounded stack or time in any
// library version, whose parser or destructor may recurse per level.
constexpr int kMaxNestingDepth = 256;

void addError (PlanParseResult& result, std::string message)
{
    result.ok = false;
    result.errors.push_back (std::move (message));
}

/** True when brackets and braces outside strings nest deeper than the cap at some point of the text. */
bool nestsTooDeep (const std::string& text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (const char c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > kMaxNestingDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return false;
}

std::string readString (const Json& object, const char* key)
{
    if (object.contains (key) && object.at (key).is_string())
        return object.at (key).get<std::string>();

    return {};
}

float readFloat (const Json& object, const char* key, float fallback)
{
    if (object.contains (key) && object.at (key).is_number())
        return object.at (key).get<float>();

    return fallback;
}

} // namespace

PlanParseResult parsePlanJsonString (const std::string& text)
{
    PlanParseResult result;

    if (nestsTooDeep (text))
    {
        addError (result,
                  "invalid JSON: nesting deeper than " + std::to_string (kMaxNestingDepth) + " levels");
        return result;
    }

    try
    {
        const Json document = Json::parse (text, nullptr, true, false);

        if (! document.is_object())
        {
            addError (result, "plan JSON must be an object");
            return result;
        }

        if (! result.plan.diagnosis.assign (readString (document, "diagnosis")))
            addError (result, "diagnosis is too long: at most " + std::to_string (PlanText::capacity()) + " bytes");
        result.plan.confidence = readFloat (document, "confidence", -1.0f);

        if (! document.contains ("actions") || ! document.at ("actions").is_array())
        {
            addError (result, "actions must be an array");
            return result;
        }

        for (const auto& element : document.at ("actions"))
        {
            if (! element.is_object())
            {
                addError (result, "each action must be an object");
                continue;
            }

            const auto move = readString (element, "move");
            const auto reason = readString (element, "reason");
            const auto action = actionFromWords (
                readString (element, "processor"), move, readFloat (element, "frequency_hz", 0.0f),
                readFloat (element, "gain_db", 0.0f), readFloat (element, "q", 0.0f),
                readFloat (element, "amount", 0.0f), reason);
            if (action.reason.size() != reason.size())
                addError (result, "reason is too long: at most " + std::to_string (PlanText::capacity())
                                      + " bytes for move: " + move);
            // A plan longer than the chain's room is counted here and refused by the validator.
            result.plan.actions.push_back (action);
        }

        result.ok = result.errors.empty();
    }
    catch (const std::exception& e)
    {
        addError (result, std::string ("invalid JSON: ") + e.what());
    }

    return result;
}

PlanParseResult parsePlanJsonFile (const std::string& path)
{
    std::ifstream file (path, std::ios::in | std::ios::binary);

    if (! file.is_open())
    {
        PlanParseResult result;
        addError (result, "could not open file: " + path);
        return result;
    }

    // One byte past the cap tells a file at the cap from a larger one, and an endless one (/dev/zero)
    // stops there.
    std::string text (kMaxPlanFileBytes + 1, '\0');
    file.read (text.data(), static_cast<std::streamsize> (text.size()));
    text.resize (static_cast<std::size_t> (file.gcount()));
    if (text.size() > kMaxPlanFileBytes)
    {
        PlanParseResult result;
        addError (result, "plan file is larger than 1 MiB: " + path);
        return result;
    }
    return parsePlanJsonString (text);
}

std::string planToJsonString (const MixPlan& plan)
{
    Json document;
    document["diagnosis"] = std::string (plan.diagnosis.view());
    document["confidence"] = static_cast<double> (plan.confidence);
    document["actions"] = Json::array();

    for (const auto& action : plan.actions)
    {
        Json element;
        element["processor"] = std::string (processorText (action));
        element["move"] = std::string (moveText (action));
        element["frequency_hz"] = static_cast<double> (action.frequency_hz);
        element["gain_db"] = static_cast<double> (action.gain_db);
        element["q"] = static_cast<double> (action.q);
        element["amount"] = static_cast<double> (action.amount);
        element["reason"] = std::string (action.reason.view());
        document["actions"].push_back (std::move (element));
    }

    // Invalid UTF-8 becomes U+FFFD instead of an exception: the writer has no way to report a failure.
    return document.dump (2, ' ', false, Json::error_handler_t::replace);
}

} // namespace tessivo
