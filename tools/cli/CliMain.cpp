/*
 * Entry point of tessivo-cli. It reads the first argument as a command and hands the rest to
 * process, batch or plan check, and answers --help, --version and --list-parameters itself. Exit
 * status 2 means a bad command line and 1 an exception that escaped a command; other statuses come
 * from the command run. occupyClosedStandardStreams runs before anything is printed.
 */
#include "BatchCommand.h"
#include "CliOptions.h"
#include "PlanCheckCommand.h"
#include "ProcessCommand.h"
#include "StandardStreams.h"

#include "core/companion/CompanionClient.h"
#include "core/params/ParameterMarkdown.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main (int argc, char* argv[])
{
    using namespace tessivo::cli;

    occupyClosedStandardStreams();
    const std::vector<std::string> args (argv + 1, argv + argc);
    // --help is recognised only as the first argument, and anything after it is ignored; --version
    // and --list-parameters count only when alone.
    if (! args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help"))
    {
        std::cout << usageText() << '\n' << batchUsageText();
        return finishStandardOutput (0, std::cerr);
    }
    if (args.size() == 1 && args[0] == "--version")
    {
        std::cout << "tessivo-cli " TESSIVO_VERSION "\n";
        return finishStandardOutput (0, std::cerr);
    }
    if (args.size() == 1 && args[0] == "--list-parameters")
    {
        std::cout << tessivo::parameterTableMarkdown();
        return 0;
    }

    try
    {
        if (! args.empty() && args[0] == "process")
        {
            const auto parsed = parseProcessArguments ({ args.begin() + 1, args.end() });
            if (! parsed.ok)
            {
                std::cerr << "tessivo-cli: " << parsed.error << "\n(see tessivo-cli --help)\n";
                return 2;
            }
            // Test-only: end-to-end tests run the companion service on a free port instead of 8788.
            if (const char* port = std::getenv ("TESSIVO_COMPANION_PORT"))
            {
                char* end = nullptr;
                const long value = std::strtol (port, &end, 10);
                // Rejects an empty value, trailing characters and anything outside 1..65535: "80x"
                // stops strtol at 'x', and "0" is below the range.
                if (*port == '\0' || *end != '\0' || value < 1 || value > 65535)
                {
                    std::cerr << "tessivo-cli: TESSIVO_COMPANION_PORT must be a port from 1 to 65535, got: "
                              << port << '\n';
                    return 2;
                }
                // The range check above makes this cast exact.
                tessivo::setCompanionPort (static_cast<std::uint16_t> (value));
            }
            // Message manager and fonts without a display: the processor's parameter tree and the
            // window snapshot need nothing more.
            juce::ScopedJuceInitialiser_GUI juce;
            return finishStandardOutput (runProcess (parsed.options, std::cout, std::cerr), std::cerr);
        }

        if (! args.empty() && args[0] == "batch")
        {
            const auto parsed = parseBatchArguments ({ args.begin() + 1, args.end() });
            if (! parsed.ok)
            {
                std::cerr << "tessivo-cli: " << parsed.error << "\n(see tessivo-cli --help)\n";
                return 2;
            }
            // Each file runs in a worker process of its own ("process"), so a crash costs one file.
            return parsed.options.merge ? runMerge (parsed.options, std::cout, std::cerr)
                                        : runBatch (parsed.options, std::cout, std::cerr);
        }

        if (! args.empty() && args[0] == "plan")
        {
            // "plan" accepts only "check" with exactly one file; "plan check a b" exits with 2.
            if (args.size() == 3 && args[1] == "check")
                return finishStandardOutput (runPlanCheck (args[2], std::cout, std::cerr), std::cerr);
            std::cerr
                << "tessivo-cli: plan check takes exactly one plan file: tessivo-cli plan check FILE.json\n";
            return 2;
        }
    }
    catch (const std::exception& e)
    {
        // Exceptions from parsing or running any command end here with status 1, kept apart from 2
        // for a bad command line.
        std::cerr << "tessivo-cli: " << e.what() << '\n';
        return 1;
    }

    // Reached when no command matched, including an empty argument list.
    std::cerr << "tessivo-cli: "
              << (args.empty() ? std::string ("no command given") : "unknown command: " + args[0]) << "\n\n"
              << usageText();
    return 2;
}
