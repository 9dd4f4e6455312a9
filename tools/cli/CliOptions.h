#pragma once

#include "core/loudness/LoudnessMeter.h"

#include <optional>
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
    /** A recording whose tone Tone Match takes as its target; empty for none. */
    std::string referencePath;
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

/** A whole number from low to high in plain digits, as typed after an option; nothing else reads as one. */
bool parseWholeNumber (const std::string& text, long long low, long long high, int& value);

/** "OPTION must be a whole number from LOW to HIGH, got: TEXT". */
std::string wholeNumberError (const std::string& option, long long low, long long high,
                              const std::string& text);

/** The setting a "--set ID=VALUE" names; nothing when there is no '=' or either side is empty. */
std::optional<ParameterSetting> parseSetAssignment (const std::string& assignment);

/** Reads the arguments that follow "process". */
ProcessArgumentsResult parseProcessArguments (const std::vector<std::string>& args);

/** The --help text. */
std::string usageText();

} // namespace tessivo::cli
