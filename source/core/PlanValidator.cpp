#include "core/PlanValidator.h"

#include <string_view>
#include <utility>

namespace tessivo
{
namespace
{

/** Builds the message only on failure, so checking a plan that passes allocates nothing. */
void addError (ValidationResult& result, std::string_view message, std::string_view detail = {},
               std::string_view between = {}, std::string_view more = {})
{
    result.ok = false;
    std::string text;
    text.reserve (message.size() + detail.size() + between.size() + more.size());
    text.append (message).append (detail).append (between).append (more);
    result.errors.push_back (std::move (text));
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
        const auto move = moveText (action);

        if (action.processor == PlanStage::Unknown)
            addError (result, "unknown processor: ", processorText (action));

        if (action.move == PlanMove::Unknown)
            addError (result, "unknown move: ", move);

        if (! isExpectedProcessorForMove (action))
            addError (result, "move does not match processor: ", move, " on ", processorText (action));

        if (action.reason.empty())
            addError (result, "action reason is required for move: ", move);

        if (action.amount < 0.0f || action.amount > 1.0f)
            addError (result, "amount must be between 0 and 1 for move: ", move);

        if (! isEqCutInSafeRange (action))
            addError (result, "eq cut is outside safe range for move: ", move);

        if (isSibilanceBoost (action))
            addError (result, "sibilance frequencies must not be boosted to fix sibilance");
    }

    return result;
}

bool PlanValidator::isAllowedProcessor (std::string_view processor)
{
    return stageFromName (processor) != PlanStage::Unknown;
}

bool PlanValidator::isAllowedMove (std::string_view move)
{
    return moveFromName (move) != PlanMove::Unknown;
}

bool PlanValidator::isExpectedProcessorForMove (const PlanAction& action)
{
    const auto* info = moveInfo (action.move);
    return info != nullptr && info->stage == action.processor;
}

bool PlanValidator::isEqCutInSafeRange (const PlanAction& action)
{
    if (action.processor != PlanStage::Eq)
        return true;

    if (action.move != PlanMove::LowMidCut && action.move != PlanMove::PresenceSoften)
        return true;

    return action.gain_db >= -5.0f && action.gain_db <= -1.0f;
}

bool PlanValidator::isSibilanceBoost (const PlanAction& action)
{
    return action.processor == PlanStage::Eq && action.frequency_hz >= 5500.0f && action.frequency_hz <= 9500.0f
        && action.gain_db > 0.0f;
}

} // namespace tessivo
