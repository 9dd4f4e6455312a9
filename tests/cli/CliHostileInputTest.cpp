/*
 * Feeds the command-line tool hand-built and unusual inputs and outputs, and checks that it
 * refuses, warns or writes as expected. Small byte builders assemble WAV, RF64 and AIFF files
 * whose header fields can lie about sizes, rates and bit depths; CliCraftedInput runs each one
 * through process and checks the exit code, stderr and output frame count. The CliOutputs fixture
 * writes a short tone per test and points the outputs at devices, FIFOs, links, a socket, existing
 * files and a long name. Further tests push near-maximal float samples through the reported
 * features, and kill runs mid-write to check that the hidden temporary beside the output is
 * removed.
 */
#include "CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace tessivo::clitest
{
namespace
{

// Appends the low size bytes of value, least significant first. For example, 88200 with size 4
// gives 0x88 0x58 0x01 0x00.
void putLittle (std::string& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xFFu);
}

// Appends the same bytes most significant first, as AIFF stores its fields. For example, 44100
// with size 4 gives 0x00 0x00 0xAC 0x44.
void putBig (std::string& bytes, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xFFu);
}

/** A PCM sample pattern with negative values, in 16-bit containers. */
std::string pcm16 (int frames)
{
    // Values run from -10000 to 9999, stepping by 2654 modulo 20000. Clearing the low four bits
    // rounds each one down to a multiple of 16: frame 1 gives -7346, stored as -7360. With those
    // bits zero, the same bytes read as 12 bits in a 16-bit container give the same samples, which
    // the twelve-bit comparison below needs.
    std::string data;
    for (int i = 0; i < frames; ++i)
        putLittle (data,
                   static_cast<std::uint16_t> (static_cast<std::int16_t> ((i * 2654) % 20000 - 10000) & ~0xF),
                   2);
    return data;
}

// Header fields that a crafted mono PCM WAV can set freely. When byteRate and declaredData are
// empty, wav computes them from the other fields and from the data.
struct WavHeader
{
    std::uint64_t bits = 16;
    std::uint64_t rate = 44100;
    std::optional<std::uint64_t> byteRate;
    std::uint64_t blockAlign = 2;
    std::optional<std::uint64_t> declaredData; // the data chunk's size field
};

// Lays out RIFF, a 16-byte fmt chunk for one channel, and a data chunk. byteRate defaults to rate
// times blockAlign (88200 for 44100 and 2), and the data size defaults to the real byte count. The
// RIFF size is always the true body length, so only the fmt and data fields can disagree with the
// audio.
std::string wav (const WavHeader& h, const std::string& data)
{
    std::string body = "WAVEfmt ";
    putLittle (body, 16, 4);
    putLittle (body, 1, 2); // PCM
    putLittle (body, 1, 2); // mono
    putLittle (body, h.rate, 4);
    putLittle (body, h.byteRate.value_or (h.rate * h.blockAlign), 4);
    putLittle (body, h.blockAlign, 2);
    putLittle (body, h.bits, 2);
    body += "data";
    putLittle (body, h.declaredData.value_or (data.size()), 4);
    body += data;
    std::string file = "RIFF";
    putLittle (file, body.size(), 4);
    return file + body;
}

/** The WAV with a LIST chunk after its audio, the RIFF size counting it. */
std::string withMetadataAfterTheAudio (std::string file)
{
    // The chunk size 10 counts the ten bytes that follow: INFO, IART and two zero bytes.
    file += "LIST";
    putLittle (file, 10, 4);
    file += std::string ("INFOIART\0\0", 10);
    // The RIFF size leaves out the 8 bytes of the RIFF id and its own size field; it is rewritten
    // in place at offsets 4 to 7.
    const auto riffSize = file.size() - 8;
    for (int i = 0; i < 4; ++i)
        file[static_cast<size_t> (4 + i)] = static_cast<char> ((riffSize >> (8 * i)) & 0xFFu);
    return file;
}

