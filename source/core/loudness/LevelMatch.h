#pragma once

#include "core/loudness/LoudnessMeter.h"

#include <optional>

namespace tessivo
{

/** A gain in dB that follows a loudness difference slowly enough not to pump within a phrase. Each block it
    moves toward its aim by the share a kTimeConstantSeconds one-pole would, but never faster than
    kMaxSlewDbPerSecond, and inside a block it moves in equal dB steps per sample; it stays within ±kLimitDb.
 */
class LevelMatchGain
{
public:
    static constexpr double kLimitDb = 12.0;
    static constexpr double kMaxSlewDbPerSecond = 2.0;
    static constexpr double kTimeConstantSeconds = 1.5;

    /** The per-sample gains of one block: sample i (from 0) is start * ratio^(i + 1). */
    struct Ramp
    {
        double start = 1.0;
        double ratio = 1.0;
    };

    /** Sets the rate and jumps to 0 dB. */
    void prepare (double sampleRate) noexcept;

    /** Jumps to the gain (limited) and aims there. */
    void reset (double gainDb) noexcept;

    /** Aims at the difference (limited); a gated aim holds the gain where it is until the next open one. */
    void aim (double differenceDb, bool gateOpen) noexcept;

    /** Moves on by one block and returns its per-sample gains. */
    Ramp advance (int numSamples) noexcept;

    /** The gain reached at the end of the last block. */
    double gainDb() const noexcept { return currentDb; }

private:
    double sampleRate = 48000.0;
    double currentDb = 0.0;
    double currentGain = 1.0; // of currentDb, so a gain at rest costs no pow per block
    double aimDb = 0.0;
    bool holding = false;
};

/** Level Match and Compare, after the cleanup blend and before the output gain. Level Match brings the
    processed signal to the input's short-term loudness; Compare cross-fades (over kCompareFadeSeconds) to the
    dry input brought to the processed output's loudness. Both gains hold while the input is gated out: below
    -70 LUFS short-term, or 20 LU under its integrated loudness. With both off and the gain back at 0 dB the
    block is left untouched. */
class LevelMatchStage
{
public:
    static constexpr double kCompareFadeSeconds = 0.05;
    static constexpr double kAbsoluteGateLufs = -70.0;
    static constexpr double kRelativeGateLu = -20.0;

    /** Allocates (its loudness meter): not for the audio thread. */
    void prepare (double sampleRate, int numChannels);

    /** Forgets the processed signal's loudness (the gains glide on from where they are) from the next block;
        like LoudnessMeter::reset, any thread may ask while process runs. */
    void reset() noexcept;

    /** Measures the dry block with the input meter and the processed block with its own, in one pass, then
        replaces the processed block by what is heard. The dry block has the same layout. No heap call, no
        lock. */
    void process (float* const* processed, const float* const* dry, int numChannels, int numSamples,
                  LoudnessMeter& inputMeter, bool levelMatch, bool compare) noexcept;

    /** Level Match's gain in dB; Compare's gain on the dry input in dB. */
    double matchGainDb() const noexcept { return match.gainDb(); }
    double compareGainDb() const noexcept { return compareGain.gainDb(); }

    /** The processed signal's loudness before the match (lock-free, any thread). */
    LoudnessReading processedReading() const noexcept { return processedMeter.reading(); }

private:
    LoudnessMeter processedMeter;
    LevelMatchGain match;
    LevelMatchGain compareGain;
    double fadeStep = 1.0;
    double comparePosition = 0.0;
};

} // namespace tessivo
