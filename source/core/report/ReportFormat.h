#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/plan/PlanModel.h"

#include <string>

namespace tessivo
{

/** A number as a default output stream writes it: 6 significant digits, '.' in every locale. */
std::string formatNumber (double value);

/** Appends formatNumber (value) to the text without a temporary. */
void appendNumber (std::string& text, double value);

/** "- title around frequency Hz\n". */
std::string formatIssueLine (const MixIssue& issue);
/** The same text, appended. */
void appendIssueLine (std::string& text, const MixIssue& issue);

/** "- processor / move | freq: ... Hz | gain/threshold: ... | q/ratio: ... | amount: ...\n". */
std::string formatActionLine (const PlanAction& action);
/** The same text, appended. */
void appendActionLine (std::string& text, const PlanAction& action);

/** "\nPlan rejected:\n" and one "- error\n" line per validation error, in order. */
std::string formatRejectedPlan (const ValidationResult& validation);
/** The same text, appended. */
void appendRejectedPlan (std::string& text, const ValidationResult& validation);

} // namespace tessivo
