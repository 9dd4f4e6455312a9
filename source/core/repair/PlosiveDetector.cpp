#include "core/repair/PlosiveDetector.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr double kLowHz = 150.0;
constexpr double kFrameSeconds = 0.004;
constexpr double kLeadSeconds = 0.002;
constexpr double kLongestSeconds = 0.1;
// A burst's low band stands this far over the voice's own (power ratio, 9 dB).
constexpr double kOverTypical = 8.0;
// A frame sounds when within 30 dB of the programme, and the low band of a burst within 25 dB of it.
constexpr double kSounding = 1.0e-3;
constexpr double kAudibleLow = 3.0e-3;
constexpr double kSilence = 1.0e-9;
constexpr double kTypicalSmoothing = 0.01;
constexpr double kProgrammeSmoothing = 0.02;
// After a pop the voice's low band falls far under the burst's peak (9 dB) over these frames.
constexpr int kFollowFrames = 15;

} // namespace

void PlosiveDetector::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    frameLength = std::max (16, static_cast<int> (std::lround (kFrameSeconds * rate)));
    lead = static_cast<int> (std::lround (kLeadSeconds * rate));
    longest = static_cast<int> (kLongestSeconds / kFrameSeconds);
    // Butterworth low-pass by the bilinear transform.
    const double k = std::tan (3.14159265358979323846 * kLowHz / rate);
    const double norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    b0 = k * k * norm;
    b1 = 2.0 * b0;
    b2 = b0;
    a1 = 2.0 * (k * k - 1.0) * norm;
    a2 = (1.0 - std::sqrt (2.0) * k + k * k) * norm;
    reset();
}

void PlosiveDetector::reset() noexcept
{
    z1 = z2 = 0.0;
    position = 0;
    filled = 0;
    lowSquares = restSquares = 0.0;
    typicalLow = programme = 0.0;
    bursting = false;
    burstStart = burstEnd = 0;
    burstFrames = quietFrames = 0;
    burstPeak = 0.0;
    following = false;
    followFrames = 0;
    followLow = 0.0;
    followedStart = followedEnd = 0;
    log = {};
}

void PlosiveDetector::process (RepairTrack& track, bool voice) noexcept
{
    if (! voice)
    {
        position = track.heard();
        return;
    }
    position = std::max (position, track.oldest());
    for (; position < track.heard(); ++position)
    {
        const double x = track.mix (position);
        const double low = b0 * x + z1;
        z1 = b1 * x - a1 * low + z2;
        z2 = b2 * x - a2 * low;
        lowSquares += low * low;
        restSquares += (x - low) * (x - low);
        if (++filled == frameLength)
            endFrame (track);
    }
    // Denormal-safe: a long silence leaves the filter state at zero, not at a crawl towards it.
    if (std::abs (z1) < 1.0e-20)
        z1 = 0.0;
    if (std::abs (z2) < 1.0e-20)
        z2 = 0.0;
}

void PlosiveDetector::endFrame (RepairTrack& track) noexcept
{
    const double low = lowSquares / filled;
    const double rest = restSquares / filled;
    const auto frameEnd = position + 1;
    const auto frameStart = frameEnd - filled;
    filled = 0;
    lowSquares = restSquares = 0.0;

    const double total = low + rest;
    const bool sounding = total > kSilence && total > kSounding * programme;
    const bool burst = sounding && typicalLow > 0.0 && low > kOverTypical * typicalLow && low > rest &&
                       low > kAudibleLow * programme;
    if (burst)
    {
        if (! bursting)
        {
            // A burst soon after another: neither was a lone pop.
            following = false;
            bursting = true;
            burstStart = frameStart;
            burstEnd = frameStart - lead;
            burstFrames = 0;
            burstPeak = 0.0;
        }
        // From the end of the last burst frame, so a frame that fell short inside the burst is cut too.
        track.markPlosive (burstEnd, frameEnd);
        burstEnd = frameEnd;
        burstPeak = std::max (burstPeak, low);
        ++burstFrames;
        quietFrames = 0;
        return;
    }
    if (bursting && ++quietFrames >= 2)
        closeBurst();
    else if (following)
    {
        followLow += low;
        if (++followFrames == kFollowFrames)
            judgeFollowing();
    }
    if (! sounding)
        return;
    programme = programme > 0.0 ? programme + kProgrammeSmoothing * (total - programme) : total;
    if (! bursting)
        typicalLow = typicalLow > 0.0 ? typicalLow + kTypicalSmoothing * (low - typicalLow) : low;
}

void PlosiveDetector::closeBurst() noexcept
{
    bursting = false;
    quietFrames = 0;
    following = burstFrames <= longest;
    followFrames = 0;
    followLow = 0.0;
    followedStart = burstStart;
    followedEnd = burstEnd;
}

void PlosiveDetector::judgeFollowing() noexcept
{
    following = false;
    if (followLow / kFollowFrames * kOverTypical <= burstPeak)
        log.add (static_cast<double> (followedStart + followedEnd) * 0.5 / rate);
}

} // namespace tessivo
