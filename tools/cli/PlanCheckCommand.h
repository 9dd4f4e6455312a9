#pragma once

#include <ostream>
#include <string>

namespace tessivo::cli
{

/** "plan check FILE": parses and validates a plan file, prints every message to out and returns the exit
 * status (0 when the plan passes, 1 otherwise). */
int runPlanCheck (const std::string& path, std::ostream& out);

} // namespace tessivo::cli
