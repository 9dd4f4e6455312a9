#pragma once

#include <array>
#include <vector>

namespace tessivo
{

/** Each channel's DC offset, told apart from the music's own asymmetry: a kick or a bass note can have a
    mean of its own while it sounds, but only an offset sits off centre in the quiet moments too. The last
    minute is kept as blocks of 200 ms, and the offset is the median mean of the quietest tenth of them. */
class DcMeter
{
public:
    static constexpr int kMaxChannels = 2;

    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Judges the kept blocks anew; a few hundred comparisons, no allocation. */
    void update() noexcept;

    int channels() const noexcept { return channelCount; }
    double offset (int channel) const noexcept { return offsets[static_cast<std::size_t> (channel)]; }
    /** The mean over every block kept, asymmetry and all. */
    double overallMean (int channel) const noexcept { return overall[static_cast<std::size_t> (channel)]; }
    double seconds() const noexcept { return heardSeconds; }
    /** The quietest blocks lie 30 dB or more under the typical one: the track pauses, and an offset shows
        there alone. */
    bool pauses() const noexcept { return hasPauses; }

private:
    struct Block
    {
        std::array<float, kMaxChannels> mean {};
        /** The block's level around its own mean, all channels. */
        float level = 0.0f;
    };

    void completeBlock() noexcept;

    double rate = 48000.0;
    int channelCount = 1;
    int blockLength = 4800;
    int filled = 0;
    std::array<double, kMaxChannels> sums {};
    std::array<double, kMaxChannels> squares {};
    std::vector<Block> blocks;
    int kept = 0;
    int next = 0;
    std::vector<float> scratch;
    std::array<double, kMaxChannels> offsets {};
    std::array<double, kMaxChannels> overall {};
    double heardSeconds = 0.0;
    bool hasPauses = false;
};

} // namespace tessivo
