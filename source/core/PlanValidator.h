#pragma once

#include "core/PlanModel.h"

#include <string_view>

namespace tessivo
{

/** The safety gate between any planner and the audio: lists every rule a plan breaks, repairs nothing. */
class PlanValidator
{
public:
    /** Every problem of the plan, in check order and grouped by action; ok when there is none. */
    ValidationResult validate (const MixPlan& plan) const;

    /** True for one of the seven known processor words (exact, case-sensitive). */
    static bool isAllowedProcessor (std::string_view processor);

    /** True for one of the eight known move words (exact, case-sensitive). */
    static bool isAllowedMove (std::string_view move);

    /** True when the move is known and the action names exactly the processor that carries it. */
    static bool isExpectedProcessorForMove (const PlanAction& action);

    /** False only for an "eq" cut move whose gain lies outside -5..-1 dB. */
    static bool isEqCutInSafeRange (const PlanAction& action);

    /** True for an "eq" action that raises gain between 5500 and 9500 Hz, whatever its move. */
    static bool isSibilanceBoost (const PlanAction& action);
};

} // namespace tessivo
