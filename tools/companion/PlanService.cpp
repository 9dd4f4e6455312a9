/*
 * Turns a plan request body into a PlanAnswer: it parses the JSON, checks the role and each named
 * feature, runs the rules on them and validates the plan they make. Each refusal goes through
 * refuse as a plain-text answer. A passing plan becomes a JSON body beside the fired rules and the
 * rules' source name. answer reads the rules and their name and changes neither.
 */
#include "PlanService.h"

#include "core/plan/PlanJson.h"
#include "core/plan/PlanValidator.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace tessivo::companion
{
namespace
{

using Json = nlohmann::json;

// The log result keeps the reason without the newline that ends the body.
PlanAnswer refuse (int status, std::string reason)
{
    PlanAnswer answer;
    answer.status = status;
    answer.contentType = "text/plain";
    answer.result = reason;
    answer.body = std::move (reason) + "\n";
    return answer;
}

} // namespace

PlanService::PlanService (RuleSet rulesToUse, std::string rulesSourceName)
    : rules (std::move (rulesToUse)), rulesName (std::move (rulesSourceName))
{
}

PlanAnswer PlanService::answer (const std::string& requestBody) const
{
    // Json::parse rejects invalid UTF-8, so every string below is safe to write back.
    const auto request = Json::parse (requestBody, nullptr, false);
    if (request.is_discarded())
        return refuse (400, "bad request: the body is not valid JSON");
    if (! request.is_object())
        return refuse (400, "bad request: the body must be a JSON object");

    const auto roleEntry = request.find ("role");
    if (roleEntry == request.end() || ! roleEntry->is_string())
        return refuse (400, "bad request: role must be a string");
    const auto role = roleByName (roleEntry->get<std::string>());
    if (! role)
        return refuse (400, "bad request: unknown role");

    const auto featuresEntry = request.find ("features");
    if (featuresEntry == request.end() || ! featuresEntry->is_object())
        return refuse (400, "bad request: features must be an object");

    AudioFeatures features;
    for (const auto& name : featureNames())
    {
        const auto value = featuresEntry->find (name);
        // The value is checked after narrowing to float, the type it is stored in: 1e300 is a
        // finite double but becomes infinity as a float, so it is refused. Every name featureNames
        // gives must be present, and other keys in features are ignored.
        if (value == featuresEntry->end() || ! value->is_number() ||
            ! std::isfinite (static_cast<float> (value->get<double>())))
            return refuse (400, "bad request: features." + name + " must be a finite number");
        features.*featureByName (name) = static_cast<float> (value->get<double>());
    }

    auto made = planFromRules (rules, features, *role);
    const auto validation = PlanValidator().validate (made.plan);

    PlanAnswer answer;
    answer.role = trackRoleText (*role);
    // The default "-" is cleared so the join starts empty: fired rules a and b give "a,b", and no
    // fired rule gives "none".
    answer.issues.clear();
    for (const auto& name : made.firedRules)
        answer.issues += (answer.issues.empty() ? "" : ",") + name;
    if (answer.issues.empty())
        answer.issues = "none";

    // A plan that fails validation is still logged with its role and fired rules.
    if (! validation.ok)
    {
        auto refused = refuse (500, "planner error: the rules made a plan that fails validation: " +
                                        validation.errors.front());
        refused.role = answer.role;
        refused.issues = answer.issues;
        return refused;
    }

    // "plan" comes first: the plug-in takes the first "plan" key of the reply.
    answer.body = "{\"plan\":" + planToJsonString (made.plan) + ",\"issues\":" + Json (made.firedRules).dump() +
                  ",\"rules\":" + Json (rulesName).dump() + "}\n";
    answer.contentType = "application/json";
    const auto actions = made.plan.actions.size();
    // One action gives "plan with 1 action", and three give "plan with 3 actions".
    answer.result = "plan with " + std::to_string (actions) + (actions == 1 ? " action" : " actions");
    return answer;
}

} // namespace tessivo::companion
