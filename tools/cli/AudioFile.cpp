#include "AudioFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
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

std::uint32_t littleEndian32 (const unsigned char* bytes)
{
    return static_cast<std::uint32_t> (bytes[0]) | static_cast<std::uint32_t> (bytes[1]) << 8 |
           static_cast<std::uint32_t> (bytes[2]) << 16 | static_cast<std::uint32_t> (bytes[3]) << 24;
}

bool readAt (int descriptor, void* into, size_t size, sf_count_t at)
{
    return pread (descriptor, into, size, static_cast<off_t> (at)) == static_cast<ssize_t> (size);
}

/** A chunk header: four printable characters and a size that fits in the file. */
bool isChunkAt (int descriptor, sf_count_t at, sf_count_t fileSize, sf_count_t& next)
{
    std::array<unsigned char, 8> head {};
    if (at + 8 > fileSize || ! readAt (descriptor, head.data(), head.size(), at))
        return false;
    if (! std::all_of (head.begin(), head.begin() + 4,
                       [] (unsigned char c) { return c >= 0x20 && c < 0x7F; }))
        return false;
    const auto size = static_cast<sf_count_t> (littleEndian32 (head.data() + 4));
    next = at + 8 + size + (size & 1);
    return at + 8 + size <= fileSize;
}

/** True when the bytes from at to the end of the file are whole chunks (metadata after the audio), the
 * last one allowed to miss its pad byte. */
bool onlyChunksFrom (int descriptor, sf_count_t at, sf_count_t fileSize)
{
    constexpr int kMostChunks = 1000;
    for (int chunks = 0; at < fileSize && chunks < kMostChunks; ++chunks)
        if (! isChunkAt (descriptor, at, fileSize, at))
            return false;
    return at >= fileSize;
}

/** The data chunk of a RIFF WAV: where its size field is, what that says, and how many bytes follow. */
struct DataChunk
{
    sf_count_t sizeFieldAt = 0;
    sf_count_t declared = 0;
    sf_count_t available = 0;
};

std::optional<DataChunk> findDataChunk (int descriptor, sf_count_t fileSize)
{
    std::array<unsigned char, 12> riff {};
    if (! readAt (descriptor, riff.data(), riff.size(), 0) || std::memcmp (riff.data(), "RIFF", 4) != 0 ||
        std::memcmp (riff.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;

    constexpr int kMostChunks = 1000;
    sf_count_t at = 12;
    for (int chunks = 0; at + 8 <= fileSize && chunks < kMostChunks; ++chunks)
    {
        std::array<unsigned char, 8> head {};
        if (! readAt (descriptor, head.data(), head.size(), at))
            return std::nullopt;
        const auto size = static_cast<sf_count_t> (littleEndian32 (head.data() + 4));
        if (std::memcmp (head.data(), "data", 4) == 0)
            return DataChunk { at + 4, size, fileSize - (at + 8) };
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace

/** Reads the file as it is, except for the data chunk's size field, which reads as the given size. */
class PatchedWavSource
{
public:
    PatchedWavSource (int fd, sf_count_t fileSize, sf_count_t fieldAt, std::uint32_t size)
        : descriptor (fd), length (fileSize), sizeFieldAt (fieldAt)
    {
        for (int i = 0; i < 4; ++i)
            field[static_cast<size_t> (i)] = static_cast<unsigned char> (size >> (8 * i));
    }
    ~PatchedWavSource() { close (descriptor); }
    PatchedWavSource (const PatchedWavSource&) = delete;
    PatchedWavSource& operator= (const PatchedWavSource&) = delete;

    SoundFile open (SF_INFO& info)
    {
        static SF_VIRTUAL_IO io { &PatchedWavSource::fileLength, &PatchedWavSource::seek,
                                  &PatchedWavSource::read, &PatchedWavSource::write,
                                  &PatchedWavSource::tell };
        return SoundFile (sf_open_virtual (&io, SFM_READ, &info, this));
    }

private:
    static PatchedWavSource& of (void* user) { return *static_cast<PatchedWavSource*> (user); }

    static sf_count_t fileLength (void* user) { return of (user).length; }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& self = of (user);
        const sf_count_t base = whence == SEEK_CUR ? self.position : whence == SEEK_END ? self.length : 0;
        self.position = std::max<sf_count_t> (0, base + offset);
        return self.position;
    }

    static sf_count_t read (void* into, sf_count_t count, void* user)
    {
        auto& self = of (user);
        auto* bytes = static_cast<unsigned char*> (into);
        ssize_t n = 0;
        do
            n = pread (self.descriptor, bytes, static_cast<size_t> (count),
                       static_cast<off_t> (self.position));
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return 0;
        for (sf_count_t i = 0; i < 4; ++i)
            if (const auto at = self.sizeFieldAt + i - self.position; at >= 0 && at < n)
                bytes[at] = self.field[static_cast<size_t> (i)];
        self.position += n;
        return n;
    }

    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }

    static sf_count_t tell (void* user) { return of (user).position; }

    int descriptor;
    sf_count_t length;
    sf_count_t sizeFieldAt;
    std::array<unsigned char, 4> field {};
    sf_count_t position = 0;
};

void PatchedWavSourceDeleter::operator() (PatchedWavSource* source) const
{
    delete source;
}

namespace
{

/** Opens a WAV whose data chunk says it holds nothing, or less than follows it where no chunks follow, as
 * holding everything to the end of the file. Null, with the length unjudged, for any other file. */
std::unique_ptr<PatchedWavSource, PatchedWavSourceDeleter> patchedWavSource (const std::string& path,
                                                                             HeaderLength& length)
{
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status = {};
    std::optional<DataChunk> data;
    if (fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode))
        data = findDataChunk (descriptor, status.st_size);

    // A plain WAV cannot say more than 4 GB; beyond that only RF64 can.
    const bool fits = data && data->available <= 0xFFFFFFFFLL;
    if (fits && data->declared == 0 && data->available > 0)
        length = HeaderLength::Missing;
    else if (fits && data->declared < data->available &&
             ! onlyChunksFrom (descriptor, data->sizeFieldAt + 4 + data->declared + (data->declared & 1),
                               status.st_size))
        length = HeaderLength::ClaimsLess;
    else
    {
        close (descriptor);
        return nullptr;
    }
    return std::unique_ptr<PatchedWavSource, PatchedWavSourceDeleter> (new PatchedWavSource (
        descriptor, status.st_size, data->sizeFieldAt, static_cast<std::uint32_t> (data->available)));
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
    // A pipe is opened once: a second open would leave its writer without a reader in between.
    if (S_ISREG (status.st_mode))
        input.source = patchedWavSource (path, input.headerLength);
    if (input.source != nullptr)
        input.file = input.source->open (info);
    if (input.file == nullptr)
    {
        input.source.reset();
        input.headerLength = HeaderLength::Right;
        info = {};
        input.file.reset (sf_open (path.c_str(), SFM_READ, &info));
    }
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
    input.seekable = info.seekable != 0;
    if (input.seekable && input.headerLength == HeaderLength::Right &&
        logShowsOverlongChunk (input.file.get()))
        input.headerLength = HeaderLength::ClaimsMore;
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
    // A length not known before the end (audio from a pipe) takes RF64, which becomes a WAV when it fits.
    if (file != nullptr && frames < 0)
        sf_command (file.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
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
