#pragma once

#include <array>
#include <string>

namespace tessivo
{

/** Pitch class 0 (C) to 11 (B) of a frequency in 55..1400 Hz (both included); -1 outside or for NaN. */
int frequencyToPitchClass (float frequencyHz) noexcept;

/** "C", "C#/Db", ... "B" by index; "Unknown" for any other index. */
const char* pitchClassName (int pitchClass) noexcept;

/** Frequency from the zero-crossing rate of the channel average of one block; negative when the block
    has no channel, fewer than 32 samples or a mean absolute level below 0.002. Allocates nothing. */
float estimateZeroCrossingFrequency (float const* const* channels, int numChannels, int numSamples,
                                     double sampleRate) noexcept;

/** The report's pitch line for twelve pitch-class counts (index 0 = C): the three strongest classes. */
std::string keyHintText (const std::array<int, 12>& counts);

/** The same line, appended; allocates only when the text has to grow. */
void appendKeyHintText (std::string& text, const std::array<int, 12>& counts);

} // namespace tessivo
