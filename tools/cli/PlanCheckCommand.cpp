#include "PlanCheckCommand.h"

#include "core/plan/PlanJson.h"
#include "core/plan/PlanValidator.h"

namespace tessivo::cli
{

int runPlanCheck (const std::string& path, std::ostream& out, std::ostream& err)
{
    const auto parsed = parsePlanJsonFile (path);
    for (const auto& warning : parsed.warnings)
        err << "tessivo-cli: warning: " << path << ": " << warning << '\n';
    // A file that did not parse is judged on its parse messages alone; validating the partial plan would
    // complain about fields that were never read.
    const auto validation = parsed.ok ? PlanValidator().validate (parsed.plan) : ValidationResult {};
    const bool passes = parsed.ok && validation.ok;
    const auto& messages = parsed.ok ? validation.errors : parsed.errors;

    for (const auto& message : messages)
        out << message << '\n';

    if (passes)
    {
        out << "plan passes: " << parsed.plan.actions.size() << " action"
            << (parsed.plan.actions.size() == 1 ? "" : "s") << '\n';
        return 0;
    }

    out << "plan does not pass: " << messages.size() << " message" << (messages.size() == 1 ? "" : "s")
        << '\n';
    return 1;
}

} // namespace tessivo::cli
