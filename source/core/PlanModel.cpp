/*
 * Defines exact equality for plans and actions by comparing every field with ==, so a NaN number
 * makes two plans unequal.
 */
#include "core/PlanModel.h"

namespace tessivo
{

bool operator== (const PlanAction& a, const PlanAction& b)
{
    return a.processor == b.processor && a.move == b.move && a.frequency_hz == b.frequency_hz
        && a.gain_db == b.gain_db && a.q == b.q && a.amount == b.amount && a.reason == b.reason;
}

bool operator== (const MixPlan& a, const MixPlan& b)
{
    return a.diagnosis == b.diagnosis && a.confidence == b.confidence && a.actions == b.actions;
}

} // namespace tessivo
