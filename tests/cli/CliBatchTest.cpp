#include "CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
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

std::string bytesOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

Json readJson (const fs::path& path)
{
    std::ifstream in (path);
    return Json::parse (in);
}

/** The summary's rows by path. */
std::map<std::string, Json> rowsOf (const fs::path& summary)
{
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

/** Every regular file under the folder, by relative path, with its bytes; the batch's own records and the
 * summaries, which hold timings, are left out. */
std::map<std::string, std::string> outputsUnder (const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator (folder))
    {
        const auto relative = entry.path().lexically_relative (folder).generic_string();
        if (entry.is_regular_file() && relative.rfind (".tessivo-batch/", 0) != 0 &&
            relative.rfind ("summary", 0) != 0)
            files[relative] = bytesOf (entry.path());
    }
    return files;
}

/** Names starting with a dot outside the batch's record folder: temporaries left behind. */
std::vector<std::string> leftoverTemporaries (const fs::path& folder)
{
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator (folder); it != fs::recursive_directory_iterator(); ++it)
    {
        const auto name = it->path().filename().string();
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
    const std::vector<std::string> settings { "--role",        "Vocal", "--set",
                                              "gateEnabled=1", "--set", "cleanupAmount=70" };

    auto args = std::vector<std::string> { "batch",    pathOf (in), "-O",     pathOf (out),
                                           "--report", "--json",    "--jobs", "2" };
    args.insert (args.end(), settings.begin(), settings.end());
    const auto run = runCli (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find ("3 files: 3 processed, 0 skipped, 0 failed"), std::string::npos) << run.out;

    const auto rows = rowsOf (pathOf (out) + "/summary.json");
    ASSERT_EQ (rows.size(), 3u);
    const std::map<std::string, std::tuple<int, int, double>> expected {
        { "a, take.wav", { 44100, 1, 1.0 } },
        { "sub/b.flac", { 48000, 2, 44100.0 / 48000.0 } },
        { "sub/deeper/c.aif", { 96000, 2, 88200.0 / 96000.0 } }
    };
    for (const auto& [relative, shape] : expected)
    {
        SCOPED_TRACE (relative);
        const auto stem = relative.substr (0, relative.rfind ('.'));
        auto single = std::vector<std::string> { "process",  pathOf (in) + "/" + relative,
                                                 "-o",       pathOf (dir) + "/ref.wav",
                                                 "--report", pathOf (dir) + "/ref.txt",
                                                 "--json",   pathOf (dir) + "/ref.json" };
        single.insert (single.end(), settings.begin(), settings.end());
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

    const auto csv = bytesOf (pathOf (out) + "/summary.csv");
    EXPECT_EQ (std::count (csv.begin(), csv.end(), '\n'), 4);
    EXPECT_EQ (
        csv.rfind ("path,status,reason,output,duration_s,sample_rate,channels,role,suggested_role,", 0), 0u);
    EXPECT_NE (csv.find ("\r\n\"a, take.wav\",processed,,\"a, take.wav\""), std::string::npos) << csv;
    EXPECT_TRUE (leftoverTemporaries (pathOf (out)).empty());
}

TEST (CliBatch, BadFilesFailAloneWithAReasonAndTheRestFinish)
{
    const auto dir = freshTestDir();
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    writeAudioFile (in.getChildFile ("good.wav"), { FileFormat::Wav, 16, 44100.0, 2, 44100 });
    ASSERT_TRUE (in.getChildFile ("garbage.wav").replaceWithText ("RIFF, but then nothing a WAV would hold"));
    ASSERT_TRUE (in.getChildFile ("empty.flac").create());
    fs::create_symlink (pathOf (in) + "/removed.wav", pathOf (in) + "/gone.wav");
    // A folder is searched, whatever its name.
    in.getChildFile ("folder.wav").createDirectory();
    const auto list = dir.getChildFile ("list.txt");
    ASSERT_TRUE (list.replaceWithText ("# named one by one\n\n" +
                                       in.getChildFile ("missing.wav").getFullPathName() + "\n"));
    const auto out = dir.getChildFile ("out");

    const auto run =
        runCli ({ "batch", pathOf (in), "@" + pathOf (list), "-O", pathOf (out), "--jobs", "2" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_NE (run.out.find ("5 files: 1 processed, 0 skipped, 4 failed"), std::string::npos) << run.out;

    const auto rows = rowsOf (pathOf (out) + "/summary.json");
    ASSERT_EQ (rows.size(), 5u);
    EXPECT_EQ (rows.at ("good.wav").at ("status"), "processed");
    for (const auto* bad : { "garbage.wav", "empty.flac", "gone.wav", "missing.wav" })
    {
        SCOPED_TRACE (bad);
        EXPECT_EQ (rows.at (bad).at ("status"), "failed");
        EXPECT_FALSE (rows.at (bad).at ("reason").get<std::string>().empty());
        EXPECT_TRUE (rows.at (bad).at ("output").is_null());
    }
    EXPECT_NE (rows.at ("gone.wav").at ("reason").get<std::string>().find ("No such file"),
               std::string::npos);
    EXPECT_NE (rows.at ("garbage.wav").at ("reason").get<std::string>().find ("garbage.wav"),
               std::string::npos);
    const auto outputs = outputsUnder (pathOf (out));
    EXPECT_EQ (outputs.size(), 1u);
    EXPECT_EQ (outputs.count ("good.wav"), 1u);
    EXPECT_TRUE (leftoverTemporaries (pathOf (out)).empty());
}

/** What changes between a first run and the rerun, and how many files the rerun must process again. */
struct RerunCase
{
    const char* name;
    std::function<void (const juce::File& in, const juce::File& out, std::vector<std::string>& args)> change;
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
    writeMixedFolder (in, 22050);
    const auto out = dir.getChildFile ("out");
    std::vector<std::string> args { "batch", pathOf (in), "-O", pathOf (out), "--role", "Drums" };
    ASSERT_EQ (runCli (args, dir).exitCode, 0);
    const auto first = outputsUnder (pathOf (out));

    GetParam().change (in, out, args);
    const auto rerun = runCli (args, dir);
    ASSERT_EQ (rerun.exitCode, 0) << rerun.err;
    const fs::path summary = pathOf (out) + "/summary.json";
    EXPECT_EQ (countStatus (summary, "processed"), GetParam().processed);
    EXPECT_EQ (countStatus (summary, "skipped"), 3 - GetParam().processed);
    // A skipped file's row still carries what its first run measured.
    for (const auto& [path, row] : rowsOf (summary))
        EXPECT_FALSE (row.at ("loudness").at ("input").at ("integratedLufs").is_null()) << path;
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
    constexpr int kSamples = 44100 * 20;
    for (int i = 0; i < kFiles; ++i)
        writeAudioFile (in.getChildFile ("take" + juce::String (i) + ".wav"),
                        { FileFormat::Wav, 16, 44100.0, 2, kSamples });
    const auto out = dir.getChildFile ("out");
    const fs::path records = pathOf (out) + "/.tessivo-batch";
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

    const pid_t batch = fork();
    ASSERT_GE (batch, 0);
    if (batch == 0)
    {
        execl (TESSIVO_CLI_PATH, TESSIVO_CLI_PATH, "batch", pathOf (in).c_str(), "-O", pathOf (out).c_str(),
               "--jobs", "1", static_cast<char*> (nullptr));
        _exit (127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (recorded() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    // Into the second file's processing, so a worker is mid-write.
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    kill (batch, GetParam());
    int status = 0;
    waitpid (batch, &status, 0);
    ASSERT_TRUE (WIFSIGNALED (status)) << "the batch finished before it was stopped";
    EXPECT_EQ (WTERMSIG (status), GetParam());

    // A worker orphaned by SIGKILL is stopped by its own SIGTERM and removes its temporary file.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! leftoverTemporaries (pathOf (out)).empty() && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_TRUE (leftoverTemporaries (pathOf (out)).empty());
    for (const auto& [name, bytes] : outputsUnder (pathOf (out)))
        EXPECT_EQ (readAudioFile (out.getChildFile (name)).samples.getNumSamples(), kSamples) << name;

    const int done = recorded();
    ASSERT_GE (done, 1);
    ASSERT_LT (done, kFiles);
    const auto rerun = runCli ({ "batch", pathOf (in), "-O", pathOf (out), "--jobs", "2" }, dir);
    ASSERT_EQ (rerun.exitCode, 0) << rerun.err;
    const fs::path summary = pathOf (out) + "/summary.json";
    EXPECT_EQ (countStatus (summary, "skipped"), done);
    EXPECT_EQ (countStatus (summary, "processed"), kFiles - done);
}

INSTANTIATE_TEST_SUITE_P (Signals, CliBatchInterrupted, ::testing::Values (SIGINT, SIGTERM, SIGKILL),
                          [] (const auto& testCase) { return std::string (sigabbrev_np (testCase.param)); });

/** A summary without its timings, which differ from run to run. */
Json withoutTimings (Json summary)
{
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
    for (int part = 0; part < 3; ++part)
        in.getChildFile ("part" + juce::String (part)).createDirectory();
    for (int i = 0; i < 8; ++i)
        writeAudioFile (
            in.getChildFile ("part" + juce::String (i % 3) + "/take" + juce::String (i) + ".wav"),
            { FileFormat::Wav, 16, i % 2 == 0 ? 44100.0 : 48000.0, 1 + i % 2, 11025 * (1 + i % 3) });
    ASSERT_TRUE (in.getChildFile ("part1/broken.wav").replaceWithText ("not audio"));
    const auto whole = dir.getChildFile ("whole");
    ASSERT_EQ (runCli ({ "batch", pathOf (in), "-O", pathOf (whole), "--json", "--jobs", "1" }, dir).exitCode,
               1);

    const auto shards = dir.getChildFile ("shards");
    const auto parallel = "parallel --will-cite --halt never -j " + std::to_string (kShards) + " '" +
                          std::string (TESSIVO_CLI_PATH) + "' batch '" + pathOf (in) + "' -O '" +
                          pathOf (shards) + "' --json --jobs 1 --shard {}/" + std::to_string (kShards) +
                          " ::: $(seq 0 " + std::to_string (kShards - 1) + ") > /dev/null";
    const int status = std::system (parallel.c_str());
    ASSERT_TRUE (WIFEXITED (status)) << parallel;
    ASSERT_NE (WEXITSTATUS (status), 127) << "GNU parallel is missing: scripts/install-deps.sh installs it";
    // parallel exits with the number of failed commands: the shard that holds the broken file.
    EXPECT_EQ (WEXITSTATUS (status), 1);

    size_t shardRows = 0;
    for (int k = 0; k < kShards; ++k)
        shardRows += rowsOf (pathOf (shards) + "/summary-shard-" + std::to_string (k) + "-of-3.json").size();
    EXPECT_EQ (shardRows, 9u);

    const auto merged = dir.getChildFile ("merged");
    ASSERT_EQ (runCli ({ "batch", "--merge", pathOf (shards), "-O", pathOf (merged) }, dir).exitCode, 1);
    EXPECT_EQ (withoutTimings (readJson (pathOf (merged) + "/summary.json")),
               withoutTimings (readJson (pathOf (whole) + "/summary.json")));
    const auto wholeOutputs = outputsUnder (pathOf (whole));
    EXPECT_EQ (wholeOutputs.size(), 16u);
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
    EXPECT_NE (onTerminal.find ("\r\033[Kbatch 0/3 files, 0:00 elapsed; now: "), std::string::npos)
        << onTerminal;
    EXPECT_NE (onTerminal.find ("3 files: 3 processed"), std::string::npos) << onTerminal;

    const auto piped = runCli ({ "batch", pathOf (in), "-O", pathOf (dir) + "/pipe", "--jobs", "1" }, dir);
    ASSERT_EQ (piped.exitCode, 0);
    EXPECT_EQ (piped.err, "");
}

struct BadBatchLine
{
    const char* name;
    std::vector<std::string> args;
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
    EXPECT_FALSE (dir.getChildFile ("out/summary.json").exists());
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

} // namespace
} // namespace tessivo::clitest
