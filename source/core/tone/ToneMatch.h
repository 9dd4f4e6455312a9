#pragma once

#include "core/tone/ToneCurve.h"
#include "core/tone/ToneFilters.h"
#include "core/tone/ToneSpectrum.h"

#include <array>
#include <cstdint>

namespace tessivo
{

/** What the track's tone is matched to, in the order they are taken. */
enum class ToneTargetKind
{
    None,
    Reference,
    Peer,
    Role
};

const char* toneTargetKindName (ToneTargetKind kind) noexcept;

/** What one block asks of Tone Match. */
struct ToneMatchControl
{
    /** Tone Match and the EQ stage are both on. */
    bool enabled = false;
    /** Tone Match Amount, 0..1. */
    float amount = 1.0f;
    /** Analyze Track froze the analysis: the curve stays as it is. */
    bool frozen = false;
};

/** What Tone Match does, as of its last change: the target it matched, the curve and the fitted sections
    (before amount and settling), how much of them is in force, and the reference it holds. */
struct ToneMatchView
{
    bool enabled = false;
    ToneTargetKind kind = ToneTargetKind::None;
    /** The target's and the track's levels per band (dB against each frame's total). */
    ToneSpectrum target;
    ToneSpectrum track;
    ToneCurve curve;
    ToneFilterSet filters;
    /** Amount times settling, 0 while off. */
    float scale = 0.0f;
    ToneSpectrum reference;
    /** The last reference set from the message thread that this view includes. */
    std::uint64_t referenceSerial = 0;
};

/** Turns the track's and the target's long-term spectra into a cascade the EQ stage runs: the curve is
    computed and fitted again as the track's spectrum grows (every kFramesPerFit gated frames, then every
    kFramesPerSettledFit) or when the target changes, never per sample; the sections glide to each new fit,
    so the EQ moves smoothly.
    Allocation-free and lock-free: runs on the audio thread. */
class ToneMatch
{
public:
    /** Gated frames (about a sixth of a second) between fits while the spectrum settles. */
    static constexpr std::uint32_t kFramesPerFit = 4;
    /** Once this many frames are in, the long-term spectrum moves slowly: a fit every second is enough. */
    static constexpr std::uint32_t kSettlingFrames = 64;
    static constexpr std::uint32_t kFramesPerSettledFit = 24;
    /** The match fades in over the first gated frames (about a sixth of a second to two thirds) as the
        spectrum settles. */
    static constexpr std::uint32_t kFirstFrames = 4;
    static constexpr std::uint32_t kSettledFrames = 16;
    static constexpr double kGlideSeconds = 0.15;

    void prepare (double sampleRate) noexcept;
    /** Forgets the fit and drops the sections at once. */
    void reset() noexcept;

    /** One block: fits again when due and glides the sections; true when the sections moved. The target's
        version changes whenever its spectrum does. */
    bool process (const ToneSpectrum& track, const ToneSpectrum& target, ToneTargetKind kind,
                  std::uint64_t targetVersion, const ToneMatchControl& control, int numSamples) noexcept;

    /** The sections as they run now (their gains gliding), in fixed slots: a slot keeps its filter. */
    const ToneFilterSet& sections() const noexcept { return running; }
    /** The latest curve and fit before amount and settling, and what they were matched to. */
    const ToneCurve& curve() const noexcept { return fittedCurve; }
    const ToneFilterSet& fit() const noexcept { return fitted; }
    ToneTargetKind targetKind() const noexcept { return fittedKind; }
    /** How much of the fit is in force: amount times settling, 0 while off. */
    float scale() const noexcept { return appliedScale; }
    /** Bumped by every fit. */
    std::uint64_t fitCount() const noexcept { return fits; }

private:
    void refit (const ToneSpectrum& track, const ToneSpectrum& target, ToneTargetKind kind) noexcept;
    bool glide (int numSamples) noexcept;

    double sampleRate = 48000.0;
    ToneCurve fittedCurve;
    ToneFilterSet fitted;
    ToneTargetKind fittedKind = ToneTargetKind::None;
    std::uint32_t fittedAtFrames = 0;
    std::uint64_t fittedTargetVersion = 0;
    bool hasFit = false;
    std::uint64_t fits = 0;
    float appliedScale = 0.0f;
    std::array<ToneFilter, kMaxToneFilters> slots {};
    ToneFilterSet running;
};

} // namespace tessivo
