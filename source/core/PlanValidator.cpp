/*
 * Checks a mix plan against fixed word tables and numeric ranges, and collects a message for every
 * broken rule instead of stopping at the first. validate runs the plan-level checks, then each
 * action's checks in a fixed order, then the action-count check. Each failure clears ok through
 * addError. The helpers compare processor and move words exactly against static tables. Several
 * range checks apply only to the two EQ cut moves, which are the moves that read frequency, gain
 * and Q. Nothing in the plan is changed.
 */
#include "core/PlanValidator.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace tessivo
{
namespace
{

// A linear scan; the std::string is compared with each C string by content.
template <std::size_t N> bool contains (const std::array<const char*, N>& table, const std::string& value)
{
    for (const char* entry : table)
        if (value == entry)
            return true;

    return false;
}

/** The two moves that the chain turns into a peaking filter, which reads frequency, gain and Q. */
bool isEqCutMove (const PlanAction& action)
{
    return action.processor == "eq" && (action.move == "low_mid_cut" || action.move == "presence_soften");
}

// Once any error is added, ok stays false for the rest of validation.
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

    // One action can add several messages. An unknown move also fails the processor match. An EQ
    // cut that boosts 7000 Hz fails both the safe-range check and the sibilance check.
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

        // A NaN amount passes here because both comparisons are false; hasFiniteNumbers below
        // reports it.
        if (action.amount < 0.0f || action.amount > 1.0f)
            addError (result, "amount must be between 0 and 1 for move: " + action.move);

        if (! isEqCutInSafeRange (action))
            addError (result, "eq cut is outside safe range for move: " + action.move);

        if (isSibilanceBoost (action))
            addError (result, "sibilance frequencies must not be boosted to fix sibilance");

        if (! hasFiniteNumbers (action))
            addError (result, "action numbers must be finite for move: " + action.move);

        if (! isFrequencyInRange (action))
            addError (result, "frequency must be between 20 and 20000 hz for move: " + action.move);

        if (! isQInRange (action))
            addError (result, "q must be between 0.1 and 10 for move: " + action.move);
    }

    // Checked after the actions, so its message always comes last.
    if (! hasRoomForActions (plan))
        addError (result,
                  "plan has more actions than the chain can run: " + std::to_string (plan.actions.size()));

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
    // Each known move maps to exactly one processor; a move missing from this table, including an
    // unknown word, gives false.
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

    // Stops at the first matching move, so the action's processor must equal that entry's
    // processor.
    for (const auto& [move, processor] : expected)
        if (action.move == move)
            return action.processor == processor;

    return false;
}

bool PlanValidator::isEqCutInSafeRange (const PlanAction& action)
{
    if (! isEqCutMove (action))
        return true;

    // A NaN gain fails both bounds, so it is reported here as well as by hasFiniteNumbers.
    return action.gain_db >= -5.0f && action.gain_db <= -1.0f;
}

bool PlanValidator::hasFiniteNumbers (const PlanAction& action)
{
    return std::isfinite (action.frequency_hz) && std::isfinite (action.gain_db) &&
           std::isfinite (action.q) && std::isfinite (action.amount);
}

bool PlanValidator::isFrequencyInRange (const PlanAction& action)
{
    const bool inRange = action.frequency_hz >= 20.0f && action.frequency_hz <= 20000.0f;
    // EQ cut moves always need a frequency in range, because a peaking filter is built from it.
    if (isEqCutMove (action))
        return inRange;
    // The chain reads 0 as "the de-esser's default detector frequency".
    if (action.processor == "de_esser" && action.move == "de_ess")
        return action.frequency_hz == 0.0f || inRange;
    // Other moves do not read frequency, so any value passes this check.
    return true;
}

bool PlanValidator::isQInRange (const PlanAction& action)
{
    // Q is checked only where a peaking filter uses it: a Q of 0.05 fails on a cut move but passes
    // on a compressor action.
    return ! isEqCutMove (action) || (action.q >= 0.1f && action.q <= 10.0f);
}

bool PlanValidator::hasRoomForActions (const MixPlan& plan)
{
    return plan.actions.size() <= maxActions;
}

bool PlanValidator::isSibilanceBoost (const PlanAction& action)
{
    // Applies to any eq action, not only the cut moves, so a boost at 6000 Hz under any move is
    // reported.
    return action.processor == "eq" && action.frequency_hz >= 5500.0f && action.frequency_hz <= 9500.0f &&
           action.gain_db > 0.0f;
}

} // namespace tessivo
