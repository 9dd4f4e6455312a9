#pragma once

#include <ostream>
#include <string>

namespace tessivo::cli
{

/** "plan check FILE": parses and validates a plan file, prints every message to out and every warning about
 * what the reading papered over to err, and returns the exit status (0 when the plan passes, 1 otherwise);
 * warnings never change it. */
int runPlanCheck (const std::string& path, std::ostream& out, std::ostream& err);

} // namespace tessivo::cli
