#include "core/PlanValidator.h"

#include <array>
#include <cstddef>
#include <utility>

namespace tessivo
{
namespace
{

template <std::size_t N> bool contains (const std::array<const char*, N>& table, const std::string& value)
{
    for (const char* entry : table)
        if (value == entry)
            return true;

    return false;
}

void addError (ValidationResult& result, std::string message)
{
    result.ok = false;
    result.errors.push_back (std::move (message));
}

} // namespace

ValidationResult PlanValidator::validate (const MixPlan& plan) const
{
    ValidationResult result;

    if (plan.diagnosis.empty())
        addError (result, "diagnosis is required");

    if (plan.confidence < 0.0f || plan.confidence > 1.0f)
        addError (result, "confidence must be between 0 and 1");

    for (const auto& action : plan.actions)
    {
        if (! isAllowedProcessor (action.processor))
            addError (result, "unknown processor: " + action.processor);

        if (! isAllowedMove (action.move))
            addError (result, "unknown move: " + action.move);

        if (! isExpectedProcessorForMove (action))
            addError (result, "move does not match processor: " + action.move + " on " + action.processor);

        if (action.reason.empty())
            addError (result, "action reason is required for move: " + action.move);

        if (action.amount < 0.0f || action.amount > 1.0f)
            addError (result, "amount must be between 0 and 1 for move: " + action.move);

        if (! isEqCutInSafeRange (action))
            addError (result, "eq cut is outside safe range for move: " + action.move);

        if (isSibilanceBoost (action))
            addError (result, "sibilance frequencies must not be boosted to fix sibilance");
    }

    return result;
}

bool PlanValidator::isAllowedProcessor (const std::string& processor)
{
    static const std::array<const char*, 7> processors { "eq",         "compressor", "de_esser", "gate",
                                                         "saturation", "stereo",     "limiter" };
    return contains (processors, processor);
}

bool PlanValidator::isAllowedMove (const std::string& move)
{
    static const std::array<const char*, 8> moves {
        "low_mid_cut",       "presence_soften",       "de_ess",         "gentle_compression", "cleanup_gate",
        "subtle_saturation", "narrow_stereo_low_end", "limiter_ceiling"
    };
    return contains (moves, move);
}

bool PlanValidator::isExpectedProcessorForMove (const PlanAction& action)
{
    static const std::array<std::pair<const char*, const char*>, 8> expected { {
        { "low_mid_cut", "eq" },
        { "presence_soften", "eq" },
        { "de_ess", "de_esser" },
        { "gentle_compression", "compressor" },
        { "cleanup_gate", "gate" },
        { "subtle_saturation", "saturation" },
        { "narrow_stereo_low_end", "stereo" },
        { "limiter_ceiling", "limiter" },
    } };

    for (const auto& [move, processor] : expected)
        if (action.move == move)
            return action.processor == processor;

    return false;
}

bool PlanValidator::isEqCutInSafeRange (const PlanAction& action)
{
    if (action.processor != "eq")
        return true;

    if (action.move != "low_mid_cut" && action.move != "presence_soften")
        return true;

    return action.gain_db >= -5.0f && action.gain_db <= -1.0f;
}

bool PlanValidator::isSibilanceBoost (const PlanAction& action)
{
    return action.processor == "eq" && action.frequency_hz >= 5500.0f && action.frequency_hz <= 9500.0f &&
           action.gain_db > 0.0f;
}

} // namespace tessivo
