#pragma once

#include "core/spectral/KeyEstimator.h"
#include "core/spectral/LongTermSpectrum.h"
#include "core/spectral/ShortTermSpectrum.h"
#include "core/spectral/SpectralFrame.h"
#include "core/spectral/SpectralFrameListener.h"
#include "core/spectral/SpectralStatistics.h"
#include "core/util/SimdMath.h"

#include <cstdint>
#include <vector>

namespace tessivo
{

/** Everything the analyzer has learnt, as plain data: what the engine publishes and Analyze Track freezes. */
struct SpectralSnapshot
{
    SpectralStatistics longTerm;
    BandLevels shortTermPower {};
    ChromaStatistics chroma;
    /** Frames analysed since the last reset, gated or not. */
    std::uint64_t frames = 0;
};

/** Listens to a track: Hann-windowed FFT frames of about 85 ms (a power of two: 4096 samples at 44.1 and
    48 kHz, 8192 at 88.2 and 96 kHz) every half frame, their power spread onto the sixth-octave grid, each
    frame handed to the long-term spectrum, the display's short-term spectrum, the key estimator and an
    optional role-evidence listener, in that order. The frames do not depend on how the audio is split
    into blocks. */
class SpectralAnalyzer
{
public:
    /** A frame counts when its mean square lies above this floor and no more than kRelativeGateDb below
        the loudest frame so far. */
    static constexpr double kAbsoluteGateDb = -60.0;
    static constexpr double kRelativeGateDb = 25.0;
    static constexpr double kFrameSeconds = 0.085;

    SpectralAnalyzer() = default;
    ~SpectralAnalyzer();
    SpectralAnalyzer (const SpectralAnalyzer&) = delete;
    SpectralAnalyzer& operator= (const SpectralAnalyzer&) = delete;

    /** Sizes the buffers and makes the FFT plan, and starts afresh; allocates. Not concurrent with process.
        Returns false, and the analyzer then measures nothing, for a rate or channel count (1 to 64) it does
        not take. */
    bool prepare (double sampleRate, int numChannels);

    /** Forgets every frame and statistic. Not concurrent with process. */
    void reset() noexcept;

    /** Takes one block of planar channels: no heap call, no lock, no system call. Missing channels count
        as silent, extra ones are ignored, and so is a non-finite sample. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Off, the analyzer only shows: the short-term spectrum and the long-term band powers, without the
        statistics a judgement needs or the key. On by default. Not concurrent with process. */
    void setJudging (bool judging) noexcept { judges = judging; }

    /** Fed every frame after the analyzer's own listeners; nullptr for none. Not concurrent with process. */
    void setRoleEvidence (SpectralFrameListener* listener) noexcept { roleEvidence = listener; }

    int frameSize() const noexcept { return size; }
    /** Frames analysed since the last reset, gated or not. */
    std::uint64_t frameCount() const noexcept { return frames; }
    int hopSize() const noexcept { return hop; }
    double sampleRate() const noexcept { return rate; }

    const LongTermSpectrum& longTerm() const noexcept { return longTermSpectrum; }
    const ShortTermSpectrum& shortTerm() const noexcept { return shortTermSpectrum; }
    const KeyEstimator& key() const noexcept { return keyEstimator; }

    /** Copies what the listeners hold; allocation-free. */
    void copySnapshotTo (SpectralSnapshot& snapshot) const noexcept;

    /** The frame size the analyzer takes at a sample rate. */
    static int frameSizeFor (double sampleRate) noexcept;

private:
    struct BandSpan
    {
        int firstWeight = 0;
        int firstBin = 0;
        int bins = 0;
    };

    void releasePlan() noexcept;
    /** Mixes n samples from position from of each channel into the history and adds them to the hop's
        sums; the run neither wraps the history nor completes a hop. */
    void mixSegment (const float* const* channels, int used, int from, int n) noexcept;
    void completeHop() noexcept;
    void analyseFrame() noexcept;

    double rate = 0.0;
    int channelCount = 0;
    int size = 0;
    int hop = 0;

    std::vector<float> history;
    int writePosition = 0;
    int hopFill = 0;
    int hopsBeforeFirstFrame = 1;
    std::vector<float> window;
    double windowPowerScale = 0.0;

    float* fftInput = nullptr;
    void* fftOutput = nullptr;
    void* plan = nullptr;
    std::vector<float> binPower;

    // Each band's power is the integral over its span of the bin powers joined by straight lines: bins
    // wider than a band share their power by position, so narrow low bands stay continuous.
    std::array<BandSpan, SpectralBands::kCount> bandSpans {};
    std::vector<float> bandWeights;
    // The fine grid's points the same way, each weight divided by its span's width: a power density, so a
    // point narrower than a bin reads the bins' straight line.
    std::array<BandSpan, FineGrid::kCount> fineSpans {};
    std::vector<float> fineWeights;
    FineLevels finePower {};

    // The running hop's sums of squares (all channels, mid, side), four lanes each.
    simd::Float4 squareLanes {};
    simd::Float4 midLanes {};
    simd::Float4 sideLanes {};
    // The last completed hop's, and the one before.
    double hopSquares = 0.0;
    double hopMidSquares = 0.0;
    double hopSideSquares = 0.0;
    double previousHopSquares = 0.0;
    double previousHopMidSquares = 0.0;
    double previousHopSideSquares = 0.0;
    float hopPeak = 0.0f;
    double loudestDb = -1000.0;
    std::uint64_t frames = 0;

    SpectralFrame frame;
    LongTermSpectrum longTermSpectrum;
    ShortTermSpectrum shortTermSpectrum;
    KeyEstimator keyEstimator;
    SpectralFrameListener* roleEvidence = nullptr;
    bool judges = true;
};

} // namespace tessivo
