#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/plan/PlanModel.h"

#include <optional>
#include <string>
#include <vector>

namespace tessivo::companion
{

/** Reads one measured feature out of a record. */
using FeatureField = float AudioFeatures::*;

/** "feature above value": holds when the feature is strictly greater. */
struct Threshold
{
    FeatureField feature = nullptr;
    float above = 0.0f;
};

/** A fixed severity, or clamp ((feature - from) * scale, 0, 1), as the built-in detector measures it. */
struct Severity
{
    FeatureField feature = nullptr; // null: the fixed value
    float fixed = 0.0f;
    float from = 0.0f;
    float scale = 1.0f;
};

/** One rule: for these roles, when every threshold holds, add this action. */
struct Rule
{
    std::string name;
    int line = 0; // where its action starts (the rule's own line when it has none)
    std::vector<TrackRole> roles;
    std::vector<Threshold> when;
    Severity severity;
    PlanAction action;          // its amount is used only when fixedAmount is set
    bool fixedAmount = false;   // the file gave the action's amount itself
};

/** Diagnosis and confidence of a plan. */
struct PlanHeading
{
    std::string diagnosis;
    float confidence = 0.0f;
    int line = 0;
};

struct RuleSet
{
    PlanHeading withIssues;
    PlanHeading withoutIssues;
    float amountBase = 0.0f;
    float amountPerSeverity = 1.0f;
    int rulesLine = 0;
    std::vector<Rule> rules;
};

/** A rules file read and checked: ok with the rules, or every problem as "NAME:LINE: what" messages. */
struct RuleSetResult
{
    bool ok = false;
    RuleSet rules;
    std::vector<std::string> errors;
};

/** A plan and the names of the rules that made it, in rule order. */
struct RulePlan
{
    MixPlan plan;
    std::vector<std::string> firedRules;
};

/** Reads a rules document; sourceName (a path, or "default rules") starts each message. Then checks that
    every plan the rules can make passes the plan validator: each rule's action at its lowest and highest
    amount, both headings, and for each role all of its rules at once. */
RuleSetResult loadRules (const std::string& text, const std::string& sourceName);

/** The plan for the features and role: a rule fires when the role is one of its roles and every threshold
    holds; its amount is the fixed one or clamp (base + scale * severity, 0, 1). */
RulePlan planFromRules (const RuleSet& rules, const AudioFeatures& features, TrackRole role);

/** The default rules file, compiled in from tools/companion/default-rules.json: the built-in planner. */
const std::string& defaultRulesText();

/** The feature of that request/report name ("lowMidEnergy"), or null. */
FeatureField featureByName (const std::string& name);

/** The role of that text ("Vocal", "808"), as the companion request writes it. */
std::optional<TrackRole> roleByName (const std::string& name);

/** The ten feature names, in the order the companion request writes them. */
const std::vector<std::string>& featureNames();

} // namespace tessivo::companion
