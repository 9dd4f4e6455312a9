#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

namespace tessivo::cli
{

/** Sample rates outside this range are refused: the processor's buffers scale with the rate. */
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 768000;

struct SoundFileCloser
{
    void operator() (SNDFILE* file) const { sf_close (file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

/** An input file opened through libsndfile, which checks the header and clamps the frame count to what
 * the file holds. */
struct AudioInput
{
    SoundFile file;
    int channels = 0;
    double sampleRate = 0.0;
    sf_count_t frames = 0;
    /** The header promised more audio than the file holds; only what is there is read. */
    bool headerClaimsMore = false;
};

/** Opens a mono or stereo file at 8 to 768 kHz in any format and depth libsndfile reads; the message names
 * the path and what is wrong. */
juce::Result openAudioInput (const std::string& path, AudioInput& input);

/** Reads up to count frames into the first count samples of each channel of buffer; returns the frames
 * read, fewer only where the file ends early. */
int readAudioFrames (AudioInput& input, juce::AudioBuffer<float>& buffer, int count,
                     std::vector<float>& scratch);

/** Starts a 32-bit float WAV for the given number of frames (RF64 if they do not fit in 4 GB) on an open,
    seekable descriptor, which stays open. */
SoundFile openAudioOutput (int descriptor, int channels, double sampleRate, sf_count_t frames);

/** Appends the first count samples of each channel of buffer. */
bool writeAudioFrames (SNDFILE* file, const juce::AudioBuffer<float>& buffer, int count,
                       std::vector<float>& scratch);

} // namespace tessivo::cli
