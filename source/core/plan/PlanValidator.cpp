/*
 * Checks a MixPlan against fixed safety rules and lists one message per broken rule, without
 * altering the plan. validate runs the plan-level checks, then every per-action check on each
 * action in order, then the capacity check. Each static helper answers one rule and returns true
 * when the rule does not apply to that action, so a single bad action can produce several
 * messages.
 */
#include "core/plan/PlanValidator.h"

#include <cmath>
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
    // The parts are joined in order after one reserve, e.g. "move does not match processor: ",
    // "de_ess", " on ", "eq".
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
        // Taken once and reused by every message below; for an Unknown move it is the word the
        // plan gave.
        const auto move = moveText (action);

        // An Unknown processor also fails the processor-for-move check, so such an action gets two
        // messages.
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

        // Applies to every eq action whatever its move, so a low_mid_cut at 7000 Hz with +2 dB
        // gets both this and the cut-range message.
        if (isSibilanceBoost (action))
            addError (result, "sibilance frequencies must not be boosted to fix sibilance");

        if (! hasFiniteNumbers (action))
            addError (result, "action numbers must be finite for move: ", move);

        if (! isFrequencyInRange (action))
            addError (result, "frequency must be between 20 and 20000 hz for move: ", move);

        if (! isQInRange (action))
            addError (result, "q must be between 0.1 and 10 for move: ", move);

        if (! isRepairInSafeRange (action))
            addError (result, "repair is outside its safe range for move: ", move);
    }

    // The count reports stored plus refused actions, so a document with 19 actions reports 19
    // although only 16 were kept.
    if (! hasRoomForActions (plan))
        addError (result, "plan has more actions than the chain can run: ",
                  std::to_string (plan.actions.size() + plan.actions.refusedCount()));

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
    if (! isEqCutMove (action))
        return true;

    // A low_cut is a shelf and is never narrow. Example: resonance_cut at Q 6 and -9 dB passes
    // against the -12 limit, the same at Q 2 fails against -5; 0 dB fails for every cut, since
    // each must take at least 1 dB.
    const bool narrow = action.move != PlanMove::LowCut && action.q >= narrowCutQ;
    return action.gain_db >= (narrow ? deepestNarrowCutDb : deepestCutDb) && action.gain_db <= -1.0f;
}

bool PlanValidator::hasFiniteNumbers (const PlanAction& action)
{
    return std::isfinite (action.frequency_hz) && std::isfinite (action.gain_db) &&
           std::isfinite (action.q) && std::isfinite (action.amount);
}

bool PlanValidator::isFrequencyInRange (const PlanAction& action)
{
    const auto* info = moveInfo (action.move);
    // A move on a mismatched processor is left to the processor-for-move check; of the rest, only
    // moves flagged as reading frequency are tested.
    if (info == nullptr || info->stage != action.processor || ! info->usesFrequency)
        return true;
    const bool inRange = action.frequency_hz >= 20.0f && action.frequency_hz <= 20000.0f;
    // The chain reads a de-esser's 0 as its default detector frequency.
    return inRange || (action.move == PlanMove::DeEss && action.frequency_hz == 0.0f);
}

bool PlanValidator::isQInRange (const PlanAction& action)
{
    const auto* info = moveInfo (action.move);
    if (info == nullptr || info->stage != action.processor || ! info->usesQ)
        return true;
    return action.q >= 0.1f && action.q <= 10.0f;
}

bool PlanValidator::isRepairInSafeRange (const PlanAction& action)
{
    if (action.processor != PlanStage::Repair)
        return true;
    switch (action.move)
    {
    case PlanMove::HumRemoval: return action.frequency_hz >= 45.0f && action.frequency_hz <= 66.0f;
    // Here gain_db is the reduction depth, so 0 dB means no reduction and any positive value is
    // refused.
    case PlanMove::NoiseReduction: return action.gain_db >= -18.0f && action.gain_db <= 0.0f;
    case PlanMove::PlosiveCut: return action.frequency_hz >= 80.0f && action.frequency_hz <= 250.0f;
    default: return true;
    }
}

bool PlanValidator::hasRoomForActions (const MixPlan& plan)
{
    return plan.actions.refusedCount() == 0 && plan.actions.size() <= maxActions;
}

bool PlanValidator::isSibilanceBoost (const PlanAction& action)
{
    // Both frequency bounds are inclusive and the gain must be strictly positive, so a 0 dB eq
    // action at 7000 Hz passes.
    return action.processor == PlanStage::Eq && action.frequency_hz >= 5500.0f &&
           action.frequency_hz <= 9500.0f && action.gain_db > 0.0f;
}

} // namespace tessivo
