#include "core/plan/PlanJson.h"

#include "core/util/JsonNesting.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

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

std::string placeOf (const std::string& parent, const std::string& key)
{
    return parent.empty() ? key : parent + "." + key;
}

/** Notes keys given twice in one object while the parser reads them; the parser keeps the last. */
class RepeatedKeys
{
public:
    explicit RepeatedKeys (std::vector<std::string>& out) : warnings (out) {}

    bool operator() (int, Json::parse_event_t event, Json& parsed)
    {
        switch (event)
        {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            frames.push_back ({ event == Json::parse_event_t::object_start, nextPlace(), {}, {}, 0 });
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            frames.pop_back();
            break;
        case Json::parse_event_t::key:
        {
            auto& frame = frames.back();
            frame.key = parsed.get<std::string>();
            if (std::find (frame.keys.begin(), frame.keys.end(), frame.key) != frame.keys.end())
                warnings.push_back ("duplicate key " + placeOf (frame.place, frame.key) +
                                    "; the last one counts");
            else
                frame.keys.push_back (frame.key);
            break;
        }
        case Json::parse_event_t::value:
            nextPlace();
            break;
        }
        return true;
    }

private:
    struct Frame
    {
        bool object;
        std::string place;
        std::vector<std::string> keys;
        std::string key;
        std::size_t elements;
    };

    /** The place of the value that starts now: the last key of an object, the next index of an array. */
    std::string nextPlace()
    {
        if (frames.empty())
            return {};
        auto& parent = frames.back();
        if (parent.object)
            return placeOf (parent.place, parent.key);
        return parent.place + "[" + std::to_string (parent.elements++) + "]";
    }

    std::vector<std::string>& warnings;
    std::vector<Frame> frames;
};

/** Reads one object's fields leniently, as the plug-in always has (a missing field or one of the wrong type
    gives the default), and notes each such reading and every key it does not know as a warning. */
class FieldReader
{
public:
    FieldReader (const Json& json, std::string where, std::vector<std::string>& out,
                 std::initializer_list<const char*> knownKeys)
        : object (json), place (std::move (where)), warnings (out)
    {
        for (const auto& item : object.items())
            if (std::none_of (knownKeys.begin(), knownKeys.end(),
                              [&item] (const char* known) { return item.key() == known; }))
                warnings.push_back ("unknown key " + placeOf (place, item.key()));
    }

    std::string text (const char* key)
    {
        const auto* value = find (key, "\"\"");
        if (value != nullptr && value->is_string())
            return value->get<std::string>();
        if (value != nullptr)
            wrongType (key, "a string", "\"\"");
        return {};
    }

    float number (const char* key, float fallback)
    {
        const auto fallbackText = std::to_string (static_cast<int> (fallback));
        const auto* value = find (key, fallbackText);
        if (value != nullptr && value->is_number())
            return value->get<float>();
        if (value != nullptr)
            wrongType (key, "a number", fallbackText);
        return fallback;
    }

private:
    const Json* find (const char* key, const std::string& fallbackText)
    {
        const auto found = object.find (key);
        if (found != object.end())
            return &*found;
        warnings.push_back (placeOf (place, key) + " is missing; read as " + fallbackText);
        return nullptr;
    }

    void wrongType (const char* key, const char* wanted, const std::string& fallbackText)
    {
        warnings.push_back (placeOf (place, key) + " should be " + wanted + " but is " +
                            object.at (key).type_name() + "; read as " + fallbackText);
    }

    const Json& object;
    std::string place;
    std::vector<std::string>& warnings;
};

} // namespace

PlanParseResult parsePlanJsonString (const std::string& text)
{
    PlanParseResult result;

    if (jsonNestingExceededAt (text, kMaxNestingDepth))
    {
        addError (result,
                  "invalid JSON: nesting deeper than " + std::to_string (kMaxNestingDepth) + " levels");
        return result;
    }

    // The parser takes a NUL byte for the end of its input, so a plan followed by a NUL and anything at all
    // would pass; no JSON text holds a raw NUL.
    if (const auto nul = text.find ('\0'); nul != std::string::npos)
    {
        addError (result, "invalid JSON: NUL byte at offset " + std::to_string (nul));
        return result;
    }

    try
    {
        const Json document = Json::parse (text, RepeatedKeys (result.warnings), true, false);

        if (! document.is_object())
        {
            addError (result, "plan JSON must be an object");
            return result;
        }

        FieldReader fields (document, "", result.warnings, { "diagnosis", "confidence", "actions" });
        if (! result.plan.diagnosis.assign (fields.text ("diagnosis")))
            addError (result,
                      "diagnosis is too long: at most " + std::to_string (PlanText::capacity()) + " bytes");
        result.plan.confidence = fields.number ("confidence", -1.0f);

        if (! document.contains ("actions") || ! document.at ("actions").is_array())
        {
            addError (result, "actions must be an array");
            return result;
        }

        std::size_t index = 0;
        for (const auto& element : document.at ("actions"))
        {
            const auto place = "actions[" + std::to_string (index++) + "]";
            if (! element.is_object())
            {
                addError (result, "each action must be an object");
                continue;
            }

            FieldReader action (element, place, result.warnings,
                                { "processor", "move", "frequency_hz", "gain_db", "q", "amount", "reason" });
            const auto processor = action.text ("processor");
            const auto move = action.text ("move");
            const auto frequencyHz = action.number ("frequency_hz", 0.0f);
            const auto gainDb = action.number ("gain_db", 0.0f);
            const auto q = action.number ("q", 0.0f);
            const auto amount = action.number ("amount", 0.0f);
            const auto reason = action.text ("reason");
            const auto made = actionFromWords (processor, move, frequencyHz, gainDb, q, amount, reason);
            if (made.reason.size() != reason.size())
                addError (result, "reason is too long: at most " + std::to_string (PlanText::capacity()) +
                                      " bytes for move: " + move);
            // A plan longer than the chain's room is counted here and refused by the validator.
            result.plan.actions.push_back (made);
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
    // A folder opens like a file on Linux and then reads as nothing, which would pass for an empty plan.
    std::error_code error;
    if (std::filesystem::is_directory (path, error))
    {
        PlanParseResult result;
        addError (result, "plan file is a directory: " + path);
        return result;
    }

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
