#pragma once

#include "BatchOptions.h"

#include <ostream>

namespace tessivo::cli
{

/** "batch": runs "process" on every input file, each in a worker process of this program, skipping files an
 * earlier run finished, and writes the summary. Returns the exit status. */
int runBatch (const BatchOptions& options, std::ostream& out, std::ostream& err);

/** "batch --merge": one summary from the shard summaries in each folder. */
int runMerge (const BatchOptions& options, std::ostream& out, std::ostream& err);

} // namespace tessivo::cli
