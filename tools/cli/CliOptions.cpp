/*
 * Turns the words after "process" into a ProcessOptions, or into the first error found, and
 * supplies the help text. parseProcessArguments walks the arguments once. It hands numeric values
 * to parseWholeNumber and "--set" values to parseSetAssignment, then checks rules that span
 * several options: a required input, and which outputs may go to standard output. Settings are
 * only collected here; whether an ID or value exists is decided when the settings are applied to
 * the processor.
 */
#include "CliOptions.h"

#include <locale>
#include <sstream>

namespace tessivo::cli
{
namespace
{

// Builds a result with ok left false, so each early return of the parser reports failure with this
// message and default options.
ProcessArgumentsResult failure (std::string message)
{
    ProcessArgumentsResult result;
    result.error = std::move (message);
    return result;
}

} // namespace

// Reads the whole text as one integer in the classic locale and refuses anything left over. "512"
// and "512 " pass; "12abc", "1.5" (reads 1 and leaves ".5") and "" fail. The range is checked on
// the long long before narrowing, so the cast fits an int whenever high does. On failure value is
// left as it was.
bool parseWholeNumber (const std::string& text, long long low, long long high, int& value)
{
    std::istringstream in (text);
    in.imbue (std::locale::classic());
    long long number = 0;
    if (! (in >> number) || ! (in >> std::ws).eof() || number < low || number > high)
        return false;
    value = static_cast<int> (number);
    return true;
}

std::string wholeNumberError (const std::string& option, long long low, long long high,
                              const std::string& text)
{
    return option + " must be a whole number from " + std::to_string (low) + " to " + std::to_string (high) +
           ", got: " + text;
}

std::optional<ParameterSetting> parseSetAssignment (const std::string& assignment)
{
    // Splits at the first '=', so "mix=a=b" gives ID "mix" and value "a=b", while "=5", "gain="
    // and a text without '=' give nothing.
    const auto equals = assignment.find ('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == assignment.size())
        return std::nullopt;
    return ParameterSetting { assignment.substr (0, equals), assignment.substr (equals + 1) };
}

ProcessArgumentsResult parseProcessArguments (const std::vector<std::string>& args)
{
    ProcessArgumentsResult result;
    auto& options = result.options;

    // An option that takes a value consumes the next argument through ++i, so that value is never
    // read as an option or as the input, even when it starts with '-'.
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool takesValue = arg == "-o" || arg == "--role" || arg == "--set" || arg == "--block" ||
                                arg == "--json" || arg == "--report" || arg == "--snapshot" ||
                                arg == "--mono-loudness" || arg == "--reference";
        // Checked before any args[i + 1] is read, so the lookups below stay in bounds.
        if (takesValue && i + 1 >= args.size())
            return failure ("missing value after " + arg);
        // An empty path means "not asked" below, so an empty name would silently write nothing.
        const bool namesOutput = arg == "-o" || arg == "--json" || arg == "--report" || arg == "--snapshot"
                                 || arg == "--reference";
        if (namesOutput && args[i + 1].empty())
            return failure (arg + " needs a file name, got an empty one");

        // "--role NAME" becomes an ordinary "trackRole" setting. Settings keep command-line order,
        // so a later one for the same ID is applied after an earlier one. A lone "-" matches none
        // of the option tests and is taken as the input path.
        if (arg == "-o")
            options.audioPath = args[++i];
        else if (arg == "--json")
            options.jsonPath = args[++i];
        else if (arg == "--report")
            options.reportPath = args[++i];
        else if (arg == "--snapshot")
            options.snapshotPath = args[++i];
        else if (arg == "--reference")
            options.referencePath = args[++i];
        else if (arg == "--role")
            options.settings.push_back ({ "trackRole", args[++i] });
        else if (arg == "--set")
        {
            auto setting = parseSetAssignment (args[++i]);
            if (! setting)
                return failure ("--set expects ID=VALUE, got: " + args[i]);
            options.settings.push_back (std::move (*setting));
        }
        else if (arg == "--block")
        {
            // Example: "--block 0" fails with "--block must be a whole number from 1 to 1048576,
            // got: 0". blockSize keeps 512 until a valid value is read.
            if (! parseWholeNumber (args[++i], 1, kMaxBlockSize, options.blockSize))
                return failure (wholeNumberError (arg, 1, kMaxBlockSize, args[i]));
        }
        else if (arg == "--mono-loudness")
        {
            const auto& convention = args[++i];
            if (convention != "single" && convention != "dual")
                return failure ("--mono-loudness must be single or dual, got: " + convention);
            // The choice is stored as the meter's enum, and only the two spellings checked just
            // above reach this line.
            options.monoLoudness =
                convention == "single" ? LoudnessMeter::Mono::Single : LoudnessMeter::Mono::Dual;
        }
        else if (arg == "--analyze-track")
            options.analyzeTrack = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return failure ("unknown option: " + arg);
        else if (options.inputPath.empty())
            options.inputPath = arg;
        else
            return failure ("only one input file can be processed, got a second: " + arg);
    }

    // Checked after the loop, since the input may come before or after any option.
    if (options.inputPath.empty())
        return failure ("process needs an input file");
    // Audio and snapshot go through prepared files, which "-" cannot name; report and JSON text
    // may go to standard output instead.
    if (options.audioPath == "-" || options.snapshotPath == "-")
        return failure ("audio and snapshot output need a file name, not -");
    // Either of the two would replace what the other prints there, so only one may claim standard
    // output.
    if (options.jsonPath == "-" && options.reportPath == "-")
        return failure ("only one of --json and --report can write to standard output");

    result.ok = true;
    return result;
}

std::string usageText()
{
    // The exit statuses listed at its end are the ones the process command returns: 0, 1 for
    // failed input or output, and 2 for a bad setting or command line.
    return "Tessivo command line: runs the Tessivo plug-in's own processor over an audio file.\n"
           "\n"
           "Usage:\n"
           "  tessivo-cli process IN [-o OUT.wav] [--role NAME] [--set ID=VALUE ...] [--block N]\n"
           "      [--analyze-track] [--json FILE|-] [--report FILE|-] [--snapshot FILE.png]\n"
           "      [--mono-loudness single|dual] [--reference REF.wav]\n"
           "  tessivo-cli batch INPUT... -O OUTDIR [--role NAME] [--set ID=VALUE ...] [--block N]\n"
           "      [--analyze-track] [--report] [--json] [--jobs N] [--shard K/N] [--wait]\n"
           "  tessivo-cli batch --merge OUTDIR... [-O MERGED]\n"
           "  tessivo-cli plan check FILE.json\n"
           "  tessivo-cli --list-parameters\n"
           "  tessivo-cli --version\n"
           "  tessivo-cli --help\n"
           "\n"
           "process reads a mono or stereo WAV, AIFF or FLAC file (or anything else libsndfile reads) of\n"
           "8 to 768 kHz at its own sample rate and plays it through the plug-in in blocks of N samples\n"
           "(default 512), as a host would.\n"
           "  -o OUT.wav         write the processed audio (32-bit float WAV, same rate and channels)\n"
           "  --role NAME        track role: Auto, Vocal, Drums, Bass, Guitar, Keys, Synth, AdLibs, Master\n"
           "  --set ID=VALUE     set a parameter in its own units (dB, percent, ms, 0/1), e.g.\n"
           "                     --set inputGainDb=-3 --set gateEnabled=1 --set cleanupAmount=80\n"
           "  --block N          block size in samples (1 to 1048576)\n"
           "  --analyze-track    run \"Analyze Track\" after the last block\n"
           "  --json FILE|-      write track memory, features, issues, plan and report as JSON\n"
           "  --report FILE|-    write the report text (printed when no output is asked for)\n"
           "  --snapshot FILE    render the plug-in window to a PNG\n"
           "  --mono-loudness single|dual\n"
           "                     how the loudness figures (summary line and JSON) count a mono file's\n"
           "                     channel: dual (default, as the plug-in's meter and Audacity) counts it\n"
           "                     twice, single once (as ffmpeg's ebur128 filter), 3 dB lower\n"
           "  --reference REF    with --set toneMatch=1, match the track's tone to this recording's\n"
           "                     (its gated long-term spectrum; without one, to the role's norm)\n"
           "Outputs are written under a temporary name and renamed once complete; a symbolic link is\n"
           "followed, a device or FIFO is written directly, and no output may be the input file.\n"
           "\n"
           "plan check parses and validates a plan file and prints every message.\n"
           "\n"
           "--list-parameters prints every parameter (ID, name, range, default, unit) as a Markdown\n"
           "table, the one in the README; the IDs are those --set takes.\n"
           "\n"
           "Exit status: 0 success, 1 failed input, output or plan check, 2 bad command line.\n";
}

} // namespace tessivo::cli
