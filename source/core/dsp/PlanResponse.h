#pragma once

#include "core/plan/PlanModel.h"

namespace tessivo
{

/** The magnitude response in dB at a frequency of the EQ stages the chain builds from a plan, with each
    action's amount applied as the chain applies it: what the display draws as the EQ curve. */
float planEqResponseDb (const MixPlan& plan, double sampleRate, double frequencyHz) noexcept;

} // namespace tessivo
