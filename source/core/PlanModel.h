#pragma once

#include <string>
#include <vector>

namespace tessivo
{

/** One move of a plan, carried out by one processor. Field names are the plan JSON keys. */
struct PlanAction
{
    std::string processor;
    std::string move;
    float frequency_hz = 0.0f;
    float gain_db = 0.0f;
    float q = 0.0f;
    float amount = 0.0f;
    std::string reason;
};

/** What every planner produces and the processing chain consumes. */
struct MixPlan
{
    std::string diagnosis;
    std::vector<PlanAction> actions;
    float confidence = 0.0f;
};

struct ValidationResult
{
    bool ok = true;
    std::vector<std::string> errors;
};

struct PlanParseResult
{
    bool ok = false;
    MixPlan plan;
    std::vector<std::string> errors;
};

/** Exact equality, field by field and in order; used to skip re-installing an unchanged plan. */
bool operator== (const PlanAction& a, const PlanAction& b);
inline bool operator!= (const PlanAction& a, const PlanAction& b) { return ! (a == b); }
bool operator== (const MixPlan& a, const MixPlan& b);
inline bool operator!= (const MixPlan& a, const MixPlan& b) { return ! (a == b); }

} // namespace tessivo
