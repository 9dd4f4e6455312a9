#pragma once

#include "core/spectral/SpectralFrame.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessivo
{

/** The chromagram of a track's gated frames: plain data, copied into snapshots and frozen copies. */
struct ChromaStatistics
{
    std::uint32_t frames = 0;
    /** Per pitch class (0 = C), the sum over frames of each frame's normalised chroma. */
    std::array<double, 12> chroma {};
};

/** The likely key of a chromagram. */
struct KeyEstimate
{
    /** False before enough gated frames: there is no key yet. */
    bool valid = false;
    int tonic = 0;
    bool minor = false;
    /** How well the chromagram matches the key's profile, 0..1. */
    float confidence = 0.0f;
    /** The three strongest pitch classes, strongest first. */
    std::array<int, 3> pitchClasses {};
};

/** "A minor", "Eb major", "C# minor": the key as musicians spell it; "" without a key. */
std::string keyName (const KeyEstimate& key);

/** The key whose Temperley profile correlates best with the chromagram, of the 24 major and minor
    keys. Pure and allocation-free. */
KeyEstimate estimateKey (const ChromaStatistics& chroma) noexcept;

/** Builds the chromagram from each gated frame's spectral peaks between 50 Hz and 5 kHz, their magnitudes
    log-compressed so that a few loud partials do not outvote the harmony, and upper partials weighing less.
    No heap call after prepare. */
class KeyEstimator
{
public:
    static constexpr std::uint32_t kMinimumFrames = 40;
    static constexpr double kLowestHz = 50.0;
    static constexpr double kHighestHz = 5000.0;

    /** Takes the analyzer's bins, binCount of them binHz apart; allocates. Frames of other bins are
        ignored. */
    void prepare (double binHz, int binCount);
    void reset() noexcept { stats = {}; }
    void addFrame (const SpectralFrame& frame) noexcept;

    const ChromaStatistics& statistics() const noexcept { return stats; }

private:
    ChromaStatistics stats;
    /** Per bin: the pitch class the whole bin lies in, so a peak there needs no interpolation, or -1. */
    std::vector<std::int8_t> binPitchClass;
    /** Per bin: how much a partial there weighs for its height. */
    std::vector<float> binWeight;
};

} // namespace tessivo
