/*
 * Runs the built CLI's batch command end to end in fresh folders and checks the results on disk.
 * Batch outputs must equal single process runs. Bad inputs must fail one by one. Reruns must skip
 * files whose resume records under .tessivo-batch show them done. Signals must leave only whole
 * outputs. Shards must run side by side and merge into one run's summary. The output-folder lock
 * must refuse or queue other runs. Helpers read summary JSON, gather output bytes and find
 * temporaries, and forked children let the tests signal a running batch.
 */
#include "CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

namespace tessivo::clitest
{
namespace
{

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string bytesOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// A malformed or missing file makes Json::parse throw, which fails the calling test.
Json readJson (const fs::path& path)
{
    std::ifstream in (path);
    return Json::parse (in);
}

/** The summary's rows by path. */
std::map<std::string, Json> rowsOf (const fs::path& summary)
{
    // A later row with the same path replaces an earlier one, so size() counts distinct paths.
    std::map<std::string, Json> rows;
    const auto document = readJson (summary);
    for (const auto& row : document.at ("files"))
        rows[row.at ("path").get<std::string>()] = row;
    return rows;
}

int countStatus (const fs::path& summary, const std::string& status)
{
    int n = 0;
    for (const auto& [path, row] : rowsOf (summary))
        n += row.at ("status") == status ? 1 : 0;
    return n;
}

/** Every regular file under the folder, by relative path, with its bytes; the batch's own folder (records
 * and summaries, which hold timings) is left out. */
std::map<std::string, std::string> outputsUnder (const fs::path& folder)
{
    // Keyed by generic relative path, so two output folders compare equal by map equality whatever
    // order the directory walk visits them in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator (folder))
    {
        const auto relative = entry.path().lexically_relative (folder).generic_string();
        // rfind with position 0 is a prefix test: only the top-level record folder is excluded,
        // not a nested folder of the same name.
        if (entry.is_regular_file() && relative.rfind (".tessivo-batch/", 0) != 0)
            files[relative] = bytesOf (entry.path());
    }
    return files;
}

/** Names starting with a dot outside the batch's record folder: temporaries left behind. */
std::vector<std::string> leftoverTemporaries (const fs::path& folder)
{
    std::vector<std::string> found;
    // An explicit iterator is used so disable_recursion_pending can keep the outer walk out of the
    // record folder once it has been searched.
    for (auto it = fs::recursive_directory_iterator (folder); it != fs::recursive_directory_iterator(); ++it)
    {
        const auto name = it->path().filename().string();
        // Inside the record folder, only names containing ".json." count, such as a record
        // temporary ".a.state.json.QwErTy". Finished records and summaries there are expected.
        if (name == ".tessivo-batch")
        {
            for (const auto& entry : fs::recursive_directory_iterator (it->path()))
                if (entry.path().filename().string().find (".json.") != std::string::npos)
                    found.push_back (entry.path().string());
            it.disable_recursion_pending();
        }
        else if (name[0] == '.')
            found.push_back (it->path().string());
    }
    return found;
}

/** Three recordings of different rates, channel counts and formats, one in a sub-folder and one whose name
 * needs quoting in CSV. */
void writeMixedFolder (const juce::File& in, int samples = 44100)
{
    // Durations work out to 1 s for the WAV, 44100/48000 s for the FLAC, and 88200/96000 s for the
    // AIFF, which the first test expects. The comma in "a, take.wav" forces CSV quoting.
    writeAudioFile (in.getChildFile ("a, take.wav"), { FileFormat::Wav, 16, 44100.0, 1, samples });
    in.getChildFile ("sub").createDirectory();
    writeAudioFile (in.getChildFile ("sub/b.flac"), { FileFormat::Flac, 24, 48000.0, 2, samples });
    in.getChildFile ("sub/deeper").createDirectory();
    writeAudioFile (in.getChildFile ("sub/deeper/c.aif"), { FileFormat::Aiff, 24, 96000.0, 2, samples * 2 });
}

TEST (CliBatch, OutputsAreThoseOfSingleProcessRuns)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    writeMixedFolder (in);
    const auto out = dir.getChildFile ("out");
    // The same settings go to the batch and to each single run, so their outputs can be compared
    // byte for byte.
    const std::vector<std::string> settings { "--role",        "Vocal", "--set",
                                              "gateEnabled=1", "--set", "cleanupAmount=70" };

    auto args = std::vector<std::string> { "batch",    pathOf (in), "-O",     pathOf (out),
                                           "--report", "--json",    "--jobs", "2" };
    args.insert (args.end(), settings.begin(), settings.end());
    const auto run = runCli (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find ("3 files: 3 processed, 0 skipped, 0 failed"), std::string::npos) << run.out;

