#pragma once

#include "CliOptions.h"

#include <ostream>

namespace tessivo::cli
{

/** "process": plays the input through the plug-in's processor and writes the outputs asked for. Outputs
 * named "-" go to out, messages and the progress bar to err. Returns the exit status. */
int runProcess (const ProcessOptions& options, std::ostream& out, std::ostream& err);

} // namespace tessivo::cli
