/*
 * Keeps a fitted cascade current and moves the running sections toward it without jumps. process
 * decides whether a refit is due: on a first fit, a new target version or kind, or enough new
 * gated frames. Refits go through computeToneCurve and fitToneFilters with default settings.
 * process then sets the applied scale from amount and settling, and glide steps each fixed slot
 * toward its fitted section. Slots hold sections sorted by frequency, and running lists the slots
 * up to the last one with nonzero gain.
 */
#include "core/tone/ToneMatch.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

/** Below this a section is inaudible: it may change shape or place at once. */
constexpr float kSilentDb = 0.05f;
// A gain within this of its target snaps to it, so a glide ends exactly.
constexpr float kSnapDb = 0.005f;

// One-pole step: from 0 toward 3 with share 0.1 gives 0.3. Once within snap of the target it lands
// on it, so later steps leave the value unchanged.
float approach (float from, float to, float share, float snap) noexcept
{
    const float next = from + share * (to - from);
    return std::abs (to - next) < snap ? to : next;
}

} // namespace

const char* toneTargetKindName (ToneTargetKind kind) noexcept
{
    switch (kind)
    {
    case ToneTargetKind::Reference: return "reference";
    // Peer targets are named track.
    case ToneTargetKind::Peer: return "track";
    case ToneTargetKind::Role: return "role";
    case ToneTargetKind::None: break;
    }
    return "none";
}

void ToneMatch::prepare (double newSampleRate) noexcept
{
    // A non-positive or NaN rate falls back to 48 kHz, which keeps glide's time constant finite.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    reset();
}

void ToneMatch::reset() noexcept
{
    // fits is not cleared, so fitCount keeps rising across resets.
    fittedCurve = {};
    fitted = {};
    fittedKind = ToneTargetKind::None;
    fittedAtFrames = 0;
    fittedTargetVersion = 0;
    hasFit = false;
    appliedScale = 0.0f;
    slots = {};
    running = {};
}

void ToneMatch::refit (const ToneSpectrum& track, const ToneSpectrum& target, ToneTargetKind kind) noexcept
{
    // Uses the default curve and fit settings; gains here come before amount and settling.
    fittedCurve = computeToneCurve (track, target);
    fitted = fitToneFilters (fittedCurve, sampleRate);
    // Slots in order of frequency, so a section drifting with the spectrum stays in its slot.
    std::sort (fitted.begin(), fitted.end(),
               [] (const ToneFilter& a, const ToneFilter& b) { return a.frequencyHz < b.frequencyHz; });
    fittedKind = kind;
    // This fit's frame count drives both when the next fit is due and the settling fade.
    fittedAtFrames = track.frames;
    hasFit = true;
    ++fits;
}

bool ToneMatch::process (const ToneSpectrum& track, const ToneSpectrum& target, ToneTargetKind kind,
                         std::uint64_t targetVersion, const ToneMatchControl& control, int numSamples) noexcept
{
    // A track heard afresh (a reset, a learnt reference) starts its fits afresh.
    if (track.frames < fittedAtFrames)
        fittedAtFrames = 0;
    // A fit every 4 gated frames until 64 are in, then every 24.
    const auto interval = track.frames < kSettlingFrames ? kFramesPerFit : kFramesPerSettledFit;
    const bool due = ! hasFit || targetVersion != fittedTargetVersion || kind != fittedKind
                     || track.frames >= fittedAtFrames + interval;
    // A disabled or frozen match never refits, but its sections still glide below.
    if (control.enabled && ! control.frozen && due)
    {
        fittedTargetVersion = targetVersion;
        refit (track, target, kind);
    }

    // Settling runs from 0 at 4 frames to 1 at 16; a fit at 10 frames gives (10 − 4)/12 = 0.5. It
    // follows the last fit's frame count, not the track's current one.
    const float settled =
        std::clamp ((static_cast<float> (fittedAtFrames) - kFirstFrames) / (kSettledFrames - kFirstFrames), 0.0f, 1.0f);
    appliedScale = control.enabled ? std::clamp (control.amount, 0.0f, 1.0f) * settled : 0.0f;
    return glide (numSamples);
}

bool ToneMatch::glide (int numSamples) noexcept
{
    // Share for this block from a 0.15 s time constant, so the glide speed does not depend on
    // block size. 512 samples at 48 kHz move about 6.9% of the way.
    const auto share =
        static_cast<float> (1.0 - std::exp (-std::max (0, numSamples) / (kGlideSeconds * sampleRate)));
    bool moved = false;
    std::size_t active = 0;
    for (std::size_t j = 0; j < slots.size(); ++j)
    {
        auto& slot = slots[j];
        const ToneFilter before = slot;
        // Every slot is stepped; slots beyond the fit fade toward a default section at 0 dB.
        const bool wanted = j < fitted.size();
        const ToneFilter want = wanted ? fitted[j] : ToneFilter {};
        float wantGain = wanted ? want.gainDb * appliedScale : 0.0f;
        if (wanted && want.shape != slot.shape)
        {
            // Another shape takes the slot only once its section has faded out.
            if (std::abs (slot.gainDb) > kSilentDb)
                wantGain = 0.0f;
            else
                slot = { want.shape, want.frequencyHz, slot.gainDb, want.q };
        }
        if (wanted && want.shape == slot.shape)
        {
            const bool silent = std::abs (slot.gainDb) <= kSilentDb;
            // A slot that arrives takes exactly the wanted frequency, so once settled it stops moving and its
            // section is not designed again every block.
            if (silent)
                slot.frequencyHz = want.frequencyHz;
            else if (slot.frequencyHz != want.frequencyHz)
            {
                // Frequency glides in octaves, so a move is even across the spectrum; on arrival
                // it takes the wanted value exactly.
                const float wantedOctave = std::log2 (want.frequencyHz);
                const float octave = approach (std::log2 (slot.frequencyHz), wantedOctave, share, 1.0e-4f);
                slot.frequencyHz = octave == wantedOctave ? want.frequencyHz : std::exp2 (octave);
            }
            slot.q = silent ? want.q : approach (slot.q, want.q, share, 1.0e-4f);
        }
        slot.gainDb = approach (slot.gainDb, wantGain, share, kSnapDb);
        // operator== compares exactly, so any change, however small, counts as a move.
        moved = moved || ! (before == slot);
        // active ends one past the last sounding slot. Trailing silent slots leave running, while
        // a silent slot between sounding ones stays, so each slot keeps its index.
        if (slot.gainDb != 0.0f)
            active = j + 1;
    }
    const std::size_t wasRunning = running.size();
    running.clear();
    for (std::size_t j = 0; j < active; ++j)
        running.push_back (slots[j]);
    // Also true when running only shrank or grew.
    return moved || running.size() != wasRunning;
}

} // namespace tessivo