    const auto rows = rowsOf (pathOf (out) + "/.tessivo-batch/summary.json");
    ASSERT_EQ (rows.size(), 3u);
    // Per file: sample rate, channel count and duration in seconds. For example, b.flac holds
    // 44100 samples at 48000 Hz, giving 0.91875 s.
    const std::map<std::string, std::tuple<int, int, double>> expected {
        { "a, take.wav", { 44100, 1, 1.0 } },
        { "sub/b.flac", { 48000, 2, 44100.0 / 48000.0 } },
        { "sub/deeper/c.aif", { 96000, 2, 88200.0 / 96000.0 } }
    };
    for (const auto& [relative, shape] : expected)
    {
        SCOPED_TRACE (relative);
        // The stem drops only the last extension: "sub/deeper/c.aif" becomes "sub/deeper/c", whose
        // outputs are c.wav, c.report.txt and c.json, whatever the input format.
        const auto stem = relative.substr (0, relative.rfind ('.'));
        auto single = std::vector<std::string> { "process",  pathOf (in) + "/" + relative,
                                                 "-o",       pathOf (dir) + "/ref.wav",
                                                 "--report", pathOf (dir) + "/ref.txt",
                                                 "--json",   pathOf (dir) + "/ref.json" };
        single.insert (single.end(), settings.begin(), settings.end());
        // Each single run overwrites the same ref files, which are compared before the next loop
        // pass.
        ASSERT_EQ (runCli (single, dir).exitCode, 0);

        const fs::path made = pathOf (out) + "/" + stem;
        EXPECT_EQ (bytesOf (made.string() + ".wav"), bytesOf (pathOf (dir) + "/ref.wav"));
        EXPECT_EQ (bytesOf (made.string() + ".report.txt"), bytesOf (pathOf (dir) + "/ref.txt"));
        EXPECT_EQ (bytesOf (made.string() + ".json"), bytesOf (pathOf (dir) + "/ref.json"));

        const auto& row = rows.at (relative);
        const auto analysis = readJson (pathOf (dir) + "/ref.json");
        EXPECT_EQ (row.at ("status"), "processed");
        EXPECT_EQ (row.at ("output"), stem + ".wav");
        EXPECT_EQ (row.at ("sampleRate"), std::get<0> (shape));
        EXPECT_EQ (row.at ("channels"), std::get<1> (shape));
        EXPECT_DOUBLE_EQ (row.at ("durationSeconds").get<double>(), std::get<2> (shape));
        EXPECT_EQ (row.at ("role"), "Vocal");
        // The role is given on the command line, so the row carries no suggested role.
        EXPECT_TRUE (row.at ("suggestedRole").is_null());
        EXPECT_EQ (row.at ("loudness").at ("input").at ("integratedLufs"),
                   analysis.at ("loudness").at ("input").at ("integratedLufs"));
        EXPECT_EQ (row.at ("loudness").at ("output").at ("truePeakDbtp"),
                   analysis.at ("loudness").at ("output").at ("truePeakDbtp"));
        ASSERT_EQ (row.at ("issues").size(), analysis.at ("issues").size());
        for (size_t i = 0; i < row.at ("issues").size(); ++i)
            EXPECT_EQ (row.at ("issues")[i], analysis.at ("issues")[i].at ("title"));
        ASSERT_EQ (row.at ("planMoves").size(), analysis.at ("plan").at ("actions").size());
    }

    const auto csv = bytesOf (pathOf (out) + "/.tessivo-batch/summary.csv");
    // A header line plus three rows gives four newlines. Rows begin with "\r\n", as the next
    // search shows.
    EXPECT_EQ (std::count (csv.begin(), csv.end(), '\n'), 4);
    EXPECT_EQ (
        csv.rfind ("path,status,reason,output,duration_s,sample_rate,channels,role,suggested_role,", 0), 0u);
    // The path and output columns are quoted for the comma, and the reason column is empty for a
    // processed file.
    EXPECT_NE (csv.find ("\r\n\"a, take.wav\",processed,,\"a, take.wav\""), std::string::npos) << csv;
    EXPECT_TRUE (leftoverTemporaries (pathOf (out)).empty());
}

TEST (CliBatch, BadFilesFailAloneWithAReasonAndTheRestFinish)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    writeAudioFile (in.getChildFile ("good.wav"), { FileFormat::Wav, 16, 44100.0, 2, 44100 });
    // The text starts with the RIFF tag but holds nothing a WAV reader can use.
    ASSERT_TRUE (in.getChildFile ("garbage.wav").replaceWithText ("RIFF, but then nothing a WAV would hold"));
    ASSERT_TRUE (in.getChildFile ("empty.flac").create());
    // A dangling link: removed.wav is never created.
    fs::create_symlink (pathOf (in) + "/removed.wav", pathOf (in) + "/gone.wav");
    // A folder is searched, whatever its name.
    in.getChildFile ("folder.wav").createDirectory();
    const auto list = dir.getChildFile ("list.txt");
    // The list's comment line and blank line name nothing. With folder.wav searched and empty, the
    // total is the five files asserted below.
    ASSERT_TRUE (list.replaceWithText ("# named one by one\n\n" +
                                       in.getChildFile ("missing.wav").getFullPathName() + "\n"));
    const auto out = dir.getChildFile ("out");

    // An argument starting with "@" names a list file whose lines are inputs.
    const auto run =
        runCli ({ "batch", pathOf (in), "@" + pathOf (list), "-O", pathOf (out), "--jobs", "2" }, dir);
    // Any failed file makes the batch exit with status 1 while the others still finish.
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_NE (run.out.find ("5 files: 1 processed, 0 skipped, 4 failed"), std::string::npos) << run.out;

    const auto rows = rowsOf (pathOf (out) + "/.tessivo-batch/summary.json");
    ASSERT_EQ (rows.size(), 5u);
    EXPECT_EQ (rows.at ("good.wav").at ("status"), "processed");
    for (const auto* bad : { "garbage.wav", "empty.flac", "gone.wav", "missing.wav" })
    {
        SCOPED_TRACE (bad);
        EXPECT_EQ (rows.at (bad).at ("status"), "failed");
        EXPECT_FALSE (rows.at (bad).at ("reason").get<std::string>().empty());
        EXPECT_TRUE (rows.at (bad).at ("output").is_null());
    }
    // The dangling link's reason carries the system's error text, and the garbage file's reason
    // names the file.
    EXPECT_NE (rows.at ("gone.wav").at ("reason").get<std::string>().find ("No such file"),
               std::string::npos);
    EXPECT_NE (rows.at ("garbage.wav").at ("reason").get<std::string>().find ("garbage.wav"),
               std::string::npos);
    const auto outputs = outputsUnder (pathOf (out));
    // Failed files leave no output, so only good.wav is in the folder apart from the records.
    EXPECT_EQ (outputs.size(), 1u);
    EXPECT_EQ (outputs.count ("good.wav"), 1u);
    EXPECT_TRUE (leftoverTemporaries (pathOf (out)).empty());
}

