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

/** A WAV file seen through a data-chunk size that says what the file holds; libsndfile reads no further
 * than the size its header gives. */
class PatchedWavSource;

struct PatchedWavSourceDeleter
{
    void operator() (PatchedWavSource* source) const;
};

/** What the header said about the length of the audio, when it was not the truth. */
enum class HeaderLength
{
    Right,
    ClaimsMore, // more than the file holds; only what is there is read
    ClaimsLess, // less than the file holds; all of it is read
    Missing,    // a data chunk of size 0 (a recording never finished); all the file holds is read
};

/** An input file opened through libsndfile, which checks the header and clamps the frame count to what
 * the file holds. */
struct AudioInput
{
    std::unique_ptr<PatchedWavSource, PatchedWavSourceDeleter> source; // outlives file, which reads it
    SoundFile file;
    int channels = 0;
    double sampleRate = 0.0;
    /** As the header gives it; from a pipe only a guess (a streaming writer cannot fill it in), so a pipe is
     * read to its end whatever it says. */
    sf_count_t frames = 0;
    bool seekable = true;
    HeaderLength headerLength = HeaderLength::Right;
};

/** Opens a mono or stereo file at 8 to 768 kHz in any format and depth libsndfile reads; the message names
 * the path and what is wrong. */
juce::Result openAudioInput (const std::string& path, AudioInput& input);

/** Reads up to count frames into the first count samples of each channel of buffer; returns the frames
 * read, fewer only where the file ends early. */
int readAudioFrames (AudioInput& input, juce::AudioBuffer<float>& buffer, int count,
                     std::vector<float>& scratch);

/** Starts a 32-bit float WAV for the given number of frames (RF64 if they do not fit in 4 GB; for an
    unknown number, -1, an RF64 that becomes a plain WAV on closing if it fits) on an open, seekable
    descriptor, which stays open. */
SoundFile openAudioOutput (int descriptor, int channels, double sampleRate, sf_count_t frames);

/** Appends the first count samples of each channel of buffer. */
bool writeAudioFrames (SNDFILE* file, const juce::AudioBuffer<float>& buffer, int count,
                       std::vector<float>& scratch);

} // namespace tessivo::cli
