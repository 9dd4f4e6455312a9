#pragma once

#include "CliOptions.h"

#include <string>
#include <vector>

namespace tessivo::cli
{

/** Everything "tessivo-cli batch" was asked to do. */
struct BatchOptions
{
    std::vector<std::string> inputs; // files, folders and @LIST files as typed
    std::string outputDir;
    std::vector<ParameterSetting> settings; // --role and --set in the order typed
    int blockSize = 512;
    bool analyzeTrack = false;
    bool writeReport = false;
    bool writeJson = false;
    int jobs = 0;       // 0: one per core this process may run on
    int shardIndex = 0; // from 0 to shardCount - 1
    int shardCount = 1;
    bool merge = false; // inputs are output folders whose summaries are merged
    bool wait = false;  // for another batch to finish with the output folder, instead of refusing
};

struct BatchArgumentsResult
{
    bool ok = false;
    BatchOptions options;
    std::string error;
};

/** Reads the arguments that follow "batch". */
BatchArgumentsResult parseBatchArguments (const std::vector<std::string>& args);

/** The --help text of batch. */
std::string batchUsageText();

} // namespace tessivo::cli
