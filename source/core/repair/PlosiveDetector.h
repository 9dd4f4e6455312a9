#pragma once

#include "core/repair/EventLog.h"
#include "core/repair/RepairTrack.h"

#include <cstdint>

namespace tessivo
{

/** Hears plosive pops on a voice: short bursts where the band under 150 Hz rises far above the level it
    keeps while the voice sings or speaks, and outweighs the rest of the voice. Each burst opens the plosive
    cut over its span in the track (from a little before it), as it is heard; it is counted once the voice
    after it shows it was a pop: short, and its low band far under the burst's, where a low note holds. */
class PlosiveDetector
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** Hears the positions the track gained since the last call; a track not heard as a voice is skipped. */
    void process (RepairTrack& track, bool voice) noexcept;

    const EventLog& events() const noexcept { return log; }

private:
    void endFrame (RepairTrack& track) noexcept;
    void closeBurst() noexcept;
    void judgeFollowing() noexcept;

    double rate = 48000.0;
    int frameLength = 192;
    int lead = 96;
    int longest = 25;
    // The 150 Hz low-pass (biquad, direct form II transposed).
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
    std::int64_t position = 0;
    int filled = 0;
    double lowSquares = 0.0;
    double restSquares = 0.0;
    /** The voice's own low band and its whole level, over frames where it sounds (mean squares). */
    double typicalLow = 0.0;
    double programme = 0.0;
    bool bursting = false;
    std::int64_t burstStart = 0;
    std::int64_t burstEnd = 0;
    int burstFrames = 0;
    int quietFrames = 0;
    double burstPeak = 0.0;
    /** A burst ended and the frames after it, heard to tell a pop from a note. */
    bool following = false;
    int followFrames = 0;
    double followLow = 0.0;
    std::int64_t followedStart = 0;
    std::int64_t followedEnd = 0;
    EventLog log;
};

} // namespace tessivo
