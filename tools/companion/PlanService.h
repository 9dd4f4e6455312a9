#pragma once

#include "CompanionRules.h"

#include <string>

namespace tessivo::companion
{

/** One answer to a plan request, with what the request log line says about it. */
struct PlanAnswer
{
    int status = 200;
    std::string body;        // JSON for 200, a one-line reason otherwise
    std::string contentType; // "application/json" or "text/plain"
    std::string role = "-";
    std::string issues = "-"; // the fired rules' names, comma-separated
    std::string result;       // the planner's outcome, one line
};

/** Answers the body of a POST /plan: 200 with {"plan": ..., "issues": [...], "rules": ...} when the rules
    give a plan the validator passes, 400 for a body that is not a well-formed request, 500 for a plan that
    fails validation. Stateless apart from the rules; any thread may call it. */
class PlanService
{
public:
    PlanService (RuleSet rulesToUse, std::string rulesSourceName);

    PlanAnswer answer (const std::string& requestBody) const;

private:
    RuleSet rules;
    std::string rulesName;
};

} // namespace tessivo::companion