/** An RF64 file whose ds64 chunk claims 2^62 bytes of audio. */
std::string rf64Claiming4Exabytes (const std::string& data)
{
    // The ds64 chunk is 28 bytes: a 64-bit RIFF size, data size and frame count, then a zero table
    // count. The frame count is 2^61 because each mono 16-bit frame takes 2 of the 2^62 bytes.
    std::string body = "WAVEds64";
    putLittle (body, 28, 4);
    putLittle (body, (1ull << 62) + 100, 8); // RIFF size
    putLittle (body, 1ull << 62, 8);         // data size
    putLittle (body, 1ull << 61, 8);         // frames
    putLittle (body, 0, 4);
    body += "fmt ";
    putLittle (body, 16, 4);
    putLittle (body, 1, 2);
    putLittle (body, 1, 2);
    putLittle (body, 44100, 4);
    putLittle (body, 88200, 4);
    putLittle (body, 2, 2);
    putLittle (body, 16, 2);
    body += "data";
    // 0xFFFFFFFF in the 32-bit data size here, and in the RIFF size below, defers to the ds64
    // values, as RF64 defines.
    putLittle (body, 0xFFFFFFFF, 4);
    std::string file = "RF64";
    putLittle (file, 0xFFFFFFFF, 4);
    return file + body + data;
}

/** An AIFF file whose sound chunk claims 1000 bytes more than it holds. */
std::string aiffClaimingMore (const std::string& littleEndianData)
{
    std::string data;
    // Swaps each byte pair, turning the little-endian samples into AIFF's big-endian ones. An odd
    // last byte would be dropped.
    for (size_t i = 0; i + 1 < littleEndianData.size(); i += 2)
        data += std::string { littleEndianData[i + 1], littleEndianData[i] };
    // Two bytes per mono 16-bit frame, so pcm16 (1000) gives 1000 frames.
    const auto frames = data.size() / 2;
    std::string comm;
    putBig (comm, 1, 2);
    putBig (comm, frames, 4);
    putBig (comm, 16, 2);
    putBig (comm, 0x400E, 2); // 44100 as an 80-bit extended float
    putBig (comm, 0xAC44000000000000ull, 8);
    std::string body = "AIFFCOMM";
    putBig (body, comm.size(), 4);
    body += comm + "SSND";
    // The SSND size counts the 8 bytes of offset and block size written next, the real data, and
    // 1000 bytes that are not there.
    putBig (body, data.size() + 8 + 1000, 4);
    putBig (body, 0, 8);
    body += data;
    std::string file = "FORM";
    putBig (file, body.size(), 4);
    return file + body;
}

// What a crafted file must lead to; the test picks its checks from this value.
enum class Outcome
{
    Refused,              // exit 1 with the message, no output file
    ProcessedInFull,      // exit 0, no warning, the output holds every frame
    ProcessedWithWarning, // exit 0, the message as a warning, the output holds the frames the file has
};

// One crafted-input case: the exact file bytes, the outcome, a substring expected on stderr, and
// the frame count the output must have when the file is processed.
struct CraftedFile
{
    const char* name;
    std::string bytes;
    Outcome outcome;
    const char* message;
    int frames; // frames the output must hold when processed
};

void PrintTo (const CraftedFile& c, std::ostream* os)
{
    *os << c.name;
}

class CliCraftedInput : public ::testing::TestWithParam<CraftedFile>
{
};

TEST_P (CliCraftedInput, IsRefusedOrProcessedWithoutHarm)
{
    const auto& c = GetParam();
    const auto dir = freshTestDir();
    const auto input = dir.getChildFile ("crafted.wav");
    // The bytes are written as they are, under a .wav name, whatever format they actually hold.
    ASSERT_TRUE (input.replaceWithData (c.bytes.data(), c.bytes.size()));
    const auto output = dir.getChildFile ("out.wav");

    const auto run = runCli (
        { "process", input.getFullPathName().toStdString(), "-o", output.getFullPathName().toStdString() },
        dir);

    // A refused file must end with exit 1 and the message, and leave no output file; the test
    // returns before any attempt to read one back.
    if (c.outcome == Outcome::Refused)
    {
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_FALSE (output.exists());
        return;
    }
    ASSERT_EQ (run.exitCode, 0) << run.err;
    if (c.outcome == Outcome::ProcessedWithWarning)
    {
        // rfind at position 0 checks that stderr begins with the warning prefix, not just that it
        // contains it.
        EXPECT_EQ (run.err.rfind ("tessivo-cli: warning: ", 0), 0u) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    }
    else
        EXPECT_EQ (run.err, "");
    // With a warning, this is the number of frames actually present: 1000 whether the header
    // claimed 2000 bytes, 4000 bytes or close to 4 GB.
    EXPECT_EQ (readAudioFile (output).samples.getNumSamples(), c.frames);
}

