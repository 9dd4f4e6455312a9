/*
 * Turns one block of audio into a frequency and a pitch class, and turns twelve pitch-class counts
 * into a report line. The caller estimates a block's frequency from its zero crossings, maps it to
 * a class from 0 to 11, and keeps the counts itself. keyHintText then ranks those counts and names
 * the top three. The functions share no state.
 */
#include "core/analysis/PitchMemory.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace tessivo
{
namespace
{

constexpr int kMinimumSamples = 32;
constexpr double kMinimumMeanLevel = 0.002;

} // namespace

int frequencyToPitchClass (float frequencyHz) noexcept
{
    // The negated range test also rejects NaN, because every comparison with NaN is false.
    if (! (frequencyHz >= 55.0f && frequencyHz <= 1400.0f))
        return -1;

    // This is the MIDI note number, with 440 Hz as 69. For example, 261.63 Hz gives 12 *
    // log2(0.5946) + 69 = -9 + 69 = 60.
    const float note = 12.0f * std::log2 (frequencyHz / 440.0f) + 69.0f;
    const auto n = static_cast<int> (std::lround (note));
    // The double modulo keeps the result in 0..11 even for a negative n. Note 60 gives 0, which is
    // C.
    return ((n % 12) + 12) % 12;
}

const char* pitchClassName (int pitchClass) noexcept
{
    static constexpr const char* names[] = { "C",     "C#/Db", "D",     "D#/Eb", "E",     "F",
                                             "F#/Gb", "G",     "G#/Ab", "A",     "A#/Bb", "B" };
    if (pitchClass < 0 || pitchClass >= 12)
        return "Unknown";
    return names[pitchClass];
}

float estimateZeroCrossingFrequency (float const* const* channels, int numChannels, int numSamples,
                                     double sampleRate) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples < kMinimumSamples)
        return -1.0f;

    const auto channelCount = static_cast<float> (numChannels);
    double levelSum = 0.0;
    int crossings = 0;
    float previous = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            // A NaN or Inf from upstream counts as silence, as in the block analysis, instead of poisoning the level.
            const float s = channels[c][i];
            sum += std::isfinite (s) ? s : 0.0f;
        }
        const float v = sum / channelCount;

        levelSum += std::abs (static_cast<double> (v));
        // A move from zero counts in only one direction, so each full period adds two crossings,
        // hence the 2 in the divisor below.
        if (i > 0 && ((previous <= 0.0f && v > 0.0f) || (previous >= 0.0f && v < 0.0f)))
            ++crossings;
        previous = v;
    }

    // A mean absolute level below the floor is too quiet for the crossings to be trusted.
    if (levelSum / std::max (1, numSamples) < kMinimumMeanLevel)
        return -1.0f;

    // For example, one period of a 100 Hz sine over 480 samples at 48000 Hz gives 2 crossings, and
    // 2 * 48000 / 960 = 100 Hz.
    return static_cast<float> (crossings) * static_cast<float> (sampleRate) /
           (2.0f * static_cast<float> (numSamples));
}

void appendKeyHintText (std::string& text, const std::array<int, 12>& counts)
{
    const long long total = std::accumulate (counts.begin(), counts.end(), 0LL);
    // With no counts at all there is nothing to rank, so no pitch class is named.
    if (total <= 0)
    {
        text += "Pitch/key: waiting for pitched audio.";
        return;
    }

    // Insertion sort: stable (ties keep index order) and free of the temporary buffer stable_sort may take.
    std::array<int, 12> order {};
    std::iota (order.begin(), order.end(), 0);
    // This sorts by descending count. Equal counts keep index order, so all-equal counts name C,
    // C#/Db and D.
    for (size_t i = 1; i < order.size(); ++i)
        for (size_t j = i;
             j > 0 && counts[static_cast<size_t> (order[j])] > counts[static_cast<size_t> (order[j - 1])];
             --j)
            std::swap (order[j], order[j - 1]);

    text += "Pitch/key hint: strongest pitch classes ";
    text += pitchClassName (order[0]);
    text += ", ";
    text += pitchClassName (order[1]);
    text += ", ";
    text += pitchClassName (order[2]);
    text += " \xE2\x80\x94 rough estimate, not full key detection yet.";
}

std::string keyHintText (const std::array<int, 12>& counts)
{
    std::string text;
    appendKeyHintText (text, counts);
    return text;
}

} // namespace tessivo
