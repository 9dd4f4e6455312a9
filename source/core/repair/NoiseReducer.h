#pragma once

#include "core/repair/RepairHearing.h"

#include <cstdint>
#include <vector>

namespace tessivo
{

/** Learns a track's steady background noise from its quiet moments and takes it away with a spectral
    gain. Frames of up to 25 ms (a power of two, Hann analysis and synthesis, 75 % overlap) whose power,
    averaged over the channels, gives one gain per bin for every channel, so a stereo image stays put.

    The floor is each frequency's low quantile of its smoothed power over the whole track, corrected for
    the quantile's bias on pure noise, then smoothed across frequency with a median, so that the track's
    own steady tones drop out, and kept from rising faster than pink noise does away from the frequencies
    where it lies lowest, so that music which never pauses in a band is not taken for noise there. The
    gain is a Wiener gain on a decision-directed a-priori SNR, floored 14 dB down.

    It reports a floor that is broadband, hovers as noise does at each frequency, and lies 17 to 50 dB under
    the programme, after two seconds of listening.

    Frames do not depend on how the audio is split into blocks. analyse() and process() make no heap call,
    take no lock and make no system call. Not thread-safe: one thread prepares, another may then process. */
class NoiseReducer
{
public:
    static constexpr double kMinimumRate = 8000.0;
    static constexpr double kMaximumRate = 768000.0;
    static constexpr int kMaximumChannels = 64;
    /** The deepest cut at full depth. */
    static constexpr double kGainFloorDb = -14.0;
    /** Audio the floor must have heard before it is reported. */
    static constexpr double kLearningSeconds = 2.0;
    /** A found floor lies this far under the programme. */
    static constexpr double kMinimumSnrDb = 17.0;
    static constexpr double kMaximumSnrDb = 50.0;

    NoiseReducer() = default;
    ~NoiseReducer();
    NoiseReducer (const NoiseReducer&) = delete;
    NoiseReducer& operator= (const NoiseReducer&) = delete;

    /** The frame size at a rate: the largest power of two no longer than 25 ms. */
    static int frameSizeFor (double sampleRate) noexcept;
    /** Samples process() delays by: one frame. */
    static int latencyFor (double sampleRate) noexcept;

    /** Sizes the buffers and makes the FFT plans, and starts afresh; allocates. Returns false, and the
        reducer then passes nothing through and learns nothing, for a rate (8 to 768 kHz) or channel count
        (1 to 64) it does not take. */
    bool prepare (double sampleRate, int numChannels);

    /** Forgets what it learnt and the audio it holds. */
    void reset() noexcept;
    /** Forgets what it learnt and keeps the audio in flight: the output goes on without a gap. */
    void forget() noexcept;

    /** Learns from a block and leaves it untouched. Missing channels count as silent, extra ones are
        ignored, and so is a non-finite sample. */
    void analyse (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Learns from a block and replaces it, in place, by the reduced block delayed by latencyFor(). depth
        (0 to 1) scales the cut. While no noise is found, or depth is 0, the output is the delayed input to
        the bit; going to and from the reduced signal is a cross-fade. Channels beyond those prepared for
        are left as they are. */
    void process (float* const* channels, int numChannels, int numSamples, float depth) noexcept;

    NoiseFloorReading reading() const noexcept { return current; }

    int frameSize() const noexcept { return size; }

private:
    void releasePlans() noexcept;
    void run (const float* const* input, float* const* output, int numChannels, int numSamples,
              float depth) noexcept;
    void emit (float* const* output, int used, int from, int n, bool reduced) noexcept;
    void completeHop (bool synthesise, float depth) noexcept;
    void stopReducing() noexcept;
    void measurePower() noexcept;
    void trackProgramme (double meanSquare) noexcept;
    void learn() noexcept;
    void halveHistograms() noexcept;
    void medianAcrossFrequency() noexcept;
    void refreshFloor() noexcept;
    void judge() noexcept;
    double programmePower() const noexcept;
    void reduce (float depth) noexcept;

    double rate = 0.0;
    int channelCount = 0;
    int size = 0;
    int hop = 0;
    int binCount = 0;
    int spectrumStride = 0;

    // Per channel: the last frame of input, the overlap-add sums, and the hop of dry and wet output that
    // plays while the next hop comes in.
    std::vector<float> frameInput;
    /** frameInput is a ring per channel: where its oldest hop starts. */
    int oldestHop = 0;
    std::vector<float> overlap;
    std::vector<float> dryReady;
    std::vector<float> wetReady;
    int hopFill = 0;
    int hopsToLearning = 0;
    std::vector<float> window;
    std::vector<float> fadeScratch;

    float* fftTime = nullptr;
    void* spectra = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;

    std::vector<float> binPower;
    std::vector<float> binFloor;
    std::vector<float> binGain;
    std::vector<float> previousGain;
    std::vector<float> previousSnr;

    // Bins are learnt in groups of about 47 Hz at any rate: the floor needs no finer detail, and the
    // histograms stay the same size from 48 to 768 kHz.
    int groupBins = 1;
    int groupCount = 0;
    std::vector<float> groupSmoothed;
    std::vector<float> groupLevel;
    std::vector<std::uint16_t> groupHistogram;
    std::vector<std::uint32_t> groupFrames;
    // Where each group's two quantiles sit in its histogram: the cell and the count below it.
    struct QuantileCursor
    {
        int cell = 0;
        std::uint32_t below = 0;
    };
    std::vector<QuantileCursor> tailCursors;
    std::vector<QuantileCursor> floorCursors;
    std::vector<float> groupLowQuantileDb;
    std::vector<float> groupSpreadDb;
    std::vector<float> groupFloor;
    std::vector<float> groupMedianDb;
    std::vector<float> groupBoundDb;
    std::vector<float> groupOctave;
    std::vector<int> groupMedianHalfWidth;
    std::vector<float> medianScratch;
    std::uint32_t histogramFrames = 0;
    int refreshCursor = 0;
    int refreshSlice = 1;
    int firstJudgedGroup = 0;
    int lastJudgedGroup = 0;

    // The programme level: 400 ms blocks every 100 ms, as loudness is gated.
    static constexpr int kLevelCells = 320;
    int hopsPerQuarterBlock = 1;
    int quarterHops = 0;
    int quartersSeen = 0;
    double quarterSquares = 0.0;
    double quarters[4] {};
    std::vector<std::uint32_t> blockCounts;
    std::vector<double> blockPowers;

    float mix = 0.0f;
    float mixStep = 0.0f;
    int wetWarmup = 0;
    NoiseFloorReading current;
};

} // namespace tessivo
