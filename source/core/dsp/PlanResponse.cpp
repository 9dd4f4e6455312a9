/*
 * Computes the plan's EQ curve at one frequency: each EQ cut's biquad is designed as the chain
 * designs it, and its magnitude on the unit circle is added in dB, since stages in series
 * multiply.
 */
#include "core/dsp/PlanResponse.h"

#include "core/dsp/DspPrimitives.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tessivo
{

float planEqResponseDb (const MixPlan& plan, double sampleRate, double frequencyHz) noexcept
{
    // Normalised angular frequency; z1 is z to the minus one on the unit circle and z2 its square.
    const double w = 2.0 * M_PI * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    double db = 0.0;
    for (const auto& action : plan.actions)
    {
        if (! isEqCutMove (action))
            continue;
        const bool shelf = action.move == PlanMove::LowCut;
        // Designed exactly as the chain designs it.
        const float q = std::max (0.1f, action.q);
        // The amount scales the planned gain: -6 dB at amount 0.5 gives -3 dB, and amounts outside
        // 0..1 are clamped first.
        const float gainDb = action.gain_db * std::clamp (action.amount, 0.0f, 1.0f);
        BiquadFilter filter;
        if (shelf)
            filter.updateLowShelf (sampleRate, action.frequency_hz, gainDb, q);
        else
            filter.updatePeaking (sampleRate, action.frequency_hz, gainDb, q);
        const auto c = filter.getCoefficients();
        const auto d = [] (float v) { return static_cast<double> (v); };
        const auto h = (d (c.b0) + d (c.b1) * z1 + d (c.b2) * z2) / (1.0 + d (c.a1) * z1 + d (c.a2) * z2);
        // The floor keeps log10 finite at an exact notch, so one stage adds at least -180 dB.
        db += 20.0 * std::log10 (std::max (std::abs (h), 1.0e-9));
    }
    return static_cast<float> (db);
}

} // namespace tessivo
