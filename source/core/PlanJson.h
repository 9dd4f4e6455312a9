#pragma once

#include "core/PlanModel.h"

#include <string>

namespace tessivo
{

/** Reads a plan document from untrusted text; never throws, every problem is a message in the result. */
PlanParseResult parsePlanJsonString (const std::string& text);

/** Reads a plan document from a file; a file that cannot be opened gives "could not open file: " and the
 * path. */
PlanParseResult parsePlanJsonFile (const std::string& path);

/** Writes the plan as indented JSON with sorted keys and no final newline. */
std::string planToJsonString (const MixPlan& plan);

} // namespace tessivo
