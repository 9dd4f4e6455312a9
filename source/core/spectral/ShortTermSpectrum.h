#pragma once

#include "core/spectral/SpectralFrame.h"

namespace tessivo
{

/** The display's spectrum: band powers smoothed over about a third of a second, every frame counted, so
    it falls back when the track goes quiet. */
class ShortTermSpectrum
{
public:
    static constexpr double kTimeConstantSeconds = 0.3;

    void reset() noexcept { power = {}; }
    void addFrame (const SpectralFrame& frame) noexcept;

    /** Smoothed power per band (linear, full scale sine = 0.5). */
    const BandLevels& bandPower() const noexcept { return power; }

private:
    BandLevels power {};
};

} // namespace tessivo
