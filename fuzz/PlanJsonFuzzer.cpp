/*
 * Feeds arbitrary bytes to the plan JSON reader and aborts whenever the result breaks a rule: ok
 * must match an empty error list, and an accepted plan whose numbers are all finite must read back
 * from its own written JSON bit for bit.
 */
#include "core/plan/PlanJson.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

bool allFinite (const tessivo::MixPlan& plan)
{
    // A NaN field would make operator== fail even on a faithful copy, so such plans skip the round
    // trip.
    bool finite = std::isfinite (plan.confidence);
    for (const auto& a : plan.actions)
        finite = finite && std::isfinite (a.frequency_hz) && std::isfinite (a.gain_db) && std::isfinite (a.q)
              && std::isfinite (a.amount);
    return finite;
}

bool sameBits (float a, float b)
{
    // Compares the stored bits, so 0.0f and -0.0f differ here although == calls them equal.
    return std::memcmp (&a, &b, sizeof a) == 0;
}

bool identical (const tessivo::MixPlan& a, const tessivo::MixPlan& b)
{
    if (a != b || ! sameBits (a.confidence, b.confidence))
        return false;

    // Reached only after operator== held, so both lists have the same length and b.actions[i] is
    // in range.
    for (std::size_t i = 0; i < a.actions.size(); ++i)
        if (! sameBits (a.actions[i].frequency_hz, b.actions[i].frequency_hz)
            || ! sameBits (a.actions[i].gain_db, b.actions[i].gain_db) || ! sameBits (a.actions[i].q, b.actions[i].q)
            || ! sameBits (a.actions[i].amount, b.actions[i].amount))
            return false;

    return true;
}

} // namespace

// Any bytes: the reader must not crash, throw or hang, ok must mean "no messages", and a plan it accepts
// must survive a write and a second read unchanged.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto result = tessivo::parsePlanJsonString (text);

    if (result.ok != result.errors.empty())
        std::abort();

    if (result.ok && allFinite (result.plan))
    {
        const auto again = tessivo::parsePlanJsonString (tessivo::planToJsonString (result.plan));
        if (! again.ok || ! identical (again.plan, result.plan))
            std::abort();
    }

    return 0;
}
