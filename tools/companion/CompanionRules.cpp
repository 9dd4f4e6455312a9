/*
 * Turns a JSON rules document into a RuleSet, and turns a RuleSet plus one track's measured
 * features into a mix plan. loadRules refuses the raw text early on a NUL byte, deep nesting or a
 * syntax error, giving the line of the offending byte. Only then does it parse the text and hand
 * the tree to Reader, which collects every problem with a line taken from LineMap. If reading
 * found nothing wrong, checkPlans confirms that the plans the rules can make pass the plan
 * validator. planFromRules fires each rule whose roles include the track's role and whose
 * thresholds all hold, and computes the action's amount from the rule's severity.
 */
#include "CompanionRules.h"

#include "core/plan/PlanValidator.h"
#include "core/util/JsonNesting.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace tessivo::companion
{
namespace
{

using Json = nlohmann::json;

// A rules file needs five levels. The cap comes before any parsing, so hostile nesting costs neither
// stack nor memory in the reader or the line map, which keeps a pointer per level.
constexpr int kMaxNestingDepth = 32;

/** The line of the byte at that offset. */
int lineAt (const std::string& text, std::size_t offset)
{
    // std::min keeps an offset past the end on the last line. For "a\nb" with offset 2, one '\n'
    // lies before it, so the line is 2.
    const auto end = text.begin() + static_cast<std::ptrdiff_t> (std::min (offset, text.size()));
    return 1 + static_cast<int> (std::count (text.begin(), end, '\n'));
}

/** Reads the text as JSON without building anything, to learn where the first error is: the library's
    own reader throws a number beyond a double as out_of_range, which carries no position. */
class SyntaxCheck : public nlohmann::json_sax<Json>
{
public:
    // Every event is accepted and dropped, so the check builds no value and costs no memory per
    // element; only parse_error matters.
    bool null() override { return true; }
    bool boolean (bool) override { return true; }
    bool number_integer (number_integer_t) override { return true; }
    bool number_unsigned (number_unsigned_t) override { return true; }
    bool number_float (number_float_t, const string_t&) override { return true; }
    bool string (string_t&) override { return true; }
    bool binary (binary_t&) override { return true; }
    bool start_object (std::size_t) override { return true; }
    bool key (string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array (std::size_t) override { return true; }
    bool end_array() override { return true; }

    // Returning false stops the reader at the first error, so offset and problem always describe
    // that one.
    bool parse_error (std::size_t position, const std::string& lastToken,
                      const nlohmann::detail::exception& error) override
    {
        // Positions count from 1 and point just past the offending byte.
        offset = position == 0 ? 0 : position - 1;
        // For the error the code names as number overflow, the message quotes the offending token;
        // any other error keeps the library's own text.
        constexpr int kNumberOverflow = 406;
        problem = error.id == kNumberOverflow ? "number out of range: " + lastToken
                                              : std::string ("invalid JSON: ") + error.what();
        return false;
    }

    // A zero-based byte index into the text, handed to lineAt.
    std::size_t offset = 0;
    std::string problem;
};

/** The line of every value in a well-formed JSON text, by JSON pointer, and the keys given twice (the JSON
    library keeps only the last, which would hide a mistake). */
class LineMap
{
public:
    // The text must already be well-formed JSON, because the walk below does not validate. It is
    // held by reference, so it must outlive the map.
    explicit LineMap (const std::string& jsonText) : text (jsonText)
    {
        // The JSON reader skips a UTF-8 byte order mark; so must the line count.
        if (text.rfind ("\xEF\xBB\xBF", 0) == 0)
            at = 3;
        // The root value's pointer is the empty string.
        value ("");
    }

    /** The line of the value at the pointer, or of its nearest enclosing value that has one. */
    int lineOf (std::string pointer) const
    {
        // Drops the last segment until a pointer is known. For example, "/rules/3/action" falls
        // back to "/rules/3", then "/rules", then "".
        for (;;)
        {
            if (const auto found = lines.find (pointer); found != lines.end())
                return found->second;
            const auto slash = pointer.rfind ('/');
            // Only reached when even the shortest pointer has no entry.
            if (slash == std::string::npos)
                return 1;
            pointer.resize (slash);
        }
    }

    const std::vector<std::string>& duplicateKeys() const { return duplicates; }

private:
    // JSON strings hold no raw newline, so counting newlines only between tokens keeps the line
    // count exact.
    void skipBlanks()
    {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            if (text[at++] == '\n')
                ++line;
    }

    /** Steps over a string; returns it decoded, so "\u0045" and "E" make the same key. */
    std::string string()
    {
        // start is the opening quote. Each escape is stepped over as two bytes so that an escaped
        // quote does not end the string, and 112 then steps past the closing quote.
        const auto start = at++;
        while (at < text.size() && text[at] != '"')
            at += text[at] == '\\' ? 2 : 1;
        ++at;
        // The whole text parsed already, so this string is well-formed JSON.
        return Json::parse (text.substr (start, at - start)).get<std::string>();
    }

    void value (const std::string& pointer)
    {
        skipBlanks();
        // emplace keeps an existing entry, so a key given twice keeps the line of its first
        // occurrence.
        lines.emplace (pointer, line);
        if (at >= text.size())
            return;

        const char c = text[at];
        if (c == '{' || c == '[')
        {
            ++at;
            // index numbers array elements; objects ignore it.
            for (int index = 0;; ++index)
            {
                skipBlanks();
                // Stops at the closing bracket, or at the end of the text.
                if (at >= text.size() || text[at] == '}' || text[at] == ']')
                    break;
                if (c == '{')
                {
                    // The decoded key extends the pointer; for example, key "name" in the first
                    // rule gives "/rules/0/name".
                    const auto child = pointer + "/" + string();
                    // The check runs before value(child) records the child, so only a second
                    // occurrence counts.
                    if (lines.count (child) != 0)
                        duplicates.push_back (child);
                    skipBlanks();
                    ++at; // the colon
                    value (child);
                }
                else
                    value (pointer + "/" + std::to_string (index));
                skipBlanks();
                if (at < text.size() && text[at] == ',')
                    ++at;
            }
            // Steps past the closing bracket.
            ++at;
        }
        else if (c == '"')
            string();
        else
            while (at < text.size() &&
                   std::string_view (",}] \t\r\n").find (text[at]) == std::string_view::npos)
                ++at;
    }

    const std::string& text;
    std::size_t at = 0;
    int line = 1;
    // Maps a JSON pointer to the line where its value starts.
    std::map<std::string, int> lines;
    std::vector<std::string> duplicates;
};

// Maps each feature name to its member; this order is also the order featureNames returns.
const std::vector<std::pair<const char*, FeatureField>>& featureTable()
{
    static const std::vector<std::pair<const char*, FeatureField>> table {
        { "rmsDb", &AudioFeatures::rmsDb },
        { "peakDb", &AudioFeatures::peakDb },
        { "crestFactorDb", &AudioFeatures::crestFactorDb },
        { "transientEnergy", &AudioFeatures::transientEnergy },
        { "silenceRatio", &AudioFeatures::silenceRatio },
        { "stereoWidth", &AudioFeatures::stereoWidth },
        { "lowEnergy", &AudioFeatures::lowEnergy },
        { "lowMidEnergy", &AudioFeatures::lowMidEnergy },
        { "presenceEnergy", &AudioFeatures::presenceEnergy },
        { "sibilanceEnergy", &AudioFeatures::sibilanceEnergy },
    };
    return table;
}

// Every role, used by roleByName and by the per-role check in checkPlans.
constexpr TrackRole kAllRoles[] = { TrackRole::Auto,   TrackRole::Vocal, TrackRole::Drums, TrackRole::Bass,
                                    TrackRole::Guitar, TrackRole::Keys,  TrackRole::Synth, TrackRole::Bass808,
                                    TrackRole::AdLibs, TrackRole::FX,    TrackRole::Master };

// A NaN fails x > 0.0f and so gives 0.
float clamp01 (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** Reads the document into a RuleSet, collecting every problem with its line. */
class Reader
{
public:
    // The line map is built from the raw text before any reading, so the text must outlive the
    // Reader.
    Reader (const std::string& text, std::string source) : lineMap (text), sourceName (std::move (source)) {}

    RuleSetResult read (const Json& document)
    {
        // Each duplicate is reported under its last pointer segment; "/rules/0/name" reports the
        // key "name".
        for (const auto& pointer : lineMap.duplicateKeys())
            error (pointer, "key given twice: " + pointer.substr (pointer.rfind ('/') + 1));

        if (! document.is_object())
        {
            error ("", "the rules file must be a JSON object");
            // Nothing else can be read from a non-object, so the result is finished here.
            return finish();
        }
        allowOnly (document, "",
                   { "format", "version", "plan_with_issues", "plan_without_issues", "amount_from_severity",
                     "rules" });

        // contains is tested first because operator[] on a const json with a missing key is not
        // allowed.
        if (! document.contains ("format") || document["format"] != "tessivo-companion-rules")
            error ("/format", "format must be \"tessivo-companion-rules\"");
        if (! document.contains ("version") || document["version"] != 1)
            error ("/version", "version must be 1");

        // heading reports a missing or non-object heading itself, and still records the heading's
        // line.
        result.rules.withIssues = heading (document, "plan_with_issues");
        result.rules.withoutIssues = heading (document, "plan_without_issues");

        // object() reports the block as missing, so it is required; without it, the defaults of 0
        // and 1 stay but the file is refused.
        if (const auto* amount = object (document, "", "amount_from_severity"))
        {
            allowOnly (*amount, "/amount_from_severity", { "base", "scale" });
            result.rules.amountBase = number (*amount, "/amount_from_severity", "base");
            result.rules.amountPerSeverity = number (*amount, "/amount_from_severity", "scale");
        }

        // Taken even when "rules" is absent; lineOf then falls back to the line of the document.
        result.rules.rulesLine = lineMap.lineOf ("/rules");
        if (! document.contains ("rules") || ! document["rules"].is_array() || document["rules"].empty())
            error ("/rules", "rules must be a non-empty array of rules");
        else
        {
            std::set<std::string> names;
            for (std::size_t i = 0; i < document["rules"].size(); ++i)
            {
                auto rule = readRule (document["rules"][i], "/rules/" + std::to_string (i));
                // Unnamed rules skip the duplicate check. insert fails for a name already in the
                // set.
                if (! rule.name.empty() && ! names.insert (rule.name).second)
                    error ("/rules/" + std::to_string (i) + "/name", "rule name given twice: " + rule.name);
                // Faulty rules are kept too, so the count of stored rules numbers the next unnamed
                // rule for its "#N" label.
                result.rules.rules.push_back (std::move (rule));
            }
        }
        return finish();
    }

private:
    // ok only when no error was collected. The result is moved out, so the Reader is spent
    // afterwards.
    RuleSetResult finish()
    {
        result.ok = result.errors.empty();
        return std::move (result);
    }

    void error (const std::string& pointer, const std::string& message)
    {
        // Builds "NAME:LINE: ", then 'rule "x": ' while a rule is being read, then the message.
        std::string text = sourceName + ":" + std::to_string (lineMap.lineOf (pointer)) + ": ";
        if (! currentRule.empty())
            text += "rule \"" + currentRule + "\": ";
        result.errors.push_back (text + message);
    }

    void allowOnly (const Json& object, const std::string& pointer, std::initializer_list<const char*> keys)
    {
        // The key is captured by reference through an init-capture, because C++17 lambdas cannot
        // capture structured bindings directly.
        for (const auto& [key, unused] : object.items())
            if (std::none_of (keys.begin(), keys.end(), [&key = key] (const char* k) { return key == k; }))
                error (pointer + "/" + key, "unknown key: " + key);
    }

    // Returns a pointer into parent, or null after reporting a missing or non-object value.
    const Json* object (const Json& parent, const std::string& pointer, const char* key)
    {
        if (! parent.contains (key) || ! parent[key].is_object())
        {
            error (pointer + "/" + key, std::string (key) + " must be an object");
            return nullptr;
        }
        return &parent[key];
    }

    std::string text (const Json& parent, const std::string& pointer, const char* key)
    {
        if (! parent.contains (key) || ! parent[key].is_string())
        {
            error (pointer + "/" + key, std::string (key) + " must be a string");
            return {};
        }
        return parent[key].get<std::string>();
    }

    // Integers are accepted as numbers too. A double such as 1e39 becomes infinite as a float and
    // is refused, giving 0.
    float number (const Json& parent, const std::string& pointer, const char* key)
    {
        if (! parent.contains (key) || ! parent[key].is_number())
        {
            error (pointer + "/" + key, std::string (key) + " must be a number");
            return 0.0f;
        }
        const auto value = parent[key].get<double>();
        // A plan number is a float; anything beyond its range is no usable setting.
        if (! std::isfinite (static_cast<float> (value)))
        {
            error (pointer + "/" + key, std::string (key) + " must be a finite number");
            return 0.0f;
        }
        return static_cast<float> (value);
    }

    // A non-string value is reported by its JSON text, since it has no name to show.
    FeatureField feature (const Json& value, const std::string& pointer)
    {
        const auto field = value.is_string() ? featureByName (value.get<std::string>()) : nullptr;
        if (field == nullptr)
            error (pointer,
                   "unknown feature: " + (value.is_string() ? value.get<std::string>() : value.dump()));
        return field;
    }

    // The line is set before the object check, so even a missing heading has a place for
    // checkPlans messages.
    PlanHeading heading (const Json& document, const char* key)
    {
        PlanHeading read;
        const std::string pointer = std::string ("/") + key;
        read.line = lineMap.lineOf (pointer);
        if (const auto* heading = object (document, "", key))
        {
            allowOnly (*heading, pointer, { "diagnosis", "confidence" });
            read.diagnosis = text (*heading, pointer, "diagnosis");
            // A plan holds a bounded text; refused here, it is never cut (perhaps inside a character).
            if (read.diagnosis.size() > PlanText::capacity())
                error (pointer + "/diagnosis",
                       "diagnosis is too long: at most " + std::to_string (PlanText::capacity()) + " bytes");
            read.confidence = number (*heading, pointer, "confidence");
        }
        return read;
    }

    // Rule fields stay at their defaults wherever reading fails; errors are collected, not thrown.
    Rule readRule (const Json& value, const std::string& pointer)
    {
        Rule rule;
        // If "/action" is absent, lineOf falls back to the rule's own line.
        rule.line = lineMap.lineOf (pointer + "/action");
        // Errors before the name is read carry no rule label.
        currentRule.clear();
        if (! value.is_object())
        {
            error (pointer, "each rule must be an object");
            return rule;
        }
        rule.name = text (value, pointer, "name");
        // An unnamed rule is labelled by its 1-based position: with two rules stored already, the
        // third becomes "#3".
        currentRule = rule.name.empty() ? "#" + std::to_string (result.rules.rules.size() + 1) : rule.name;
        // A missing or non-string name was already reported by text(); this catches only the empty
        // string.
        if (value.contains ("name") && value["name"].is_string() && rule.name.empty())
            error (pointer + "/name", "name must not be empty");
        allowOnly (value, pointer, { "name", "roles", "above", "severity", "action" });

        if (! value.contains ("roles") || ! value["roles"].is_array() || value["roles"].empty())
            error (pointer + "/roles", "roles must be a non-empty array of role names");
        else
            for (std::size_t i = 0; i < value["roles"].size(); ++i)
            {
                const auto& name = value["roles"][i];
                // A role given twice is kept once, by the find below.
                const auto role = name.is_string() ? roleByName (name.get<std::string>()) : std::nullopt;
                if (! role)
                    error (pointer + "/roles/" + std::to_string (i),
                           "unknown role: " + (name.is_string() ? name.get<std::string>() : name.dump()));
                else if (std::find (rule.roles.begin(), rule.roles.end(), *role) == rule.roles.end())
                    rule.roles.push_back (*role);
            }

        if (! value.contains ("above") || ! value["above"].is_object() || value["above"].empty())
            error (pointer + "/above", "above must be an object of feature names and thresholds");
        else
            for (const auto& [name, threshold] : value["above"].items())
            {
                // The name is wrapped as JSON to reuse feature(). The threshold is read at the
                // same key, so an unknown feature with a bad threshold gives two errors; a
                // threshold is kept only with a known feature.
                const auto field = feature (Json (name), pointer + "/above/" + name);
                const auto above = number (value["above"], pointer + "/above", name.c_str());
                if (field != nullptr)
                    rule.when.push_back ({ field, above });
            }

        const auto severityPointer = pointer + "/severity";
        // A number means a fixed severity; an object means a measured one; anything else is an
        // error.
        if (value.contains ("severity") && value["severity"].is_number())
        {
            rule.severity.fixed = number (value, pointer, "severity");
            // Both ends are allowed: 0 and 1 are valid.
            if (rule.severity.fixed < 0.0f || rule.severity.fixed > 1.0f)
                error (severityPointer, "severity must be between 0 and 1");
        }
        else if (! value.contains ("severity") || ! value["severity"].is_object())
            error (severityPointer,
                   "severity must be a number from 0 to 1 or an object of feature, from and scale");
        else
        {
            const auto* severity = &value["severity"];
            allowOnly (*severity, severityPointer, { "feature", "from", "scale" });
            // The comma expression reports the missing feature and then yields nullptr.
            rule.severity.feature = severity->contains ("feature")
                                        ? feature ((*severity)["feature"], severityPointer + "/feature")
                                        : (error (severityPointer, "severity needs a feature"), nullptr);
            // from and scale are both required; number() reports either one when it is missing.
            rule.severity.from = number (*severity, severityPointer, "from");
            rule.severity.scale = number (*severity, severityPointer, "scale");
        }

        const auto actionPointer = pointer + "/action";
        if (const auto* action = object (value, pointer, "action"))
        {
            allowOnly (*action, actionPointer,
                       { "processor", "move", "frequency_hz", "gain_db", "q", "amount", "reason" });
            const auto processor = text (*action, actionPointer, "processor");
            const auto move = text (*action, actionPointer, "move");
            const auto frequency = number (*action, actionPointer, "frequency_hz");
            const auto gain = number (*action, actionPointer, "gain_db");
            const auto q = number (*action, actionPointer, "q");
            const auto reason = text (*action, actionPointer, "reason");
            // The amount is passed as 0 here; it is set below when fixed, or later by amountFor.
            rule.action = actionFromWords (processor, move, frequency, gain, q, 0.0f, reason);
            // A stored reason whose length differs from the file's text is reported as too long.
            if (rule.action.reason.size() != reason.size())
                error (actionPointer + "/reason",
                       "reason is too long: at most " + std::to_string (PlanText::capacity()) + " bytes");
            // Presence alone selects a fixed amount; number() still checks its value.
            rule.fixedAmount = action->contains ("amount");
            if (rule.fixedAmount)
                rule.action.amount = number (*action, actionPointer, "amount");
        }
        // Cleared so that the duplicate-name error, raised by read after this returns, carries no
        // rule label but names the rule itself.
        currentRule.clear();
        return rule;
    }

    LineMap lineMap;
    std::string sourceName;
    std::string currentRule;
    RuleSetResult result;
};

// With base 0.2, scale 0.6 and severity 0.5, fma gives 0.5. A negative result is clamped to 0 and
// one above 1 to 1.
float amountFor (const RuleSet& rules, const Rule& rule, float severity)
{
    if (rule.fixedAmount)
        return rule.action.amount;
    // Written as the built-in planner writes it, so the default rules give its plans bit for bit.
    return std::clamp (std::fma (severity, rules.amountPerSeverity, rules.amountBase), 0.0f, 1.0f);
}

// Copies the rule's action and replaces only its amount.
PlanAction actionAt (const RuleSet& rules, const Rule& rule, float severity)
{
    auto action = rule.action;
    action.amount = amountFor (rules, rule, severity);
    return action;
}

// A plan with only the heading and no actions.
MixPlan headed (const PlanHeading& heading)
{
    MixPlan plan;
    plan.diagnosis = heading.diagnosis;
    plan.confidence = heading.confidence;
    return plan;
}

/** Every plan the rules can make must pass: checks each rule alone at both ends of its amount, the two
    headings, and every role's rules all at once. */
void checkPlans (const std::string& sourceName, RuleSetResult& result)
{
    // Collects every validator message, with the line of the heading or rule it stems from.
    const PlanValidator validator;
    const auto& rules = result.rules;
    const auto where = [&sourceName] (int line) { return sourceName + ":" + std::to_string (line) + ": "; };

    // Each heading is checked alone and labelled by its key.
    for (const auto* heading : { &rules.withoutIssues, &rules.withIssues })
        for (const auto& message : validator.validate (headed (*heading)).errors)
            result.errors.push_back (
                where (heading->line) +
                (heading == &rules.withIssues ? "plan_with_issues: " : "plan_without_issues: ") + message);

    // What the heading alone breaks is reported once, above, not again for every rule.
    const auto headingErrors = validator.validate (headed (rules.withIssues)).errors;
    for (const auto& rule : rules.rules)
    {
        // Starts from the heading's errors so they are not repeated per rule, and also keeps the
        // two passes below from giving the same message twice.
        auto seen = headingErrors;
        // For a measured severity, 0 and 1 are the ends of clamp01's range. A fixed severity is
        // checked twice with the same value.
        for (const float severity : { 0.0f, 1.0f })
        {
            auto plan = headed (rules.withIssues);
            plan.actions.push_back (
                actionAt (rules, rule, rule.severity.feature ? severity : rule.severity.fixed));
            for (const auto& message : validator.validate (plan).errors)
                if (std::find (seen.begin(), seen.end(), message) == seen.end())
                {
                    seen.push_back (message);
                    result.errors.push_back (where (rule.line) + "rule \"" + rule.name + "\": " + message);
                }
        }
    }
    // The per-role check runs only when no other check failed, so its messages never echo the
    // per-rule ones.
    if (! result.errors.empty())
        return;

    // Limits on the plan as a whole (such as its length) show only with every rule of a role firing.
    for (const auto role : kAllRoles)
    {
        // Every rule naming the role is added at severity 1.
        auto plan = headed (rules.withIssues);
        for (const auto& rule : rules.rules)
            if (std::find (rule.roles.begin(), rule.roles.end(), role) != rule.roles.end())
                plan.actions.push_back (actionAt (rules, rule, 1.0f));
        // Roles that no rule names have nothing to check.
        if (plan.actions.empty())
            continue;
        // The count adds refusedCount() to the actions held, so it gives every rule that fired.
        for (const auto& message : validator.validate (plan).errors)
            result.errors.push_back (where (rules.rulesLine) + "role " + trackRoleText (role) +
                                     ", all of its " +
                                     std::to_string (plan.actions.size() + plan.actions.refusedCount()) +
                                     " rules firing at once: " + message);
    }
}

} // namespace

// A linear search over the table; an unknown or differently cased name gives null.
FeatureField featureByName (const std::string& name)
{
    for (const auto& [featureName, field] : featureTable())
        if (name == featureName)
            return field;
    return nullptr;
}

// Matches trackRoleText exactly, so case matters.
std::optional<TrackRole> roleByName (const std::string& name)
{
    for (const auto role : kAllRoles)
        if (name == trackRoleText (role))
            return role;
    return std::nullopt;
}

// Built once, on the first call, from the feature table.
const std::vector<std::string>& featureNames()
{
    static const std::vector<std::string> names = []
    {
        std::vector<std::string> list;
        for (const auto& entry : featureTable())
            list.emplace_back (entry.first);
        return list;
    }();
    return names;
}

// Each early refusal returns a result holding a single error and ok false.
RuleSetResult loadRules (const std::string& text, const std::string& sourceName)
{
    RuleSetResult refused;
    const auto refuse = [&] (std::size_t offset, const std::string& message)
    {
        refused.errors.push_back (sourceName + ":" + std::to_string (lineAt (text, offset)) + ": " + message);
        return refused;
    };

    // The JSON reader takes a NUL byte for the end of the text and would not see what follows it.
    if (const auto nul = text.find ('\0'); nul != std::string::npos)
        return refuse (nul, "the rules file holds a NUL byte");
    // jsonNestingExceededAt gives the offset where the depth is passed, or nothing.
    if (const auto deep = jsonNestingExceededAt (text, kMaxNestingDepth))
        return refuse (*deep, "nesting deeper than " + std::to_string (kMaxNestingDepth) + " levels");
    // Gives the byte offset of the first syntax error, which the library's own reader may not
    // supply.
    SyntaxCheck syntax;
    if (! Json::sax_parse (text, &syntax))
        return refuse (syntax.offset, syntax.problem);

    // The same text has just passed the syntax check.
    const auto document = Json::parse (text);
    auto result = Reader (text, sourceName).read (document);
    // Plans are checked only for a set read without errors, so plan messages never mix with
    // reading errors.
    if (result.ok)
    {
        checkPlans (sourceName, result);
        result.ok = result.errors.empty();
    }
    return result;
}

RulePlan planFromRules (const RuleSet& rules, const AudioFeatures& features, TrackRole role)
{
    RulePlan result;
    for (const auto& rule : rules.rules)
    {
        if (std::find (rule.roles.begin(), rule.roles.end(), role) == rule.roles.end())
            continue;
        // Thresholds must all hold strictly. all_of is true on an empty list, but Reader reports a
        // rule that has none.
        const bool fires =
            std::all_of (rule.when.begin(), rule.when.end(),
                         [&features] (const Threshold& t) { return features.*t.feature > t.above; });
        if (! fires)
            continue;

        const auto& s = rule.severity;
        // With a feature at -10, from -20 and scale 0.05, severity is clamp01(0.5) = 0.5; a fixed
        // severity is used as stored.
        const float severity = s.feature ? clamp01 ((features.*s.feature - s.from) * s.scale) : s.fixed;
        result.plan.actions.push_back (actionAt (rules, rule, severity));
        result.firedRules.push_back (rule.name);
    }

    // The with-issues heading is used as soon as any rule fired.
    const auto& heading = result.plan.actions.empty() ? rules.withoutIssues : rules.withIssues;
    result.plan.diagnosis = heading.diagnosis;
    result.plan.confidence = heading.confidence;
    return result;
}

} // namespace tessivo::companion
