#pragma once

#include "core/spectral/SpectralDetector.h"
#include "core/spectral/SpectralStatistics.h"

namespace tessivo
{

/** Hears a narrow resonance the way a fixed filter betrays itself: whatever notes play, it lifts its band
    above the frame's own shape in nearly every frame, while a played note's harmonics stand there only
    while the note lasts. On the fine grid, a point qualifies when it stood above its shape in most gated
    frames and its mean level stands out of the mean shape as a peak; the peak's -3 dB width (less the
    FFT window's own) and height give the bell that would make it. Returns the strongest, as a
    SpectralKind::Resonance detection, or false when there is none. Pure and allocation-free. */
bool findResonance (const SpectralStatistics& stats, SpectralDetection& found) noexcept;

} // namespace tessivo
