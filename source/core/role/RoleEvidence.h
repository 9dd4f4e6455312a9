#pragma once

#include "core/spectral/SpectralFrameListener.h"

#include <array>
#include <cstdint>

namespace tessivo
{

/** What the role suggestion is made from: shape, movement, attack, tonality and width of a track, gathered
    from the analyzer's frames as running sums over the frames above the gate. Fixed memory, so addFrame
    is safe on the audio thread; a copy is a consistent view of one moment. */
class RoleEvidence final : public SpectralFrameListener
{
public:
    /** Values per gated frame, kept as sums and sums of squares. */
    enum Measure : int
    {
        Centroid,
        Spread,
        RollOff,
        Flatness,
        HighFlatness,
        Tilt,
        LowShare,
        Level,
        Flux,
        LowFlux,
        HighFlux,
        Crest,
        Tonality,
        Partials,
        /** The lowest band within a few dB of the loudest, octaves from 1 kHz: where the sound sits. */
        Bottom,
        /** Octaves from 1 kHz of the strongest partial, and of the lowest strong one (the likely root).
            These and the partials' measures below count only frames that have partials. */
        Pitch,
        Register,
        /** Share of the power of the partials above the lowest strong one that lie on its multiples. */
        Harmonicity,
        /** Spread of the partials' power over the twelve pitch classes, 0..1: one note against chords. */
        ChromaSpread,
        /** Share of the partials' power that continues a partial of the previous frame. */
        Persistence,
        /** How fast continuing partials fall or rise, dB per second: organ and pads hold, strings decay. */
        Decay,
        /** Share of each octave from 25 Hz up, the last one reaching 8 kHz. */
        OctaveShare,
        kMeasureCount = OctaveShare + 8
    };

    /** The features the model reads, in the order of its table. */
    static constexpr int kFeatureCount = 39;
    /** Partials of one frame remembered for the next one; the lowest are kept when there are more. */
    static constexpr int kMaxPartials = 64;

    /** Audio heard above the gate before the features mean anything. */
    static constexpr double kMinimumSeconds = 3.0;
    /** Quiet frames this soon after a loud one count as heard: the gaps between drum hits or syllables
        are part of the sound, a pause of a bar or more is not. */
    static constexpr double kHoldSeconds = 0.5;

    void addFrame (const SpectralFrame& frame) noexcept override;
    void reset() noexcept;

    /** Seconds of audio heard above the gate so far, short gaps included. */
    double heardSeconds() const noexcept { return heard; }
    bool enoughAudio() const noexcept { return heard >= kMinimumSeconds; }

    std::array<float, kFeatureCount> features() const noexcept;
    static const char* featureName (int index) noexcept;

private:
    struct Partial
    {
        float hz = 0.0f;
        /** The peak's three bins, as power and in dB: weights take the one, changes the other. */
        float power = 0.0f;
        float db = 0.0f;
    };
    using PartialList = std::array<Partial, kMaxPartials>;

    double mean (Measure m) const noexcept;
    double deviation (Measure m) const noexcept;
    /** Pitch, register, harmonicity, chroma spread, persistence and decay of a frame with partials. */
    static void measurePartials (const PartialList& partials, int count, const PartialList& previous,
                                 int previousCount, const SpectralFrame& frame,
                                 std::array<double, kMeasureCount>& values,
                                 std::array<bool, kMeasureCount>& measured) noexcept;

    std::array<double, kMeasureCount> sums {};
    std::array<double, kMeasureCount> squareSums {};
    std::array<std::uint64_t, kMeasureCount> counts {};
    std::uint64_t gatedFrames = 0;
    std::uint64_t tonalFrames = 0;
    std::uint64_t allFrames = 0;
    std::uint64_t onsets = 0;
    double onsetFluxSum = 0.0;
    double heard = 0.0;
    double holdLeft = 0.0;
    double midSum = 0.0;
    double sideSum = 0.0;

    // Onsets are peaks of the spectral flux above its recent average: the last two flux values and a slow
    // average of it, and the previous frame's band levels.
    std::array<float, SpectralBands::kCount> previousLevelDb {};
    bool havePrevious = false;
    double fluxBefore = 0.0;
    double fluxLast = 0.0;
    double fluxAverage = 0.0;

    PartialList previousPartials {};
    int previousPartialCount = 0;
};

} // namespace tessivo
