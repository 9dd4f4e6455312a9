/*
 * Turns the words after "batch" into BatchOptions in one pass, then checks how they combine: a
 * merge run wants only output folders and -O, any other run wants at least one input and an output
 * folder. Each failure returns at once, so only the first bad argument is reported. batchUsageText
 * is the help text for these options.
 */
#include "BatchOptions.h"

#include <utility>

namespace tessivo::cli
{
namespace
{

// The result's ok stays false and its options stay at their defaults; only the message is carried.
BatchArgumentsResult failure (std::string message)
{
    BatchArgumentsResult result;
    result.error = std::move (message);
    return result;
}

// Same bound as kMostShards in BatchLock, whose byte ranges give each shard count from 1 to this
// value a byte of its own.
constexpr int kMaxJobs = 1024;
constexpr int kMaxShards = 1 << 20;

} // namespace

BatchArgumentsResult parseBatchArguments (const std::vector<std::string>& args)
{
    BatchArgumentsResult result;
    auto& options = result.options;
    bool shardGiven = false;

    // A word not starting with '-', and a lone "-", is an input. Options may come before, between
    // or after inputs. Repeated value options overwrite, except --role and --set, which both
    // append to settings in the order typed.
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Checking this before any branch reads args[++i] means a trailing "-O" with nothing after
        // it fails here instead of reading past the end.
        const bool takesValue = arg == "-O" || arg == "--role" || arg == "--set" || arg == "--block" ||
                                arg == "--jobs" || arg == "--shard";
        if (takesValue && i + 1 >= args.size())
            return failure ("missing value after " + arg);

        if (arg == "-O")
            options.outputDir = args[++i];
        else if (arg == "--role")
            options.settings.push_back ({ "trackRole", args[++i] });
        else if (arg == "--set")
        {
            // An empty result means the text is not of the form ID=VALUE.
            auto setting = parseSetAssignment (args[++i]);
            if (! setting)
                return failure ("--set expects ID=VALUE, got: " + args[i]);
            options.settings.push_back (std::move (*setting));
        }
        else if (arg == "--block")
        {
            // After ++i, args[i] is the value, so the message quotes what was typed rather than
            // the option name.
            if (! parseWholeNumber (args[++i], 1, kMaxBlockSize, options.blockSize))
                return failure (wholeNumberError (arg, 1, kMaxBlockSize, args[i]));
        }
        else if (arg == "--jobs")
        {
            if (! parseWholeNumber (args[++i], 1, kMaxJobs, options.jobs))
                return failure (wholeNumberError (arg, 1, kMaxJobs, args[i]));
        }
        else if (arg == "--shard")
        {
            const auto& text = args[++i];
            const auto slash = text.find ('/');
            // The count after the slash is parsed first so that it can bound the index: "3/4" sets
            // shardCount 4, then accepts index 3 from 0..3, while "4/4" fails because 4 > 3. Text
            // without a slash fails before either part is parsed.
            if (slash == std::string::npos ||
                ! parseWholeNumber (text.substr (slash + 1), 1, kMaxShards, options.shardCount) ||
                ! parseWholeNumber (text.substr (0, slash), 0, options.shardCount - 1, options.shardIndex))
                return failure ("--shard expects K/N with 0 <= K < N, got: " + text);
            // Needed because "--shard 0/1" leaves the same index and count as the defaults, so the
            // values alone cannot show that --shard was typed.
            shardGiven = true;
        }
        else if (arg == "--analyze-track")
            options.analyzeTrack = true;
        else if (arg == "--report")
            options.writeReport = true;
        else if (arg == "--json")
            options.writeJson = true;
        else if (arg == "--merge")
            options.merge = true;
        else if (arg == "--wait")
            options.wait = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return failure ("unknown option: " + arg);
        else
            options.inputs.push_back (arg);
    }

    if (options.merge)
    {
        if (options.inputs.empty())
            return failure ("--merge needs the output folders of the shards");
        // --jobs only accepts 1 to kMaxJobs, so a nonzero jobs means it was typed.
        if (! options.settings.empty() || shardGiven || options.jobs != 0 || options.writeReport ||
            options.writeJson || options.analyzeTrack || options.wait)
            return failure ("--merge takes only output folders and -O");
        result.ok = true;
        return result;
    }
    if (options.inputs.empty())
        return failure ("batch needs at least one input file, folder or @LIST");
    if (options.outputDir.empty())
        return failure ("batch needs an output folder: -O OUTDIR");

    result.ok = true;
    return result;
}

std::string batchUsageText()
{
    // Printed after usageText by --help; keep it in step with the parser above when options
    // change.
    return "batch runs process over many regular files, each in its own worker process, and writes\n"
           "OUTDIR/.tessivo-batch/summary.csv and summary.json (one row per file).\n"
           "  INPUT            a file, a folder (searched for every type libsndfile reads) or @LIST,\n"
           "                   a text file naming one path per line\n"
           "  -O OUTDIR        outputs mirror the inputs' relative paths: NAME.wav, and with --report\n"
           "                   NAME.report.txt, with --json NAME.json\n"
           "  --jobs N         files processed at once (default: one per core)\n"
           "  --shard K/N      only files whose relative path hashes (XXH3-64) to K modulo N,\n"
           "                   0 <= K < N; writes summary-shard-K-of-N.csv and .json\n"
           "  --wait           when another batch is writing to OUTDIR, wait for it to finish\n"
           "                   (without it, the batch refuses at once with exit status 1)\n"
           "  --merge          merges the shard summaries found in each OUTDIR (all of one count N,\n"
           "                   every shard present, no path twice) into MERGED (default: the first\n"
           "                   OUTDIR)/.tessivo-batch/summary.csv and summary.json\n"
           "A rerun skips files whose outputs are complete and were made from the same input bytes and\n"
           "settings. Exit status: 0 all files done, 1 some file failed, 2 bad command line.\n";
}

} // namespace tessivo::cli
