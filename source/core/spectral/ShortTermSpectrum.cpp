/*
 * Smooths band powers with a one-pole filter whose decay is set per hop.
 */
#include "core/spectral/ShortTermSpectrum.h"

#include <cmath>

namespace tessivo
{

void ShortTermSpectrum::addFrame (const SpectralFrame& frame) noexcept
{
    // A 2048-sample hop at 48 kHz gives hopSeconds 0.0427 and keeps about 0.867.
    const auto keep = static_cast<float> (std::exp (-frame.hopSeconds / kTimeConstantSeconds));
    for (int b = 0; b < SpectralBands::kCount; ++b)
        power[b] = keep * power[b] + (1.0f - keep) * frame.bandPower[b];
}

} // namespace tessivo
