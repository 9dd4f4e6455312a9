#pragma once

#include "core/plan/PlanModel.h"
#include "core/repair/RepairHearing.h"

#include <string>

namespace tessivo
{

/** The "Defects heard" section: each fault with its figures, strongest first, and for each what was done to
    the audio: the repair move the plan runs and its amount, or why the fault is left as it is. latency is what
    the repair path adds while Repair is on (0 when off). */
void appendRepairListening (std::string& text, const RepairHearing& hearing, const MixPlan& plan,
                            int latencySamples, double sampleRate);

} // namespace tessivo
