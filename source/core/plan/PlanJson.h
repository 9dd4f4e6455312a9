#pragma once

#include "core/plan/PlanModel.h"

#include <cstddef>
#include <string>

namespace tessivo
{

/** Reads a plan document from untrusted text; never throws, every problem is a message in the result. Fields
    of the wrong type or missing read as their defaults and unknown keys are skipped, each with a warning;
    anything after the document, a NUL byte included, is an error. */
PlanParseResult parsePlanJsonString (const std::string& text);

/** The most a plan file may hold, far above any real plan. */
constexpr std::size_t kMaxPlanFileBytes = 1024 * 1024;

/** Reads a plan document from a file; a file that cannot be opened gives "could not open file: " and the
 * path, a folder "plan file is a directory: " and the path, one larger than kMaxPlanFileBytes "plan file is
 * larger than 1 MiB: " and the path (only the bytes up to the cap are read). */
PlanParseResult parsePlanJsonFile (const std::string& path);

/** Writes the plan as indented JSON with sorted keys and no final newline. */
std::string planToJsonString (const MixPlan& plan);

} // namespace tessivo
