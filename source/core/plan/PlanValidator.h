#pragma once

#include "core/plan/PlanModel.h"

#include <cstddef>
#include <string_view>

namespace tessivo
{

/** The safety gate between any planner and the audio: lists every rule a plan breaks, repairs nothing. */
class PlanValidator
{
public:
    /** Every problem of the plan, in check order and grouped by action; ok when there is none. */
    ValidationResult validate (const MixPlan& plan) const;

    /** True for one of the known processor words (exact, case-sensitive). */
    static bool isAllowedProcessor (std::string_view processor);

    /** True for one of the known move words (exact, case-sensitive). */
    static bool isAllowedMove (std::string_view move);

    /** True when the move is known and the action names exactly the processor that carries it. */
    static bool isExpectedProcessorForMove (const PlanAction& action);

    /** False only for an "eq" cut move whose gain lies outside -5..-1 dB, or for a narrow peaking cut (Q at
        least narrowCutQ) outside deepestNarrowCutDb..-1 dB: it takes away only a resonance's band. */
    static bool isEqCutInSafeRange (const PlanAction& action);

    static constexpr float deepestCutDb = -5.0f;
    static constexpr float narrowCutQ = 4.0f;
    static constexpr float deepestNarrowCutDb = -12.0f;

    /** True for an "eq" action that raises gain between 5500 and 9500 Hz, whatever its move. */
    static bool isSibilanceBoost (const PlanAction& action);

    /** True when frequency, gain, Q and amount are all finite. */
    static bool hasFiniteNumbers (const PlanAction& action);

    /** False only when a stage that reads the frequency gets one outside 20 Hz..20 kHz: an "eq" cut move, or
     * "de_ess" with a frequency other than 0 (its default). */
    static bool isFrequencyInRange (const PlanAction& action);

    /** False only for an "eq" cut move whose Q lies outside 0.1..10. */
    static bool isQInRange (const PlanAction& action);

    /** False for a repair whose figures leave its own limits: hum removal away from the mains frequencies
        (45..66 Hz), noise reduction deeper than -18 dB or raising the level, a plosive cut outside 80..250 Hz, where
        it would either miss the thump or thin the voice. */
    static bool isRepairInSafeRange (const PlanAction& action);

    /** The most actions a plan may carry: the chain's fixed capacity. */
    static constexpr std::size_t maxActions = kMaxPlanActions;

    /** True when the plan has at most maxActions actions. */
    static bool hasRoomForActions (const MixPlan& plan);
};

} // namespace tessivo