/** What changes between a first run and the rerun, and how many files the rerun must process again. */
struct RerunCase
{
    // Shown as the generated test's name.
    const char* name;
    // Edits the input folder, the output folder or the rerun's arguments between the two runs.
    std::function<void (const juce::File& in, const juce::File& out, std::vector<std::string>& args)> change;
    // How many of the three files the rerun must process; the rest must be skipped.
    int processed;
};

class CliBatchRerun : public ::testing::TestWithParam<RerunCase>
{
};

TEST_P (CliBatchRerun, ProcessesOnlyWhatIsNotDone)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    // 22050 samples per file keeps the repeated runs short.
    writeMixedFolder (in, 22050);
    const auto out = dir.getChildFile ("out");
    std::vector<std::string> args { "batch", pathOf (in), "-O", pathOf (out), "--role", "Drums" };
    ASSERT_EQ (runCli (args, dir).exitCode, 0);
    const auto first = outputsUnder (pathOf (out));

    // args is changed in place, so "Setting" can replace the role value, which is the last
    // argument.
    GetParam().change (in, out, args);
    const auto rerun = runCli (args, dir);
    ASSERT_EQ (rerun.exitCode, 0) << rerun.err;
    const fs::path summary = pathOf (out) + "/.tessivo-batch/summary.json";
    EXPECT_EQ (countStatus (summary, "processed"), GetParam().processed);
    // Every one of the three files must be either processed or skipped.
    EXPECT_EQ (countStatus (summary, "skipped"), 3 - GetParam().processed);
    // A skipped file's row still carries what its first run measured.
    for (const auto& [path, row] : rowsOf (summary))
        EXPECT_FALSE (row.at ("loudness").at ("input").at ("integratedLufs").is_null()) << path;
    // When nothing is redone, the outputs must be byte for byte those of the first run.
    if (GetParam().processed == 0)
    {
        EXPECT_EQ (outputsUnder (pathOf (out)), first);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Changes, CliBatchRerun,
    ::testing::Values (
        RerunCase { "Nothing", [] (auto&, auto&, auto&) {}, 0 },
        RerunCase {
            "InputBytes",
            [] (const juce::File& in, auto&, auto&) {
                // 22000 samples instead of 22050 changes b.flac's bytes, so only that file is
                // redone.
                writeAudioFile (in.getChildFile ("sub/b.flac"), { FileFormat::Flac, 24, 48000.0, 2, 22000 });
            },
            1 },
        RerunCase { "Setting", [] (auto&, auto&, std::vector<std::string>& args) { args.back() = "Bass"; },
                    3 },
        RerunCase { "OutputRemoved",
                    [] (auto&, const juce::File& out, auto&)
                    { out.getChildFile ("sub/deeper/c.wav").deleteFile(); },
                    1 },
        RerunCase { "OutputAltered",
                    [] (auto&, const juce::File& out, auto&)
                    {
                        // Flipping the low bit of the last byte keeps the size the same, yet the
                        // rerun must still process this file again.
                        auto wav = out.getChildFile ("a, take.wav");
                        juce::MemoryBlock bytes;
                        wav.loadFileAsData (bytes);
                        static_cast<char*> (bytes.getData())[bytes.getSize() - 1] ^= 1;
                        wav.replaceWithData (bytes.getData(), bytes.getSize());
                    },
                    1 },
        RerunCase { "NewOutputAsked",
                    [] (auto&, auto&, std::vector<std::string>& args) { args.push_back ("--json"); }, 3 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

class CliBatchInterrupted : public ::testing::TestWithParam<int>
{
};

TEST_P (CliBatchInterrupted, LeavesOnlyWholeOutputsAndTheRerunFinishes)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    constexpr int kFiles = 6;
    // Twenty seconds of stereo per file keeps the batch busy long enough for the signal to land
    // mid-run.
    constexpr int kSamples = 44100 * 20;
    for (int i = 0; i < kFiles; ++i)
        writeAudioFile (in.getChildFile ("take" + juce::String (i) + ".wav"),
                        { FileFormat::Wav, 16, 44100.0, 2, kSamples });
    const auto out = dir.getChildFile ("out");
    const fs::path records = pathOf (out) + "/.tessivo-batch";
    // Counts finished records: names ending in ".state.json" and not starting with a dot, since a
    // dotted name is a temporary. The error_code makes a record folder that does not exist yet
    // count as zero.
    const auto recorded = [&records]
    {
        int n = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (records, error))
        {
            const auto name = entry.path().filename().string();
            n += name[0] != '.' && name.size() > 11 && name.compare (name.size() - 11, 11, ".state.json") == 0
                     ? 1
                     : 0;
        }
        return n;
    };

    // The batch is forked and exec'd directly so the test holds its pid to signal.
    const pid_t batch = fork();
    ASSERT_GE (batch, 0);
    if (batch == 0)
    {
        execl (TESSIVO_CLI_PATH, TESSIVO_CLI_PATH, "batch", pathOf (in).c_str(), "-O", pathOf (out).c_str(),
               "--jobs", "1", static_cast<char*> (nullptr));
        // Reached only if exec fails; _exit leaves the child without running the test process's
        // exit handlers.
        _exit (127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    // Waits, for at most 120 s, until the first file's record exists.
    while (recorded() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    // Into the second file's processing, so a worker is mid-write.
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    kill (batch, GetParam());
    int status = 0;
    waitpid (batch, &status, 0);
    // If the batch exited normally, the signal arrived too late to test anything.
    ASSERT_TRUE (WIFSIGNALED (status)) << "the batch finished before it was stopped";
    EXPECT_EQ (WTERMSIG (status), GetParam());

    // A worker orphaned by SIGKILL is stopped by its own SIGTERM and removes its temporary file.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // Polls for up to 10 s, because orphaned workers may still be removing their temporaries after
    // the batch itself is gone.
    while (! leftoverTemporaries (pathOf (out)).empty() && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_TRUE (leftoverTemporaries (pathOf (out)).empty());
    // Each output left behind must hold the full kSamples samples, never a cut-off file.
    for (const auto& [name, bytes] : outputsUnder (pathOf (out)))
        EXPECT_EQ (readAudioFile (out.getChildFile (name)).samples.getNumSamples(), kSamples) << name;

    const int done = recorded();
    ASSERT_GE (done, 1);
    // At least one file done and not all of them, so the signal really interrupted the batch.
    ASSERT_LT (done, kFiles);
    const auto rerun = runCli ({ "batch", pathOf (in), "-O", pathOf (out), "--jobs", "2" }, dir);
    ASSERT_EQ (rerun.exitCode, 0) << rerun.err;
    const fs::path summary = pathOf (out) + "/.tessivo-batch/summary.json";
    EXPECT_EQ (countStatus (summary, "skipped"), done);
    EXPECT_EQ (countStatus (summary, "processed"), kFiles - done);
}

// sigabbrev_np turns SIGINT, SIGTERM and SIGKILL into "INT", "TERM" and "KILL" for the test names.
INSTANTIATE_TEST_SUITE_P (Signals, CliBatchInterrupted, ::testing::Values (SIGINT, SIGTERM, SIGKILL),
                          [] (const auto& testCase) { return std::string (sigabbrev_np (testCase.param)); });

/** A summary without its timings, which differ from run to run. */
Json withoutTimings (Json summary)
{
    // Drops each row's "seconds" so two summaries can be compared with ==.
    for (auto& row : summary.at ("files"))
        row.erase ("seconds");
    return summary;
}

TEST (CliBatch, ShardsRunThroughGnuParallelAndMergedEqualOneRun)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    constexpr int kShards = 3;
    // Eight files spread over three folders by i % 3, alternating 44100/48000 Hz and one or two
    // channels, 11025 to 33075 samples long. For example, i = 5 gives part2, 48000 Hz, two
    // channels, 33075 samples.
    for (int part = 0; part < 3; ++part)
        in.getChildFile ("part" + juce::String (part)).createDirectory();
    for (int i = 0; i < 8; ++i)
        writeAudioFile (
            in.getChildFile ("part" + juce::String (i % 3) + "/take" + juce::String (i) + ".wav"),
            { FileFormat::Wav, 16, i % 2 == 0 ? 44100.0 : 48000.0, 1 + i % 2, 11025 * (1 + i % 3) });
    // The broken file makes nine inputs and a failed row, so the whole run exits 1.
    ASSERT_TRUE (in.getChildFile ("part1/broken.wav").replaceWithText ("not audio"));
    const auto whole = dir.getChildFile ("whole");
    ASSERT_EQ (runCli ({ "batch", pathOf (in), "-O", pathOf (whole), "--json", "--jobs", "1" }, dir).exitCode,
               1);

    const auto shards = dir.getChildFile ("shards");
    // Runs shards 0, 1 and 2 of 3 at once, one job each. With "--halt never", a failing shard does
    // not stop the others. Paths are single-quoted for the shell, and parallel's own output is
    // discarded.
    const auto parallel = "parallel --will-cite --halt never -j " + std::to_string (kShards) + " '" +
                          std::string (TESSIVO_CLI_PATH) + "' batch '" + pathOf (in) + "' -O '" +
                          pathOf (shards) + "' --json --jobs 1 --shard {}/" + std::to_string (kShards) +
                          " ::: $(seq 0 " + std::to_string (kShards - 1) + ") > /dev/null";
    const int status = std::system (parallel.c_str());
    ASSERT_TRUE (WIFEXITED (status)) << parallel;
    // A shell gives 127 when the command cannot be found.
    ASSERT_NE (WEXITSTATUS (status), 127) << "GNU parallel is missing: scripts/install-deps.sh installs it";
    // parallel exits with the number of failed commands: the shard that holds the broken file.
    EXPECT_EQ (WEXITSTATUS (status), 1);

    size_t shardRows = 0;
    for (int k = 0; k < kShards; ++k)
        shardRows +=
            rowsOf (pathOf (shards) + "/.tessivo-batch/summary-shard-" + std::to_string (k) + "-of-3.json")
                .size();
    // Nine rows across three shards means each input landed in exactly one shard.
    EXPECT_EQ (shardRows, 9u);

    const auto merged = dir.getChildFile ("merged");
    // The merge exits 1 because the merged summary carries the broken file's failed row.
    ASSERT_EQ (runCli ({ "batch", "--merge", pathOf (shards), "-O", pathOf (merged) }, dir).exitCode, 1);
    EXPECT_EQ (withoutTimings (readJson (pathOf (merged) + "/.tessivo-batch/summary.json")),
               withoutTimings (readJson (pathOf (whole) + "/.tessivo-batch/summary.json")));
    const auto wholeOutputs = outputsUnder (pathOf (whole));
    // Eight audio outputs plus eight JSON analyses; the broken file has neither.
    EXPECT_EQ (wholeOutputs.size(), 16u);
    // Outputs written by the shards into one folder must equal the single run's outputs, record
    // folder aside.
    EXPECT_EQ (outputsUnder (pathOf (shards)), wholeOutputs);
}

TEST (CliBatch, ProgressLineOnlyOnATerminal)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    writeMixedFolder (in, 22050);

    const auto onTerminal =
        runCliOnTerminal ({ "batch", pathOf (in), "-O", pathOf (dir) + "/tty", "--jobs", "1" });
    // On a terminal, the progress line starts with a carriage return and the erase-to-end-of-line
    // escape, so each update overwrites the last.
    EXPECT_NE (onTerminal.find ("\r\033[Kbatch 0/3 files, 0:00 elapsed; now: "), std::string::npos)
        << onTerminal;
    EXPECT_NE (onTerminal.find ("3 files: 3 processed"), std::string::npos) << onTerminal;

    const auto piped = runCli ({ "batch", pathOf (in), "-O", pathOf (dir) + "/pipe", "--jobs", "1" }, dir);
    ASSERT_EQ (piped.exitCode, 0);
    // Without a terminal, nothing at all goes to stderr.
    EXPECT_EQ (piped.err, "");
}

struct BadBatchLine
{
    // Shown as the generated test's name.
    const char* name;
    // Arguments after the input file; "OUT" is replaced by a real folder path.
    std::vector<std::string> args;
    // Text the error output must contain.
    const char* message;
};

class CliBatchRejects : public ::testing::TestWithParam<BadBatchLine>
{
};

TEST_P (CliBatchRejects, WithExitStatusTwoAndNoSummary)
{
    const auto dir = freshTestDir();
    writeAudioFile (dir.getChildFile ("in.wav"), {});
    auto args = std::vector<std::string> { "batch", pathOf (dir) + "/in.wav" };
    for (const auto& arg : GetParam().args)
        args.push_back (arg == "OUT" ? pathOf (dir) + "/out" : arg);
    const auto run = runCli (args, dir);
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_NE (run.err.find (GetParam().message), std::string::npos) << run.err;
    // A rejected command line must be refused before any summary is written.
    EXPECT_FALSE (dir.getChildFile ("out/.tessivo-batch/summary.json").exists());
}

INSTANTIATE_TEST_SUITE_P (
    Lines, CliBatchRejects,
    ::testing::Values (
        BadBatchLine { "NoOutputFolder", {}, "-O OUTDIR" },
        BadBatchLine { "ShardPastCount", { "-O", "OUT", "--shard", "3/3" }, "0 <= K < N" },
        BadBatchLine { "ShardNotANumber", { "-O", "OUT", "--shard", "one/3" }, "K/N" },
        BadBatchLine { "NoJobs", { "-O", "OUT", "--jobs", "0" }, "--jobs" },
        BadBatchLine { "MergeWithSettings", { "--merge", "--role", "Vocal" }, "--merge takes" },
        BadBatchLine {
            "UnknownParameter", { "-O", "OUT", "--set", "loudness=11" }, "unknown parameter: loudness" },
        BadBatchLine { "UnknownRole", { "-O", "OUT", "--role", "Kazoo" }, "Kazoo" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

/** Runs the batch in a child process of this test; the caller waits for it. */
pid_t startBatch (const std::vector<std::string>& args)
{
    // word.data() gives the char* that execv needs; words lives until exec in the child.
    std::vector<std::string> words { TESSIVO_CLI_PATH, "batch" };
    words.insert (words.end(), args.begin(), args.end());
    const pid_t child = fork();
    if (child == 0)
    {
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);
        // The child's stdout and stderr go to /dev/null.
        const int nothing = open ("/dev/null", O_RDWR);
        dup2 (nothing, STDOUT_FILENO);
        dup2 (nothing, STDERR_FILENO);
        execv (argv[0], argv.data());
        _exit (127);
    }
    return child;
}

/** How the child ended (as waitpid says), or -1 when it was still running at the deadline: then it is
 * killed. */
int waitFor (pid_t child, std::chrono::seconds most)
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    int status = 0;
    // WNOHANG returns 0 while the child runs, so the loop polls every 20 ms until it ends or the
    // deadline passes.
    while (waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            // After the deadline, the child is killed and then reaped, so no zombie remains.
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return status;
}

TEST (CliBatch, SecondRunOnAnOutputFolderIsRefusedOrWaitsItsTurn)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    for (int i = 0; i < 3; ++i)
        writeAudioFile (in.getChildFile ("take" + juce::String (i) + ".wav"),
                        { FileFormat::Wav, 16, 44100.0, 2, 44100 * 30 });
    const auto out = pathOf (dir) + "/shared";
    const auto first = startBatch ({ pathOf (in), "-O", out, "--jobs", "1" });
    ASSERT_GT (first, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    // Waits for the lock file, for at most 60 s, then a little longer so the first batch is well
    // under way.
    while (! fs::exists (out + "/.tessivo-batch/lock") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    // Both an unsharded run and a shard are refused while an unsharded batch holds the folder.
    for (const auto& shard : { std::vector<std::string> {}, std::vector<std::string> { "--shard", "1/2" } })
    {
        auto args = std::vector<std::string> { "batch", pathOf (in), "-O", out, "--set", "outputGainDb=-6" };
        args.insert (args.end(), shard.begin(), shard.end());
        const auto refused = runCli (args, dir);
        EXPECT_EQ (refused.exitCode, 1) << refused.out;
        EXPECT_NE (refused.err.find ("another batch is writing to the output folder " + out),
                   std::string::npos)
            << refused.err;
    }
    // With --wait, the run blocks until the first batch finishes, then processes all three files
    // with its own settings.
    const auto waited = runCli (
        { "batch", pathOf (in), "-O", out, "--set", "outputGainDb=-6", "--wait", "--jobs", "1" }, dir);
    const int firstStatus = waitFor (first, std::chrono::seconds (120));
    EXPECT_TRUE (WIFEXITED (firstStatus) && WEXITSTATUS (firstStatus) == 0) << firstStatus;
    ASSERT_EQ (waited.exitCode, 0) << waited.err;
    EXPECT_NE (waited.out.find ("3 files: 3 processed"), std::string::npos) << waited.out;

    // Every record names the settings of the audio beside it: the same settings skip them all.
    const auto again = runCli ({ "batch", pathOf (in), "-O", out, "--set", "outputGainDb=-6" }, dir);
    // The waited run wrote every record with outputGainDb=-6, so the same settings skip every
    // file.
    EXPECT_NE (again.out.find ("3 files: 0 processed, 3 skipped"), std::string::npos) << again.out;
}

TEST (CliBatch, OnlyOtherShardsOfTheSameCountRunBesideAShard)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    // take0.wav falls in shard 0 of 2, the others in shard 1. Holes to read for minutes keep shard 0 busy.
    {
        std::ofstream make (pathOf (in) + "/take0.wav");
    }
    // Two to the fortieth bytes, one tebibyte, of holes.
    fs::resize_file (pathOf (in) + "/take0.wav", std::uintmax_t (1) << 40);
    for (const auto* name : { "take1.wav", "take2.wav", "take5.wav" })
        writeAudioFile (in.getChildFile (name), {});
    const auto out = pathOf (dir) + "/out";
    const auto shard = startBatch ({ pathOf (in), "-O", out, "--shard", "0/2" });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! fs::exists (out + "/.tessivo-batch/lock") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    // Refused beside shard 0 of 2: the same shard, a shard of another count and an unsharded run.
    EXPECT_EQ (runCli ({ "batch", pathOf (in), "-O", out, "--shard", "0/2" }, dir).exitCode, 1);
    EXPECT_EQ (runCli ({ "batch", pathOf (in), "-O", out, "--shard", "2/3" }, dir).exitCode, 1);
    EXPECT_EQ (runCli ({ "batch", pathOf (in), "-O", out }, dir).exitCode, 1);
    // The other shard of the same count runs to the end while shard 0 is still reading.
    const auto other = runCli ({ "batch", pathOf (in), "-O", out, "--shard", "1/2" }, dir);
    EXPECT_EQ (other.exitCode, 0) << other.err;
    EXPECT_NE (other.out.find ("3 files: 3 processed"), std::string::npos) << other.out;
    // Shard 0 would read for minutes, so it is stopped, and it must end by that signal.
    kill (shard, SIGTERM);
    const int status = waitFor (shard, std::chrono::seconds (10));
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << status;
}

TEST (CliBatch, OnlyRegularFilesAreReadAndTheOthersFailAlone)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    writeAudioFile (in.getChildFile ("good.wav"), {});
    // A named pipe among the inputs, which must be refused rather than read.
    ASSERT_EQ (mkfifo ((pathOf (in) + "/pipe.wav").c_str(), 0600), 0);
    const auto list = dir.getChildFile ("list.txt");
    // /dev/zero, a character device, named through the list file.
    ASSERT_TRUE (list.replaceWithText ("/dev/zero\n"));

    const auto run =
        runCliWithin (60, { "batch", pathOf (in), "@" + pathOf (list), "-O", pathOf (dir) + "/out" }, dir);
    ASSERT_EQ (run.exitCode, 1) << run.err;
    const auto rows = rowsOf (pathOf (dir) + "/out/.tessivo-batch/summary.json");
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows.at ("good.wav").at ("status"), "processed");
    EXPECT_EQ (rows.at ("pipe.wav").at ("status"), "failed");
    EXPECT_NE (rows.at ("pipe.wav").at ("reason").get<std::string>().find ("not a regular file (a FIFO)"),
               std::string::npos);
    // A listed file outside the folder is keyed by its file name alone.
    EXPECT_EQ (rows.at ("zero").at ("status"), "failed");
    EXPECT_NE (rows.at ("zero").at ("reason").get<std::string>().find ("character device"),
               std::string::npos);
}

class CliBatchStopped : public ::testing::TestWithParam<int>
{
};

TEST_P (CliBatchStopped, WhileAHugeInputIsReadEndsAtOnce)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    // A terabyte of holes: reading it takes minutes, and it occupies no disk.
    {
        std::ofstream make (pathOf (in) + "/huge.wav");
    }
    fs::resize_file (pathOf (in) + "/huge.wav", std::uintmax_t (1) << 40);
    const auto out = pathOf (dir) + "/out";
    const auto batch = startBatch ({ pathOf (in), "-O", out });
    // Half a second lets the batch start reading the huge file before the signal.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    kill (batch, GetParam());
    const int status = waitFor (batch, std::chrono::seconds (10));
    // -1 means the batch was still running 10 s after the signal.
    ASSERT_NE (status, -1) << "the batch went on reading after the signal";
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == GetParam()) << status;
    // Even when stopped by a signal, the batch writes a summary marking the file in progress as
    // interrupted.
    EXPECT_EQ (rowsOf (out + "/.tessivo-batch/summary.json").at ("huge.wav").at ("status"), "interrupted");
}

INSTANTIATE_TEST_SUITE_P (Signals, CliBatchStopped, ::testing::Values (SIGINT, SIGTERM),
                          [] (const auto& testCase) { return std::string (sigabbrev_np (testCase.param)); });

/** Runs in the folder given and comes back, so @LIST lines can be relative names. */
class InFolder
{
public:
    // Changes the working directory and restores it on destruction. Copying is deleted so the
    // restore happens once.
    explicit InFolder (const fs::path& folder) : previous (fs::current_path()) { fs::current_path (folder); }
    ~InFolder() { fs::current_path (previous); }
    InFolder (const InFolder&) = delete;
    InFolder& operator= (const InFolder&) = delete;

private:
    fs::path previous;
};

TEST (CliBatch, NamesLikeOptionsOrTheBatchFolderAreFilesToo)
{
    const auto dir = freshTestDir();
    writeAudioFile (dir.getChildFile ("-take1.wav"), {});
    dir.getChildFile ("-dir").createDirectory();
    writeAudioFile (dir.getChildFile ("-dir/take2.wav"), {});
    ASSERT_TRUE (dir.getChildFile ("-bad.wav").replaceWithText ("not audio"));
    // A folder in the input named like the batch's record folder.
    dir.getChildFile (".tessivo-batch").createDirectory();
    writeAudioFile (dir.getChildFile (".tessivo-batch/summary.wav"), {});
    ASSERT_TRUE (dir.getChildFile ("list.txt")
                     .replaceWithText ("-take1.wav\n-dir\n-bad.wav\n.tessivo-batch/summary.wav\n"));

    // From here on, the list's names and "-O out" resolve against the test folder.
    const InFolder here (pathOf (dir));
    const auto run = runCli ({ "batch", "@list.txt", "-O", "out", "--json" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    const auto rows = rowsOf ("out/.tessivo-batch/summary.json");
    // Four rows: the folder named "-dir" is searched and its file keyed as "take2.wav", and the
    // file under ".tessivo-batch" gets a row of its own.
    ASSERT_EQ (rows.size(), 4u) << run.err;
    EXPECT_EQ (rows.at ("-take1.wav").at ("status"), "processed");
    EXPECT_EQ (rows.at ("take2.wav").at ("status"), "processed");
    EXPECT_EQ (rows.at ("-bad.wav").at ("status"), "failed");
    EXPECT_NE (rows.at ("-bad.wav").at ("reason").get<std::string>().find ("-bad.wav"), std::string::npos);
    EXPECT_EQ (rows.at (".tessivo-batch/summary.wav").at ("status"), "failed");
    // The output keeps the leading dash of its input's name.
    EXPECT_TRUE (fs::exists ("out/-take1.wav"));
}

TEST (CliBatch, InputsNamedLikeTheSummariesKeepTheirOutputs)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    writeAudioFile (in.getChildFile ("summary.wav"), {});
    writeAudioFile (in.getChildFile ("summary-shard-0-of-1.wav"), {});
    const auto out = pathOf (dir) + "/out";
    const std::vector<std::string> args { "batch", pathOf (in), "-O", out, "--json" };
    ASSERT_EQ (runCli (args, dir).exitCode, 0);
    // These files in the output root are the inputs' JSON analyses, holding "issues". The batch's
    // own summaries stay in .tessivo-batch.
    EXPECT_TRUE (readJson (out + "/summary.json").contains ("issues"));
    EXPECT_TRUE (readJson (out + "/summary-shard-0-of-1.json").contains ("issues"));

    const auto rerun = runCli (args, dir);
    EXPECT_NE (rerun.out.find ("2 files: 0 processed, 2 skipped"), std::string::npos) << rerun.out;
    // Merging this folder finds only the real summary, with its two rows.
    const auto merged = runCli ({ "batch", "--merge", out, "-O", pathOf (dir) + "/merged" }, dir);
    EXPECT_EQ (merged.exitCode, 0) << merged.err;
    EXPECT_EQ (rowsOf (pathOf (dir) + "/merged/.tessivo-batch/summary.json").size(), 2u);
}

/** A row as the batch writes it. */
Json summaryRow (const std::string& path)
{
    // The same loudness object serves input and output.
    Json loudness { { "integratedLufs", -20.5 }, { "loudnessRangeLu", 3.0 }, { "truePeakDbtp", -1.0 } };
    return Json { { "path", path },
                  { "status", "processed" },
                  { "reason", nullptr },
                  { "output", path },
                  { "durationSeconds", 1.0 },
                  { "sampleRate", 44100 },
                  { "channels", 2 },
                  { "role", "Auto" },
                  { "suggestedRole", nullptr },
                  { "issues", Json::array() },
                  { "loudness", { { "input", loudness }, { "output", loudness } } },
                  { "planMoves", Json::array() },
                  { "seconds", 0.5 } };
}

void writeSummary (const fs::path& file, const std::vector<Json>& rows)
{
    fs::create_directories (file.parent_path());
    // Writes through a temporary stream; dump(2) indents by two.
    std::ofstream (file) << Json { { "files", rows } }.dump (2);
}

/** Summaries left in a folder, and what --merge must say of them. */
struct MergeCase
{
    const char* name;
    std::vector<std::pair<std::string, std::vector<Json>>> summaries; // relative path, rows
    int exitCode;
    const char* message; // in the error, or the totals printed
};

class CliBatchMerge : public ::testing::TestWithParam<MergeCase>
{
};

// Runs the merge on the prepared layout and checks exit status and message.
TEST_P (CliBatchMerge, TakesOnlyOneWholeRun)
{
    const auto dir = freshTestDir();
    for (const auto& [relative, rows] : GetParam().summaries)
        writeSummary (pathOf (dir) + "/shards/" + relative, rows);
    const auto run =
        runCli ({ "batch", "--merge", pathOf (dir) + "/shards", "-O", pathOf (dir) + "/merged" }, dir);
    EXPECT_EQ (run.exitCode, GetParam().exitCode) << run.err;
    EXPECT_NE ((run.err + run.out).find (GetParam().message), std::string::npos) << run.err << run.out;
    // A merged summary exists only when the merge succeeded.
    EXPECT_EQ (fs::exists (pathOf (dir) + "/merged/.tessivo-batch/summary.json"), GetParam().exitCode == 0);
}

// Takes a copy of the row with one field replaced.
Json withField (Json row, const std::string& key, const Json& value)
{
    row[key] = value;
    return row;
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, CliBatchMerge,
    ::testing::Values (
        MergeCase { "WholeShards",
                    { { ".tessivo-batch/summary-shard-0-of-2.json", { summaryRow ("a.wav") } },
                      { ".tessivo-batch/summary-shard-1-of-2.json", { summaryRow ("b.wav") } } },
                    0,
                    "2 files: 2 processed" },
        MergeCase { "OlderLayoutBesideTheOutputs",
                    { { "summary-shard-0-of-2.json", { summaryRow ("a.wav") } },
                      { "summary-shard-1-of-2.json", { summaryRow ("b.wav") } } },
                    0,
                    "2 files: 2 processed" },
        MergeCase { "StaleShardsOfAnotherCount",
                    { { ".tessivo-batch/summary-shard-0-of-2.json", { summaryRow ("a.wav") } },
                      { ".tessivo-batch/summary-shard-1-of-2.json", { summaryRow ("b.wav") } },
                      { ".tessivo-batch/summary-shard-2-of-3.json", { summaryRow ("c.wav") } } },
                    1,
                    "shard summaries of different counts" },
        MergeCase { "ShardMissing",
                    { { ".tessivo-batch/summary-shard-0-of-2.json", { summaryRow ("a.wav") } } },
                    1,
                    "shard 1 of 2 is missing" },
        MergeCase { "PathTwice",
                    { { ".tessivo-batch/summary-shard-0-of-2.json", { summaryRow ("a.wav") } },
                      { ".tessivo-batch/summary-shard-1-of-2.json",
                        { summaryRow ("a.wav"), summaryRow ("b.wav") } } },
                    1,
                    "a.wav is in two summaries" },
        MergeCase {
            "SampleRatePastAnInt",
            { { ".tessivo-batch/summary.json", { withField (summaryRow ("a.wav"), "sampleRate", 3e9) } } },
            1,
            "sampleRate must be a whole number" },
        MergeCase {
            "NegativeChannels",
            { { ".tessivo-batch/summary.json", { withField (summaryRow ("a.wav"), "channels", -1) } } },
            1,
            "channels must be a whole number" },
        MergeCase {
            "NegativeSeconds",
            { { ".tessivo-batch/summary.json", { withField (summaryRow ("a.wav"), "seconds", -5.0) } } },
            1,
            "seconds must be a number" },
        MergeCase {
            "UnknownStatus",
            { { ".tessivo-batch/summary.json", { withField (summaryRow ("a.wav"), "status", "done") } } },
            1,
            "unknown status" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

/** A change made to a.wav's resume record, and whether the rerun must then do a.wav again. */
struct TamperCase
{
    const char* name;
    std::function<void (Json& row)> change;
    const char* status;
};

class CliBatchTamperedRecord : public ::testing::TestWithParam<TamperCase>
{
};

TEST_P (CliBatchTamperedRecord, NeverNamesAnotherFileOrOutput)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    writeAudioFile (in.getChildFile ("a.wav"), {});
    writeAudioFile (in.getChildFile ("b.wav"), {});
    const auto out = pathOf (dir) + "/out";
    const std::vector<std::string> args { "batch", pathOf (in), "-O", out };
    ASSERT_EQ (runCli (args, dir).exitCode, 0);

    // Each input's resume record is named after its stem.
    const auto record = out + "/.tessivo-batch/a.state.json";
    auto state = readJson (record);
    // Only the "row" object inside a.wav's record is changed; everything else is written back as
    // it was.
    GetParam().change (state.at ("row"));
    std::ofstream (record) << state.dump (2);

    ASSERT_EQ (runCli (args, dir).exitCode, 0);
    const auto rows = rowsOf (out + "/.tessivo-batch/summary.json");
    ASSERT_EQ (rows.size(), 2u);
    // Whatever the record claims, a.wav's row names its own output and b.wav's row is untouched.
    EXPECT_EQ (rows.at ("a.wav").at ("output"), "a.wav");
    EXPECT_EQ (rows.at ("a.wav").at ("status"), GetParam().status);
    EXPECT_EQ (rows.at ("b.wav").at ("output"), "b.wav");
}

INSTANTIATE_TEST_SUITE_P (
    Changes, CliBatchTamperedRecord,
    ::testing::Values (TamperCase { "PathAndOutput",
                                    [] (Json& row)
                                    {
                                        // The rewritten path and output do not unsettle the rerun:
                                        // a.wav is still skipped, and its row still names a.wav.
                                        row["path"] = "b.wav";
                                        row["output"] = "../../etc/passwd";
                                    },
                                    "skipped" },
                       TamperCase { "SampleRatePastAnInt", [] (Json& row) { row["sampleRate"] = 3e9; },
                                    "processed" },
                       TamperCase { "DurationNotANumber", [] (Json& row) { row["durationSeconds"] = "long"; },
                                    "processed" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (CliBatch, RerunRemovesOnlyItsOwnLeftovers)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.getChildFile ("sub").createDirectory();
    writeAudioFile (in.getChildFile ("a.wav"), {});
    writeAudioFile (in.getChildFile ("sub/b.wav"), {});
    const auto out = pathOf (dir) + "/out";
    const std::vector<std::string> args { "batch", pathOf (in), "-O", out };
    ASSERT_EQ (runCli (args, dir).exitCode, 0);

    // What a run killed outright leaves: temporaries of outputs and records, and a worker's analysis.
    const std::vector<std::string> leftovers { ".a.wav.Xy12Ab", "sub/.b.wav.000000",
                                               ".tessivo-batch/.a.state.json.QwErTy",
                                               ".tessivo-batch/a.analysis.4242.json",
                                               ".tessivo-batch/sub/.b.analysis.77.json.aaaaaa" };
    // What is not the batch's: other names, other patterns, and anything outside the output folder.
    const std::vector<std::string> kept { ".c.wav.Xy12Ab",
                                          ".a.wav.bak",
                                          ".a.wav.Xy12A!",
                                          "notes.txt",
                                          ".tessivo-batch/a.analysis.json.old",
                                          "../in/.a.wav.Xy12Ab" };
    // A sub folder in the records, so a leftover can sit beside a nested file's record.
    fs::create_directories (out + "/.tessivo-batch/sub");
    for (const auto& name : leftovers)
        std::ofstream (out + "/" + name) << "partial";
    for (const auto& name : kept)
        std::ofstream (out + "/" + name) << "mine";

    const auto rerun = runCli (args, dir);
    // Leftovers must not make the rerun process anything again.
    EXPECT_NE (rerun.out.find ("2 files: 0 processed, 2 skipped"), std::string::npos) << rerun.out;
    for (const auto& name : leftovers)
        EXPECT_FALSE (fs::exists (out + "/" + name)) << name;
    // "../in/.a.wav.Xy12Ab" resolves into the input folder, outside the output folder, and must
    // stay.
    for (const auto& name : kept)
        EXPECT_TRUE (fs::exists (out + "/" + name)) << name;
}

} // namespace
} // namespace tessivo::clitest
