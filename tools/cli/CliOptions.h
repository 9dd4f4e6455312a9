#pragma once

#include "core/loudness/LoudnessMeter.h"

#include <string>
#include <vector>

namespace tessivo::cli
{

/** One "--set ID=VALUE" (or "--role NAME") as typed; checked against the processor's parameters later. */
struct ParameterSetting
{
    std::string id;
    std::string value;
};

/** Everything "tessivo-cli process" was asked to do. An empty path means "not asked", "-" standard output. */
struct ProcessOptions
{
    std::string inputPath;
    std::string audioPath;
    std::string jsonPath;
    std::string reportPath;
    std::string snapshotPath;
    std::vector<ParameterSetting> settings;
    int blockSize = 512;
    bool analyzeTrack = false;
    /** How the loudness figures count a mono file's channel; the plug-in's meters always count it twice. */
    LoudnessMeter::Mono monoLoudness = LoudnessMeter::Mono::Dual;
};

/** The outcome of reading the command line of "process": the options, or why they make no sense. */
struct ProcessArgumentsResult
{
    bool ok = false;
    ProcessOptions options;
    std::string error;
};

/** Largest block accepted by --block; far above any host's block, small enough to allocate safely. */
constexpr int kMaxBlockSize = 1 << 20;

/** Reads the arguments that follow "process". */
ProcessArgumentsResult parseProcessArguments (const std::vector<std::string>& args);

/** The --help text. */
std::string usageText();

} // namespace tessivo::cli
