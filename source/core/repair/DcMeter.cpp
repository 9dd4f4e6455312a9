/*
 * Measures each channel's DC offset from running block statistics. process accumulates per-channel
 * sums and sums of squares until a block of blockLength samples fills, and completeBlock turns
 * them into a Block written into a ring covering the last minute. update ranks the kept blocks by
 * level to find the quiet ones and takes the median of their means. prepare must run before
 * process, since it sizes the ring and scratch.
 */
#include "core/repair/DcMeter.h"

#include "core/util/SimdMath.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr double kBlockSeconds = 0.2;
constexpr double kKeptSeconds = 60.0;
constexpr double kQuietShare = 0.1;
constexpr float kPauseUnder = 1.0e-3f;

} // namespace

void DcMeter::prepare (double sampleRate, int numChannels)
{
    rate = sampleRate;
    channelCount = std::clamp (numChannels, 1, kMaxChannels);
    // At 48 kHz a block is 9600 samples; the floor of 1 keeps blockLength positive at tiny rates.
    blockLength = std::max (1, static_cast<int> (kBlockSeconds * sampleRate));
    // 60 / 0.2 gives a ring of 300 blocks; scratch matches it, so update never allocates.
    blocks.assign (static_cast<std::size_t> (kKeptSeconds / kBlockSeconds), {});
    scratch.assign (blocks.size(), 0.0f);
    reset();
}

void DcMeter::reset() noexcept
{
    filled = 0;
    sums = {};
    squares = {};
    kept = 0;
    next = 0;
    offsets = {};
    overall = {};
    heardSeconds = 0.0;
    hasPauses = false;
}

void DcMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // Channels past channelCount are ignored; channels within channelCount but not passed keep
    // zero sums, so their means read 0.
    const int used = std::min (numChannels, channelCount);
    for (int i = 0; i < numSamples;)
    {
        // A block may span several calls; n stops at the block's end, so the rest of the input
        // starts the next block.
        const int n = std::min (blockLength - filled, numSamples - i);
        for (int c = 0; c < used; ++c)
        {
            // Partial sums in SIMD lanes, added up in double once a run.
            const float* x = channels[c] + i;
            simd::Float4 sum {}, square {};
            int k = 0;
            for (; k + 4 <= n; k += 4)
            {
                const auto v = simd::load (x + k);
                sum += v;
                square += v * v;
            }
            double total = static_cast<double> (sum[0]) + sum[1] + sum[2] + sum[3];
            double totalSquares = static_cast<double> (square[0]) + square[1] + square[2] + square[3];
            for (; k < n; ++k)
            {
                total += x[k];
                totalSquares += static_cast<double> (x[k]) * x[k];
            }
            sums[static_cast<std::size_t> (c)] += total;
            squares[static_cast<std::size_t> (c)] += totalSquares;
        }
        filled += n;
        i += n;
        if (filled == blockLength)
            completeBlock();
    }
    heardSeconds += numSamples / rate;
}

void DcMeter::completeBlock() noexcept
{
    Block block;
    double level = 0.0;
    bool finite = true;
    for (int c = 0; c < channelCount; ++c)
    {
        const auto index = static_cast<std::size_t> (c);
        const double mean = sums[index] / blockLength;
        // Mean square minus squared mean is the variance, summed over channels, so the level
        // ignores each channel's own offset.
        level += squares[index] / blockLength - mean * mean;
        block.mean[index] = static_cast<float> (mean);
        finite = finite && std::isfinite (mean);
    }
    sums = {};
    squares = {};
    filled = 0;
    // A block with a non-finite mean or level is dropped; its accumulators are already cleared.
    if (! finite || ! std::isfinite (level))
        return;
    block.level = static_cast<float> (std::max (0.0, level));
    blocks[static_cast<std::size_t> (next)] = block;
    next = (next + 1) % static_cast<int> (blocks.size());
    kept = std::min (kept + 1, static_cast<int> (blocks.size()));
}

void DcMeter::update() noexcept
{
    if (kept == 0)
        return;
    // The level under which the quietest quarter of the blocks lie.
    for (int b = 0; b < kept; ++b)
        scratch[static_cast<std::size_t> (b)] = blocks[static_cast<std::size_t> (b)].level;
    // For example, 300 kept blocks give 30 quiet ones, and fewer than 10 still give one.
    const auto quiet = std::max<std::ptrdiff_t> (1, static_cast<std::ptrdiff_t> (kQuietShare * kept));
    std::nth_element (scratch.begin(), scratch.begin() + (quiet - 1), scratch.begin() + kept);
    const float threshold = scratch[static_cast<std::size_t> (quiet - 1)];
    std::nth_element (scratch.begin(), scratch.begin() + kept / 2, scratch.begin() + kept);
    // A factor of 1e-3 in power is the 30 dB that pauses() describes.
    hasPauses = threshold <= kPauseUnder * scratch[static_cast<std::size_t> (kept / 2)];
    for (int c = 0; c < channelCount; ++c)
    {
        const auto index = static_cast<std::size_t> (c);
        std::ptrdiff_t count = 0;
        double total = 0.0;
        for (int b = 0; b < kept; ++b)
        {
            const auto& block = blocks[static_cast<std::size_t> (b)];
            total += block.mean[index];
            // The cap keeps blocks tied at the threshold from lengthening the list beyond quiet.
            // At least quiet blocks lie at or under the threshold, so count is never zero.
            if (block.level <= threshold && count < quiet)
                scratch[static_cast<std::size_t> (count++)] = block.mean[index];
        }
        overall[index] = total / kept;
        std::nth_element (scratch.begin(), scratch.begin() + count / 2, scratch.begin() + count);
        offsets[index] = scratch[static_cast<std::size_t> (count / 2)];
    }
}

} // namespace tessivo
