#pragma once

#include "core/spectral/SpectralBands.h"
#include "core/spectral/SpectralNorms.h"
#include "core/spectral/SpectralStatistics.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessivo
{

/** A gated long-term spectrum as Tone Match compares it: each band's level in dB against each frame's
    total power, averaged over the frames, so loud and quiet passages weigh alike and the overall level
    does not count. Plain data: never the audio it came from. */
struct ToneSpectrum
{
    BandLevels levelDb {};
    /** Bands below Nyquist where it was measured; 0 for no spectrum. */
    int usableBands = 0;
    /** Gated frames averaged, the weight it carries when spectra are averaged. */
    std::uint32_t frames = 0;

    bool empty() const noexcept { return frames == 0 || usableBands <= 0; }
};

bool operator== (const ToneSpectrum& a, const ToneSpectrum& b) noexcept;
inline bool operator!= (const ToneSpectrum& a, const ToneSpectrum& b) noexcept { return ! (a == b); }

/** The frames of `stats` heard after `since` (an earlier copy of the same statistics, or empty): what a
    track played from a moment on. Nothing when no new frame was heard or the statistics were reset since. */
ToneSpectrum toneSpectrumBetween (const SpectralStatistics& stats, const SpectralStatistics& since) noexcept;
ToneSpectrum toneSpectrumOf (const SpectralStatistics& stats) noexcept;

/** A role's norm as a target: the mean level over the recordings it was fitted from. */
ToneSpectrum toneSpectrumOf (const RoleNorm& norm) noexcept;

/** Two spectra averaged by the frames each holds, over the bands both measured (either alone when the
    other is empty). */
ToneSpectrum averageToneSpectra (const ToneSpectrum& a, const ToneSpectrum& b) noexcept;

/** The gated long-term spectrum of a whole recording (planar channels), as the track's is heard: what a
    reference file gives. Allocates: message thread or a program's own. */
ToneSpectrum measureToneSpectrum (const float* const* channels, int numChannels, int numSamples,
                                  double sampleRate);

/** The bytes a reference is saved as in the plug-in state: a magic, a version, the band count, then the
    frames, the usable bands and the levels, little-endian. */
std::vector<std::uint8_t> toneSpectrumBytes (const ToneSpectrum& spectrum);

/** Reads what toneSpectrumBytes wrote; nothing for anything else: another magic, version or band count, a
    size that is not exactly right, a hash that does not match, a band count or level out of range, or a
    non-finite level. */
std::optional<ToneSpectrum> toneSpectrumFromBytes (const std::uint8_t* data, std::size_t size);

} // namespace tessivo
