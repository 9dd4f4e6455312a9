#include "AudioFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tessivo::cli
{
namespace
{

juce::Result fail (const std::string& message)
{
    return juce::Result::fail (juce::String::fromUTF8 (message.c_str()));
}

/** libsndfile logs "NAME : CLAIMED (should be ACTUAL)" where a chunk claims more than the file holds. */
bool logShowsOverlongChunk (SNDFILE* file)
{
    std::string log (16384, '\0');
    sf_command (file, SFC_GET_LOG_INFO, log.data(), static_cast<int> (log.size()));
    std::istringstream lines (log.c_str());
    for (std::string line; std::getline (lines, line);)
    {
        const auto should = line.find ("(should be ");
        const auto colon = line.find (':');
        if (should == std::string::npos || colon == std::string::npos || colon > should)
            continue;
        const auto claimed = std::strtoull (line.c_str() + colon + 1, nullptr, 10);
        const auto actual = std::strtoull (line.c_str() + should + 11, nullptr, 10);
        if (claimed > actual)
            return true;
    }
    return false;
}

} // namespace

juce::Result openAudioInput (const std::string& path, AudioInput& input)
{
    struct stat status = {};
    if (stat (path.c_str(), &status) != 0)
        return fail ("cannot find input file: " + path);
    if (S_ISDIR (status.st_mode))
        return fail ("input is a folder, not an audio file: " + path);

    SF_INFO info {};
    input.file.reset (sf_open (path.c_str(), SFM_READ, &info));
    if (input.file == nullptr)
        return fail ("not a WAV, AIFF or FLAC file this tool can read: " + path + " (" +
                     sf_strerror (nullptr) + ")");

    if (info.channels < 1 || info.channels > 2)
        return fail (path + " has " + std::to_string (info.channels) +
                     " channels; only mono and stereo files can be processed");
    if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate)
        return fail (path + " has a sample rate of " + std::to_string (info.samplerate) + " Hz; only " +
                     std::to_string (kMinSampleRate) + " to " + std::to_string (kMaxSampleRate) +
                     " Hz can be processed");
    if (info.frames < 0)
        return fail (path + " has no usable length");

    input.channels = info.channels;
    input.sampleRate = info.samplerate;
    input.frames = info.frames;
    input.headerClaimsMore = logShowsOverlongChunk (input.file.get());
    return juce::Result::ok();
}

int readAudioFrames (AudioInput& input, juce::AudioBuffer<float>& buffer, int count,
                     std::vector<float>& scratch)
{
    const auto channels = static_cast<size_t> (input.channels);
    scratch.resize (static_cast<size_t> (count) * channels);
    const auto got = sf_readf_float (input.file.get(), scratch.data(), count);
    if (got <= 0)
        return 0;
    for (size_t c = 0; c < channels; ++c)
    {
        auto* out = buffer.getWritePointer (static_cast<int> (c));
        for (sf_count_t i = 0; i < got; ++i)
            out[i] = scratch[static_cast<size_t> (i) * channels + c];
    }
    return static_cast<int> (got);
}

SoundFile openAudioOutput (int descriptor, int channels, double sampleRate, sf_count_t frames)
{
    // A plain WAV whenever the audio fits one, with room left for the header. libsndfile adds a peak chunk
    // stamped with the time of writing to RF64, so only a plain WAV (where it can be left out) makes two
    // runs over the same input write the same bytes.
    constexpr sf_count_t kWavLimit = 0xFFFFFFFFLL - (1 << 20);
    const bool plain = frames >= 0 && channels > 0 && frames <= kWavLimit / (channels * 4);
    SF_INFO info {};
    info.channels = channels;
    info.samplerate = static_cast<int> (sampleRate);
    info.format = (plain ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_FLOAT;
    SoundFile file (sf_open_fd (descriptor, SFM_WRITE, &info, SF_FALSE));
    if (file != nullptr && plain)
        sf_command (file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return file;
}

bool writeAudioFrames (SNDFILE* file, const juce::AudioBuffer<float>& buffer, int count,
                       std::vector<float>& scratch)
{
    const auto channels = static_cast<size_t> (buffer.getNumChannels());
    scratch.resize (static_cast<size_t> (count) * channels);
    for (size_t c = 0; c < channels; ++c)
    {
        const auto* in = buffer.getReadPointer (static_cast<int> (c));
        for (int i = 0; i < count; ++i)
            scratch[static_cast<size_t> (i) * channels + c] = in[i];
    }
    return sf_writef_float (file, scratch.data(), count) == count;
}

} // namespace tessivo::cli