// Rates 7999 and 768001 lie one hertz outside 8000 to 768000 Hz and are refused, while both bounds
// process. Data sizes of 4000 bytes, 0xFFFFFFF0 bytes or an RF64/AIFF overclaim over 2000 real
// bytes warn of less audio, 1000 warns of more, and all 1000 frames still come out. Size 0 warns
// and still reads 96000 frames. 12-bit and 20-bit PCM in 2- and 3-byte containers process in full.
INSTANTIATE_TEST_SUITE_P (
    Files, CliCraftedInput,
    ::testing::Values (
        CraftedFile { "SixtyFiveBitsAtRateMax",
                      wav ({ 65, 0xFFFFFFFF, 0x80000000, 9, {} }, std::string (900, '\x01')),
                      Outcome::Refused, "not a WAV, AIFF or FLAC file this tool can read", 0 },
        CraftedFile { "OneGigahertz", wav ({ 16, 1000000000, {}, 2, {} }, pcm16 (1000)), Outcome::Refused,
                      "has a sample rate of 1000000000 Hz; only 8000 to 768000 Hz can be processed", 0 },
        CraftedFile { "RateAllOnes", wav ({ 16, 0xFFFFFFFF, 0x80000000, 2, {} }, pcm16 (100)),
                      Outcome::Refused, "not a WAV, AIFF or FLAC file this tool can read", 0 },
        CraftedFile { "JustBelowEightKilohertz", wav ({ 16, 7999, {}, 2, {} }, pcm16 (100)), Outcome::Refused,
                      "has a sample rate of 7999 Hz", 0 },
        CraftedFile { "EightKilohertz", wav ({ 16, 8000, {}, 2, {} }, pcm16 (100)), Outcome::ProcessedInFull,
                      "", 100 },
        CraftedFile { "SevenHundredSixtyEightKilohertz", wav ({ 16, 768000, {}, 2, {} }, pcm16 (1000)),
                      Outcome::ProcessedInFull, "", 1000 },
        CraftedFile { "JustAboveSevenHundredSixtyEightKilohertz",
                      wav ({ 16, 768001, {}, 2, {} }, pcm16 (1000)), Outcome::Refused,
                      "has a sample rate of 768001 Hz", 0 },
        CraftedFile { "DataClaimsFourGigabytes", wav ({ 16, 44100, {}, 2, 0xFFFFFFF0 }, pcm16 (1000)),
                      Outcome::ProcessedWithWarning, "holds less audio than its header claims", 1000 },
        CraftedFile { "DataClaimsTwiceWhatIsThere", wav ({ 16, 44100, {}, 2, 4000 }, pcm16 (1000)),
                      Outcome::ProcessedWithWarning, "holds less audio than its header claims", 1000 },
        CraftedFile { "Rf64ClaimsTwoToThe62Bytes", rf64Claiming4Exabytes (pcm16 (1000)),
                      Outcome::ProcessedWithWarning, "holds less audio than its header claims", 1000 },
        CraftedFile { "AiffClaimsMore", aiffClaimingMore (pcm16 (1000)), Outcome::ProcessedWithWarning,
                      "holds less audio than its header claims", 1000 },
        CraftedFile { "DataSizeZero", wav ({ 16, 44100, {}, 2, 0 }, pcm16 (96000)),
                      Outcome::ProcessedWithWarning, "header gives its audio no length", 96000 },
        CraftedFile { "DataClaimsHalfWhatIsThere", wav ({ 16, 44100, {}, 2, 1000 }, pcm16 (1000)),
                      Outcome::ProcessedWithWarning, "holds more audio than its header claims", 1000 },
        CraftedFile { "MetadataAfterTheAudio", withMetadataAfterTheAudio (wav ({}, pcm16 (1000))),
                      Outcome::ProcessedInFull, "", 1000 },
        CraftedFile { "TwelveBitPcm", wav ({ 12, 44100, {}, 2, {} }, pcm16 (1000)), Outcome::ProcessedInFull,
                      "", 1000 },
        CraftedFile { "TwentyBitPcm", wav ({ 20, 44100, {}, 3, {} }, std::string (3000, '\x10')),
                      Outcome::ProcessedInFull, "", 1000 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

/** Samples of the crafted file as the tool reads them, against the same container read at its full depth. */
TEST (CliCraftedInput, TwelveAndTwentyBitsReadAsTheirContainers)
{
    const auto dir = freshTestDir();
    const auto data16 = pcm16 (1000);
    std::string data24;
    // A zero low byte goes before each 16-bit sample, so each 24-bit value is the 16-bit one times
    // 256. Its low bits are then zero, which makes it exact as a 20-bit sample too.
    for (size_t i = 0; i < data16.size(); i += 2)
        data24 += std::string { '\0', data16[i], data16[i + 1] };

    const auto twelve = dir.getChildFile ("twelve.wav");
    const auto sixteen = dir.getChildFile ("sixteen.wav");
    const auto twenty = dir.getChildFile ("twenty.wav");
    const auto twentyFour = dir.getChildFile ("twentyfour.wav");
    const auto write = [] (const juce::File& file, const std::string& bytes)
    { ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size())); };
    write (twelve, wav ({ 12, 44100, {}, 2, {} }, data16));
    write (sixteen, wav ({ 16, 44100, {}, 2, {} }, data16));
    write (twenty, wav ({ 20, 44100, {}, 3, {} }, data24));
    write (twentyFour, wav ({ 24, 44100, {}, 3, {} }, data24));

    // Processes one file with applyPlan=0 into <name>-out.wav and returns the samples read back
    // from it.
    const auto out = [&dir] (const juce::File& in)
    {
        const auto result = dir.getChildFile (in.getFileNameWithoutExtension() + "-out.wav");
        const auto run = runCli ({ "process", in.getFullPathName().toStdString(), "-o",
                                   result.getFullPathName().toStdString(), "--set", "applyPlan=0" },
                                 dir);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return readAudioFile (result).samples;
    };
    const auto fromTwelve = out (twelve);
    // The twelve-bit output must be louder than 0.1, so its match with the sixteen-bit output
    // cannot be two silent buffers agreeing.
    EXPECT_GT (fromTwelve.getMagnitude (0, fromTwelve.getNumSamples()), 0.1f);
    for (const auto& [a, b] :
         { std::pair { fromTwelve, out (sixteen) }, std::pair { out (twenty), out (twentyFour) } })
    {
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        // Compares the first 1000 samples of channel 0 bit for bit, since each pair carries the
        // same values under different declared depths.
        EXPECT_EQ (std::memcmp (a.getReadPointer (0), b.getReadPointer (0), sizeof (float) * 1000), 0);
    }
}

// Each test gets a fresh folder holding tone.wav, 4410 frames of 16-bit mono at 44.1 kHz. process
// runs the tool on it with only the output options given, and path names a file in that folder.
class CliOutputs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = freshTestDir();
        input = dir.getChildFile ("tone.wav");
        writeAudioFile (input, { FileFormat::Wav, 16, 44100.0, 1, 4410, Signal::Tone });
    }

    CliRun process (std::vector<std::string> outputArgs)
    {
        std::vector<std::string> args { "process", input.getFullPathName().toStdString() };
        args.insert (args.end(), outputArgs.begin(), outputArgs.end());
        return runCli (args, dir);
    }

    std::string path (const char* name) const
    {
        return dir.getChildFile (name).getFullPathName().toStdString();
    }

    juce::File dir;
    juce::File input;
};

