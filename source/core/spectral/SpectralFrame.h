#pragma once

#include "core/spectral/FineSpectrum.h"
#include "core/spectral/SpectralBands.h"

namespace tessivo
{

/** One analysed frame of the incoming track: what every listener (long-term spectrum, key, role) is fed. */
struct SpectralFrame
{
    /** Mean power per band of the channels' mono sum (linear, full scale sine = 0.5). */
    BandLevels bandPower {};
    /** Power per FFT bin of the same frame, binCount entries binHz apart; valid only during the call. */
    const float* binPower = nullptr;
    int binCount = 0;
    double binHz = 0.0;
    /** Mean power per bin around each point of the fine grid, finePoints of them usable; nullptr when the
        analyzer only shows, and on every other frame (overlapping by half, neighbours tell little more). */
    const FineLevels* finePower = nullptr;
    int finePoints = 0;
    /** Mean square of the frame over all channels, and its mid and side parts (stereo width). */
    float meanSquare = 0.0f;
    float midMeanSquare = 0.0f;
    float sideMeanSquare = 0.0f;
    /** Largest absolute sample of the hop that completed this frame. */
    float peak = 0.0f;
    /** Loud enough to count: silence and breaths do not vote. */
    bool aboveGate = false;
    /** Seconds of audio between successive frames. */
    double hopSeconds = 0.0;
};

} // namespace tessivo
