#pragma once

#include <cstdint>
#include <vector>

namespace tessivo
{

/** The input as the ear heard it and, sample by sample, what the event repairs would put in its place: the
    ear writes the corrections as it hears clicks, clipped runs and plosive bursts, and the repair stage adds
    them a fixed latency later, so every repair has that latency as its lookahead. Positions count input
    samples since the ear's reset; rings of fixed size after prepare. */
class RepairTrack
{
public:
    enum class Fix
    {
        Click,
        Clip
    };

    /** Keeps at least `span` samples of every ring; allocates. */
    void prepare (int numChannels, int span);
    void reset() noexcept;

    int channels() const noexcept { return channelCount; }
    /** Samples heard since the reset: the position the next appended sample takes. */
    std::int64_t heard() const noexcept { return written; }
    /** The oldest position still held. */
    std::int64_t oldest() const noexcept { return written > size ? written - size : 0; }
    /** Whether a position is still held (neither before the reset nor overwritten). */
    bool holds (std::int64_t at) const noexcept { return at >= 0 && at < written && at >= written - size; }

    /** Appends a block of input and the mean of its channels; the new positions carry no repair yet. */
    void append (const float* const* input, int numChannels, int numSamples) noexcept;

    float sample (int channel, std::int64_t at) const noexcept { return input[slot (channel, at)]; }
    float mix (std::int64_t at) const noexcept { return mono[static_cast<std::size_t> (at & mask)]; }
    /** The mean of the channels from a position on, kMixRun samples in a row (positions held). */
    const float* mixRun (std::int64_t from) const noexcept { return mono.data() + (from & mask); }
    /** How many samples mixRun gives in a row: a model's order and one more. */
    static constexpr int kMixRun = 17;

    void setFix (Fix kind, int channel, std::int64_t at, float delta) noexcept
    {
        (kind == Fix::Click ? clicks : clips)[slot (channel, at)] = delta;
    }
    float fix (Fix kind, int channel, std::int64_t at) const noexcept
    {
        return (kind == Fix::Click ? clicks : clips)[slot (channel, at)];
    }

    /** Opens the plosive cut over [from, to), within what is held. */
    void markPlosive (std::int64_t from, std::int64_t to) noexcept;
    bool plosive (std::int64_t at) const noexcept { return gate[static_cast<std::size_t> (at & mask)] != 0; }

private:
    std::size_t slot (int channel, std::int64_t at) const noexcept
    {
        return static_cast<std::size_t> (channel) * static_cast<std::size_t> (size) +
               static_cast<std::size_t> (at & mask);
    }

    int channelCount = 0;
    std::int64_t size = 0;
    std::int64_t mask = 0;
    std::int64_t written = 0;
    std::vector<float> input;
    /** The ring of channel means, its first kMixRun - 1 samples repeated past its end for mixRun. */
    std::vector<float> mono;
    std::vector<float> clicks;
    std::vector<float> clips;
    std::vector<std::uint8_t> gate;
};

} // namespace tessivo
