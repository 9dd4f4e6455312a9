/*
 * Keeps a running summary of one track. Each block must pass the -70 dB activity test before it is
 * folded into the per-field maxima, the block count and the elapsed seconds. Quiet blocks never
 * touch the snapshot, so its maxima describe heard audio only.
 */
#include "core/analysis/TrackMemory.h"

#include <algorithm>
#include <limits>

namespace tessivo
{

bool isActiveBlock (const AudioFeatures& block) noexcept
{
    // Both levels must pass. A block with -80 dB RMS and a -60 dB peak is still inactive.
    return block.rmsDb > -70.0f && block.peakDb > -70.0f;
}

AudioFeatures fieldwiseMax (const AudioFeatures& a, const AudioFeatures& b) noexcept
{
    AudioFeatures m;
    m.rmsDb = std::max (a.rmsDb, b.rmsDb);
    m.peakDb = std::max (a.peakDb, b.peakDb);
    m.crestFactorDb = std::max (a.crestFactorDb, b.crestFactorDb);
    m.lowEnergy = std::max (a.lowEnergy, b.lowEnergy);
    m.lowMidEnergy = std::max (a.lowMidEnergy, b.lowMidEnergy);
    m.presenceEnergy = std::max (a.presenceEnergy, b.presenceEnergy);
    m.sibilanceEnergy = std::max (a.sibilanceEnergy, b.sibilanceEnergy);
    m.transientEnergy = std::max (a.transientEnergy, b.transientEnergy);
    m.silenceRatio = std::max (a.silenceRatio, b.silenceRatio);
    m.stereoWidth = std::max (a.stereoWidth, b.stereoWidth);
    return m;
}

bool foldIntoTrackMemory (TrackSnapshot& memory, const AudioFeatures& block, int numSamples,
                          double sampleRate) noexcept
{
    if (! isActiveBlock (block))
        return false;

    memory.maxFeatures = memory.blockCount == 0 ? block : fieldwiseMax (memory.maxFeatures, block);
    // Held at the top instead of overflowing after months of tiny blocks.
    if (memory.blockCount < std::numeric_limits<int>::max())
        ++memory.blockCount;
    // The floor of 1.0 keeps a zero or negative rate from dividing by zero. For example, 512
    // samples at 48000 Hz add about 0.0107 s.
    memory.seconds += static_cast<double> (numSamples) / std::max (1.0, sampleRate);
    return true;
}

} // namespace tessivo