TEST_F (CliOutputs, DevNullStaysADevice)
{
    // All three outputs go to /dev/null. It must still be a character device afterwards, showing
    // it was written into rather than replaced.
    const auto run = process ({ "-o", "/dev/null", "--report", "/dev/null", "--json", "/dev/null" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    struct stat status
    {
    };
    ASSERT_EQ (stat ("/dev/null", &status), 0);
    EXPECT_TRUE (S_ISCHR (status.st_mode));
}

std::string bytesOf (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

TEST_F (CliOutputs, TwoRunsWriteTheSameBytes)
{
    // A second apart, so a header stamped with the time of writing would differ.
    ASSERT_EQ (process ({ "-o", path ("first.wav") }).exitCode, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));
    ASSERT_EQ (process ({ "-o", path ("second.wav") }).exitCode, 0);
    const auto first = bytesOf (path ("first.wav"));
    EXPECT_GT (first.size(), 100u);
    // Requiring more than 100 bytes rules out two empty files comparing equal.
    EXPECT_EQ (first, bytesOf (path ("second.wav")));
}

TEST_F (CliOutputs, FifoReceivesTheSameBytesAsAFile)
{
    // The JSON is written straight in; the WAV, whose header is finished last, is staged first.
    for (const auto* option : { "--json", "-o" })
    {
        const auto fifo = path ("pipe");
        // The pipe is removed and made again for each option. The reader thread's open blocks
        // until the tool opens the pipe for writing.
        unlink (fifo.c_str());
        ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
        auto received = std::async (std::launch::async, [fifo] { return bytesOf (fifo); });
        const auto run = process ({ option, fifo });
        // Should the run not have opened the FIFO, this lets the reader go.
        if (const int fd = open (fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            close (fd);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        ASSERT_EQ (received.wait_for (std::chrono::seconds (60)), std::future_status::ready);
        const auto viaFifo = received.get();

        // The same option aimed at a regular file gives the bytes the FIFO must have received.
        ASSERT_EQ (process ({ option, path ("file.out") }).exitCode, 0);
        EXPECT_GT (viaFifo.size(), 100u) << option;
        EXPECT_EQ (viaFifo, bytesOf (path ("file.out"))) << option;
        struct stat status
        {
        };
        // lstat on the path shows it is still a FIFO and has not been swapped for a regular file.
        ASSERT_EQ (lstat (fifo.c_str(), &status), 0);
        EXPECT_TRUE (S_ISFIFO (status.st_mode));
    }
}

TEST_F (CliOutputs, SymlinkIsWrittenThroughToItsTarget)
{
    const auto targetDir = dir.getChildFile ("elsewhere");
    ASSERT_TRUE (targetDir.createDirectory());
    const auto target = targetDir.getChildFile ("report.txt");
    ASSERT_TRUE (target.replaceWithText ("old"));
    // report-link is an absolute link to an existing file that holds "old".
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), path ("report-link").c_str()), 0);
    // A dangling link, relative to its own folder: the file it names is created.
    ASSERT_EQ (symlink ("elsewhere/new.json", path ("json-link").c_str()), 0);

    ASSERT_EQ (process ({ "--report", path ("report-link"), "--json", path ("json-link") }).exitCode, 0);
    // A plain report from a second run gives the text the linked target must now hold.
    ASSERT_EQ (process ({ "--report", path ("plain.txt") }).exitCode, 0);

    // Both names must still be links after the run, the writes having gone to their targets.
    EXPECT_TRUE (dir.getChildFile ("report-link").isSymbolicLink());
    EXPECT_TRUE (dir.getChildFile ("json-link").isSymbolicLink());
    EXPECT_EQ (target.loadFileAsString(), dir.getChildFile ("plain.txt").loadFileAsString());
    // new.json must have been created through the dangling link and must start like a JSON object.
    EXPECT_EQ (targetDir.getChildFile ("new.json").loadFileAsString().substring (0, 1), "{");
    // Only the two targets in the target folder: no temporary left beside them.
    EXPECT_EQ (targetDir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST_F (CliOutputs, SocketIsRefused)
{
    // In the temporary folder: not every file system under the build tree takes sockets.
    const auto socketPath = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("tessivo-cli-test", ".sock")
                                .getFullPathName()
                                .toStdString();
    const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed-size array, so the path length is checked before strcpy.
    ASSERT_LT (socketPath.size(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, socketPath.c_str());
    // Binding creates a socket-type file at the path, which is then offered as the JSON output.
    ASSERT_EQ (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    const auto run = process ({ "--json", socketPath });
    // The socket is closed and its file removed right after the run, before the checks.
    close (fd);
    unlink (socketPath.c_str());
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("output is not a regular file, character device or FIFO: "), std::string::npos)
        << run.err;
}

TEST_F (CliOutputs, ExistingFileKeepsItsPermissions)
{
    const auto out = dir.getChildFile ("report.txt");
    ASSERT_TRUE (out.replaceWithText ("old"));
    ASSERT_EQ (chmod (out.getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_EQ (process ({ "--report", path ("report.txt") }).exitCode, 0);
    struct stat status
    {
    };
    ASSERT_EQ (stat (out.getFullPathName().toRawUTF8(), &status), 0);
    // The existing file's 0640 mode must survive, while its contents change.
    EXPECT_EQ (status.st_mode & 07777, 0640u);
    EXPECT_NE (out.loadFileAsString(), "old");
}

TEST_F (CliOutputs, ReplacedFileKeepsOnlyItsPermissionBits)
{
    const auto out = dir.getChildFile ("report.txt");
    ASSERT_TRUE (out.replaceWithText ("old"));
    ASSERT_EQ (chmod (out.getFullPathName().toRawUTF8(), 07755), 0);
    ASSERT_EQ (process ({ "--report", path ("report.txt") }).exitCode, 0);
    struct stat status
    {
    };
    ASSERT_EQ (stat (out.getFullPathName().toRawUTF8(), &status), 0);
    // 07755 includes the setuid, setgid and sticky bits. After the run only 0755, the permission
    // bits, may remain.
    EXPECT_EQ (status.st_mode & 07777, 0755u);
}

TEST_F (CliOutputs, NameNearTheLengthLimitIsWritten)
{
    // 250 characters, 246 n's plus .wav, close to the 255-byte limit common Linux file systems set
    // for one name. The write must still succeed.
    const std::string name = std::string (246, 'n') + ".wav";
    const auto run = process ({ "-o", path (name.c_str()) });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (readAudioFile (dir.getChildFile (name)).samples.getNumSamples(), 4410);
    // The input and the output, nothing else.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST_F (CliOutputs, WriteFailureSaysWhy)
{
    for (const auto* option : { "--json", "-o" })
    {
        // /dev/full opens normally but fails every write with ENOSPC. Both the JSON path and the
        // audio path must report the system's reason with exit 1.
        const auto run = process ({ option, "/dev/full" });
        EXPECT_EQ (run.exitCode, 1) << option;
        EXPECT_NE (run.err.find ("cannot write /dev/full: No space left on device"), std::string::npos)
            << run.err;
    }
}

/** A WAV as a streaming writer leaves it: both sizes at their largest, to be read until the data ends. */
std::string streamedWav (const std::string& data)
{
    // Bytes 4 to 7 hold the RIFF size and are overwritten with 0xFF; the data size is 0xFFFFFFFF
    // through the header.
    auto file = wav ({ 16, 44100, {}, 2, 0xFFFFFFFF }, data);
    for (int i = 4; i < 8; ++i)
        file[static_cast<size_t> (i)] = '\xFF';
    return file;
}

TEST_F (CliOutputs, WavFromAPipeIsReadToItsEndAndWrittenAsAWav)
{
    const auto data = pcm16 (30000);
    const auto fifo = path ("in-pipe");
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
    const auto bytes = streamedWav (data);
    // The writer thread's open blocks until the tool opens the FIFO for reading. It then writes
    // the whole file and closes it, which marks the end of the stream.
    auto writer = std::async (std::launch::async,
                              [&fifo, &bytes]
                              {
                                  std::ofstream out (fifo, std::ios::binary);
                                  out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
                              });
    const auto viaPipe = runCli ({ "process", fifo, "-o", path ("from-pipe.wav") }, dir);
    // Should the run not have opened the FIFO, this lets the writer go.
    if (const int fd = open (fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0)
        close (fd);
    writer.wait();
    ASSERT_EQ (viaPipe.exitCode, 0) << viaPipe.err;
    EXPECT_EQ (viaPipe.err, "");

    const auto file = dir.getChildFile ("from-file.wav");
    // The same samples in an ordinary WAV with true sizes give the reference output.
    ASSERT_TRUE (file.replaceWithData (wav ({}, data).data(), wav ({}, data).size()));
    ASSERT_EQ (
        runCli ({ "process", file.getFullPathName().toStdString(), "-o", path ("from-file-out.wav") }, dir)
            .exitCode,
        0);

    // The output read from the pipe must be a RIFF WAV of 30000 frames, equal sample for sample to
    // the reference.
    EXPECT_EQ (bytesOf (path ("from-pipe.wav")).substr (0, 4), "RIFF");
    const auto fromPipe = readAudioFile (dir.getChildFile ("from-pipe.wav")).samples;
    const auto fromFile = readAudioFile (dir.getChildFile ("from-file-out.wav")).samples;
    ASSERT_EQ (fromPipe.getNumSamples(), 30000);
    ASSERT_EQ (fromFile.getNumSamples(), 30000);
    for (int i = 0; i < fromFile.getNumSamples(); ++i)
        ASSERT_EQ (fromPipe.getSample (0, i), fromFile.getSample (0, i)) << i;
}

/** A 32-bit float mono WAV holding every sample at the value given. */
std::string floatWav (float value, int frames)
{
    // The float's bit pattern is copied whole into a 32-bit integer and written little-endian,
    // four bytes per frame.
    std::string data;
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    for (int i = 0; i < frames; ++i)
        putLittle (data, bits, 4);
    auto file = wav ({ 32, 44100, {}, 4, {} }, data);
    // Byte 20 is the low byte of the fmt chunk's format tag, after RIFF, its size, WAVE, fmt and
    // the chunk size (5 × 4 bytes). 3 marks IEEE float instead of PCM.
    file[20] = 3; // IEEE float
    return file;
}

TEST (CliFullScale, FeaturesStayFiniteWithThePlanOff)
{
    const auto dir = freshTestDir();
    const auto input = dir.getChildFile ("hot.wav");
    // One second of samples at 3.4e38, near the largest finite float, where squaring a sample
    // overflows float to infinity.
    const auto bytes = floatWav (3.4e38f, 44100);
    ASSERT_TRUE (input.replaceWithData (bytes.data(), bytes.size()));

    const auto run = runCli (
        { "process", input.getFullPathName().toStdString(), "--set", "applyPlan=0", "--json", "-" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse (run.out);
    // nlohmann::json writes a non-finite double as null, so each value is first required to be a
    // number and then to be finite.
    for (const auto* record : { "trackMax", "lastFeatures" })
        for (const auto& [key, value] : json.at (record).items())
        {
            ASSERT_TRUE (value.is_number()) << record << "." << key << " is " << value.dump();
            EXPECT_TRUE (std::isfinite (value.get<double>())) << record << "." << key;
        }

    // With no output option given, the run's text report on stdout must not spell out an infinity
    // either.
    const auto report =
        runCli ({ "process", input.getFullPathName().toStdString(), "--set", "applyPlan=0" }, dir);
    ASSERT_EQ (report.exitCode, 0) << report.err;
    EXPECT_EQ (report.out.find ("inf"), std::string::npos) << report.out;
}

TEST (CliSignals, TerminationLeavesNoTemporaryFile)
{
    const auto dir = freshTestDir();
    const auto input = dir.getChildFile ("long.wav");
    // Two minutes of stereo tone keep the run busy long enough to be interrupted.
    writeAudioFile (input, { FileFormat::Wav, 16, 44100.0, 2, 44100 * 120, Signal::Tone });

    for (const int signalNumber : { SIGTERM, SIGINT })
    {
        const std::string inputPath = input.getFullPathName().toStdString();
        const std::string outputPath = dir.getChildFile ("out.wav").getFullPathName().toStdString();
        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // execl replaces the child with the tool. Should exec fail, _exit(127) ends the child
            // without running the parent's exit handlers.
            execl (TESSIVO_CLI_PATH, TESSIVO_CLI_PATH, "process", inputPath.c_str(), "-o", outputPath.c_str(),
                   static_cast<char*> (nullptr));
            _exit (127);
        }

        // The temporary appears before the first block; stop the run once it is there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        // Temporaries are hidden names beginning .out.wav. beside out.wav.
        auto hidden = [&dir] {
            return dir.findChildFiles (juce::File::findFiles, false, ".out.wav.*",
                                       juce::File::FollowSymlinks::no);
        };
        // Polls every 5 ms for up to 60 seconds.
        while (hidden().isEmpty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_FALSE (hidden().isEmpty()) << "no temporary file seen";
        kill (child, signalNumber);

        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        // WIFSIGNALED shows the tool died from the signal rather than exiting by itself. After
        // that, the hidden file must be gone and out.wav never created.
        ASSERT_TRUE (WIFSIGNALED (status)) << "the run finished before the signal";
        EXPECT_EQ (WTERMSIG (status), signalNumber);
        EXPECT_TRUE (hidden().isEmpty());
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
    }
}

// The signal lands the moment the temporary appears, between its creation and its registration were that
// step not protected.
TEST (CliSignals, SignalAsTheTemporaryAppearsLeavesNothing)
{
    const auto dir = freshTestDir();
    const auto input = dir.getChildFile ("long.wav");
    writeAudioFile (input, { FileFormat::Wav, 16, 44100.0, 2, 44100 * 20, Signal::Tone });
    const std::string inputPath = input.getFullPathName().toStdString();
    const std::string outputPath = dir.getChildFile ("out.wav").getFullPathName().toStdString();

    for (int round = 0; round < 10; ++round)
    {
        // Rounds alternate, SIGTERM on even rounds and SIGINT on odd ones, five of each.
        const int signalNumber = round % 2 == 0 ? SIGTERM : SIGINT;
        // The watch is set on the folder before the fork, so no creation is missed. IN_CLOEXEC
        // keeps the descriptor out of the tool's process.
        const int watch = inotify_init1 (IN_CLOEXEC);
        ASSERT_GE (watch, 0);
        ASSERT_GE (inotify_add_watch (watch, dir.getFullPathName().toRawUTF8(), IN_CREATE), 0);
        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            execl (TESSIVO_CLI_PATH, TESSIVO_CLI_PATH, "process", inputPath.c_str(), "-o", outputPath.c_str(),
                   static_cast<char*> (nullptr));
            _exit (127);
        }

        // Aligned for inotify_event so the records in the buffer can be read in place.
        alignas (inotify_event) char events[4096];
        bool seen = false;
        while (! seen)
        {
            pollfd ready { watch, POLLIN, 0 };
            // Waits up to 60 seconds for events; a timeout or an error ends the wait with seen
            // still false.
            if (poll (&ready, 1, 60000) <= 0)
                break;
            const auto n = read (watch, events, sizeof events);
            // Records have variable length: each takes sizeof (inotify_event) plus its name length
            // len, so the offset advances by both.
            for (ssize_t at = 0; at < n && ! seen;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (events + at);
                seen = event->len > 0 && std::string (event->name).rfind (".out.wav.", 0) == 0;
                at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
            }
        }
        // The signal is sent as soon as the creation event arrives, with no polling delay.
        if (seen)
            kill (child, signalNumber);
        close (watch);

        int status = 0;
        // The child is reaped before the checks on seen and status, so a failing round does not
        // leave it running.
        ASSERT_EQ (waitpid (child, &status, 0), child);
        ASSERT_TRUE (seen) << "no temporary file seen";
        ASSERT_TRUE (WIFSIGNALED (status)) << "the run finished before the signal";
        EXPECT_TRUE (
            dir.findChildFiles (juce::File::findFiles, false, ".out.wav.*", juce::File::FollowSymlinks::no)
                .isEmpty())
            << "round " << round;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
    }
}

} // namespace
} // namespace tessivo::clitest
