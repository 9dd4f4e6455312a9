#include "BatchCommand.h"

#include "AudioFile.h"
#include "BatchInputs.h"
#include "BatchSummary.h"
#include "OutputFile.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <regex>
#include <sstream>

namespace tessivo::cli
{
namespace
{

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
constexpr const char* kStateFolder = ".tessivo-batch";
constexpr auto kProgressInterval = std::chrono::milliseconds (250);

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

std::string secondsText (double seconds)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (1) << seconds;
    return out.str();
}

std::string clockText (double seconds)
{
    const auto whole = static_cast<long> (seconds + 0.5);
    std::ostringstream out;
    out << whole / 60 << ':' << std::setw (2) << std::setfill ('0') << whole % 60;
    return out.str();
}

std::string withoutExtension (const std::string& relative)
{
    const auto slash = relative.rfind ('/');
    const auto dot = relative.rfind ('.');
    return dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1)
               ? relative.substr (0, dot)
               : relative;
}

/** Written whole under a temporary name, then renamed, as the process outputs are. */
bool writeWhole (const std::string& path, const std::string& text)
{
    OutputFile output;
    return output.prepare (path, FileStatus {}, {}).wasOk() &&
           output.writeBytes (text.data(), text.size()).wasOk() && output.commit().wasOk();
}

bool makeFolders (const fs::path& folder)
{
    std::error_code error;
    fs::create_directories (folder, error);
    return fs::is_directory (folder, error);
}

int coresAvailable()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
    return static_cast<int> (std::max (1L, sysconf (_SC_NPROCESSORS_ONLN)));
}

/** Everything that decides the processed bytes, so a change of any of them makes earlier outputs stale. */
std::uint64_t settingsKey (const BatchOptions& options)
{
    std::string text = "tessivo " TESSIVO_VERSION "\nblock " + std::to_string (options.blockSize) +
                       "\nanalyze " + (options.analyzeTrack ? "1" : "0") + "\n";
    for (const auto& setting : options.settings)
        text += setting.id + "=" + setting.value + "\n";
    return hashText (text);
}

std::string roleOf (const BatchOptions& options)
{
    std::string role = "Auto";
    for (const auto& setting : options.settings)
        if (setting.id == "trackRole")
            role = setting.value;
    return role;
}

/** One file's work: where its outputs go and what became of it. */
struct Job
{
    BatchInput input;
    std::vector<std::string> outputs; // relative to the output folder: the WAV first, then report and JSON
    std::string reportPath, jsonPath; // relative, empty when not asked
    std::string analysisPath;         // where the worker's JSON goes: the JSON output, or a hidden file
    std::string statePath;            // the record that lets a rerun skip the file
    std::uint64_t inputHash = 0;
    SummaryRow row;
    off_t size = 0;
};

/** A line that "process" printed last on its standard error, without the program's prefix. */
std::string lastMessage (int descriptor)
{
    std::string text;
    if (lseek (descriptor, 0, SEEK_SET) == 0)
    {
        char chunk[4096];
        for (ssize_t n; (n = read (descriptor, chunk, sizeof (chunk))) > 0;)
            text.append (chunk, static_cast<size_t> (n));
    }
    while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto newline = text.rfind ('\n');
    if (newline != std::string::npos)
        text = text.substr (newline + 1);
    const std::string prefix = "tessivo-cli: ";
    if (text.compare (0, prefix.size(), prefix) == 0)
        text = text.substr (prefix.size());
    return text;
}

class Batch
{
public:
    Batch (const BatchOptions& batchOptions, std::ostream& outStream, std::ostream& errStream)
        : options (batchOptions), out (outStream), err (errStream), root (batchOptions.outputDir),
          key (settingsKey (batchOptions)), role (roleOf (batchOptions)),
          jobs (batchOptions.jobs > 0 ? batchOptions.jobs : coresAvailable()),
          showProgress (isatty (STDERR_FILENO) != 0)
    {
    }

    int run()
    {
        started = Clock::now();
        const auto collected = collectBatchInputs (options.inputs, options.outputDir);
        if (! collected.ok)
        {
            err << "tessivo-cli: " << collected.error << '\n';
            return kFailure;
        }
        if (! makeFolders (root) || ! makeFolders (root / kStateFolder))
        {
            err << "tessivo-cli: cannot make output folder " << options.outputDir << '\n';
            return kFailure;
        }
        for (const auto& input : collected.files)
            if (inShard (input.relative, options.shardIndex, options.shardCount))
                addJob (input);

        // Longest first, so the last file to finish is a short one.
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].row.status.empty())
                waiting.push_back (i);
        std::stable_sort (waiting.begin(), waiting.end(),
                          [this] (size_t a, size_t b) { return all[a].size > all[b].size; });

        const int status = schedule();
        if (status == kUsageError)
            return status;
        return finish();
    }

private:
    struct Worker
    {
        pid_t pid = -1;
        size_t job = 0;
        int messages = -1;
        Clock::time_point started;
    };

    void addJob (const BatchInput& input)
    {
        Job job;
        job.input = input;
        const auto stem = withoutExtension (input.relative);
        job.outputs.push_back (stem + ".wav");
        if (options.writeReport)
            job.outputs.push_back (job.reportPath = stem + ".report.txt");
        if (options.writeJson)
            job.outputs.push_back (job.jsonPath = stem + ".json");
        job.analysisPath =
            options.writeJson ? job.jsonPath : std::string (kStateFolder) + "/" + stem + ".analysis.json";
        job.statePath = std::string (kStateFolder) + "/" + stem + ".state.json";
        job.row.path = input.relative;
        job.row.role = role;
        struct stat status
        {
        };
        if (stat (input.path.c_str(), &status) == 0)
            job.size = status.st_size;

        if (const auto taken = stems.find (stem); taken != stems.end())
            fail (job, "its outputs would overwrite those of " + all[taken->second].input.path);
        else
            stems.emplace (stem, all.size());
        all.push_back (std::move (job));
    }

    void fail (Job& job, std::string reason)
    {
        job.row.status = kFailed;
        job.row.reason = std::move (reason);
    }

    std::string at (const std::string& relative) const { return (root / relative).string(); }

    /** Whether an earlier run left every output asked for, unchanged, from the same bytes and settings. */
    bool alreadyDone (Job& job)
    {
        std::ifstream in (at (job.statePath));
        if (! in)
            return false;
        try
        {
            const auto state = Json::parse (in);
            if (state.at ("inputHash") != hexText (job.inputHash) || state.at ("settings") != hexText (key))
                return false;
            for (const auto& output : job.outputs)
            {
                const auto& recorded = state.at ("outputs").at (output);
                std::uint64_t hash = 0;
                struct stat status
                {
                };
                if (stat (at (output).c_str(), &status) != 0 ||
                    status.st_size != recorded.at ("size").get<off_t>() || ! hashFile (at (output), hash) ||
                    recorded.at ("hash") != hexText (hash))
                    return false;
            }
            job.row = rowFromJson (state.at ("row"));
        }
        catch (const Json::exception&)
        {
            return false;
        }
        job.row.status = kSkipped;
        job.row.seconds = 0.0;
        return true;
    }

    void launch (size_t index)
    {
        auto& job = all[index];
        for (const auto& relative : { job.outputs.front(), job.analysisPath, job.statePath })
            if (! makeFolders ((root / relative).parent_path()))
            {
                fail (job, "cannot make the folder of " + at (relative));
                return;
            }

        std::vector<std::string> words { "tessivo-cli",
                                         "process",
                                         job.input.path,
                                         "-o",
                                         at (job.outputs.front()),
                                         "--json",
                                         at (job.analysisPath),
                                         "--block",
                                         std::to_string (options.blockSize) };
        if (! job.reportPath.empty())
            words.insert (words.end(), { "--report", at (job.reportPath) });
        if (options.analyzeTrack)
            words.push_back ("--analyze-track");
        for (const auto& setting : options.settings)
            words.insert (words.end(), { "--set", setting.id + "=" + setting.value });
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        Worker worker;
        worker.job = index;
        worker.messages = memfd_create ("tessivo-batch-worker", MFD_CLOEXEC);
        if (worker.messages < 0)
        {
            fail (job, std::string ("cannot start a worker: ") + std::strerror (errno));
            return;
        }
        const pid_t parent = getpid();
        worker.started = Clock::now();
        worker.pid = fork();
        if (worker.pid == 0)
        {
            // A worker whose batch is gone stops too, removing its temporary files as on any SIGTERM.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit (127);
            sigprocmask (SIG_SETMASK, &unblocked, nullptr);
            const int nothing = open ("/dev/null", O_RDWR);
            dup2 (nothing, STDIN_FILENO);
            dup2 (nothing, STDOUT_FILENO);
            dup2 (worker.messages, STDERR_FILENO);
            execv ("/proc/self/exe", argv.data());
            _exit (127);
        }
        if (worker.pid < 0)
        {
            close (worker.messages);
            fail (job, std::string ("cannot start a worker: ") + std::strerror (errno));
            return;
        }
        running.push_back (worker);
    }

    /** Reads what the worker left into the file's row and records it for a later run. */
    void collect (const Worker& worker, int status)
    {
        auto& job = all[worker.job];
        job.row.seconds = secondsSince (worker.started);
        const auto message = lastMessage (worker.messages);
        close (worker.messages);

        if (WIFSIGNALED (status))
            return fail (job, "worker died of signal " + std::to_string (WTERMSIG (status)) + " (" +
                                  strsignal (WTERMSIG (status)) + ")");
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            if (WIFEXITED (status) && WEXITSTATUS (status) == kUsageError)
                settingsError = message;
            return fail (job, message.empty()
                                  ? "worker exited with status " + std::to_string (WEXITSTATUS (status))
                                  : message);
        }

        SF_INFO info {};
        SoundFile wav (sf_open (at (job.outputs.front()).c_str(), SFM_READ, &info));
        std::ifstream analysisFile (at (job.analysisPath));
        try
        {
            if (wav == nullptr || info.samplerate <= 0 || ! analysisFile)
                return fail (job, "the worker's outputs are missing");
            fillFromAnalysis (job.row, Json::parse (analysisFile));
        }
        catch (const Json::exception& e)
        {
            return fail (job, std::string ("the worker's analysis cannot be read: ") + e.what());
        }
        job.row.sampleRate = info.samplerate;
        job.row.channels = info.channels;
        job.row.durationSeconds = static_cast<double> (info.frames) / info.samplerate;
        job.row.output = job.outputs.front();
        job.row.status = kProcessed;
        if (! options.writeJson)
            unlink (at (job.analysisPath).c_str());

        Json outputs = Json::object();
        for (const auto& output : job.outputs)
        {
            std::uint64_t hash = 0;
            struct stat fileStatus
            {
            };
            if (stat (at (output).c_str(), &fileStatus) != 0 || ! hashFile (at (output), hash))
                return fail (job, "cannot read back " + at (output));
            outputs[output] = Json { { "size", fileStatus.st_size }, { "hash", hexText (hash) } };
        }
        const Json state { { "input", job.input.relative },
                           { "inputHash", hexText (job.inputHash) },
                           { "settings", hexText (key) },
                           { "outputs", outputs },
                           { "row", rowToJson (job.row) } };
        // Without its record the file is only done again next time; the outputs themselves are whole.
        if (! writeWhole (at (job.statePath), state.dump (2) + "\n"))
            err << "tessivo-cli: warning: cannot write " << at (job.statePath) << '\n';
    }

    /** Starts workers while there is room, waits for any to end; returns early on a signal or bad setting. */
    int schedule()
    {
        sigset_t watched;
        sigemptyset (&watched);
        for (const int signalNumber : { SIGCHLD, SIGINT, SIGTERM, SIGHUP })
            sigaddset (&watched, signalNumber);
        sigprocmask (SIG_BLOCK, &watched, &unblocked);

        int caught = 0;
        while (caught == 0 && settingsError.empty() && (! waiting.empty() || ! running.empty()))
        {
            while (static_cast<int> (running.size()) < jobs && ! waiting.empty())
            {
                const auto index = waiting.front();
                waiting.pop_front();
                auto& job = all[index];
                if (! hashFile (job.input.path, job.inputHash))
                    fail (job, "cannot read " + job.input.path + ": " + std::strerror (errno));
                else if (! alreadyDone (job))
                    launch (index);
            }
            drawProgress();
            if (running.empty())
                continue;

            const timespec wait { 0, std::chrono::nanoseconds (kProgressInterval).count() };
            const int signalNumber = sigtimedwait (&watched, nullptr, &wait);
            if (signalNumber > 0 && signalNumber != SIGCHLD)
                caught = signalNumber;
            reapWorkers (WNOHANG);
        }

        if (caught != 0 || ! settingsError.empty())
        {
            std::vector<size_t> stopped (waiting.begin(), waiting.end());
            for (const auto& worker : running)
            {
                kill (worker.pid, SIGTERM);
                stopped.push_back (worker.job);
            }
            reapWorkers (0);
            for (const auto index : stopped)
                if (auto& row = all[index].row; row.status != kProcessed)
                {
                    row.status = kInterrupted;
                    row.reason.clear();
                }
        }
        clearProgress();
        sigprocmask (SIG_SETMASK, &unblocked, nullptr);

        if (! settingsError.empty())
        {
            err << "tessivo-cli: " << settingsError << "\n(see tessivo-cli --help)\n";
            return kUsageError;
        }
        interruptedBy = caught;
        return 0;
    }

    void reapWorkers (int flags)
    {
        while (! running.empty())
        {
            int status = 0;
            const pid_t pid = waitpid (-1, &status, flags);
            if (pid <= 0)
                return;
            const auto worker = std::find_if (running.begin(), running.end(),
                                              [pid] (const Worker& w) { return w.pid == pid; });
            if (worker == running.end())
                continue;
            const auto ended = *worker;
            running.erase (worker);
            collect (ended, status);
        }
    }

    int finish()
    {
        std::vector<SummaryRow> rows;
        for (const auto& job : all)
            rows.push_back (job.row);
        std::sort (rows.begin(), rows.end(),
                   [] (const SummaryRow& a, const SummaryRow& b) { return a.path < b.path; });

        const std::string name = options.shardCount > 1
                                     ? "summary-shard-" + std::to_string (options.shardIndex) + "-of-" +
                                           std::to_string (options.shardCount)
                                     : "summary";
        const auto csvPath = at (name + ".csv");
        bool written = writeWhole (csvPath, summaryCsvText (rows)) &&
                       writeWhole (at (name + ".json"), summaryJsonText (rows));
        if (! written)
            err << "tessivo-cli: cannot write the summary in " << options.outputDir << '\n';
        out << "tessivo-cli batch: " << totalsText (rows) << " in " << secondsText (secondsSince (started))
            << " s; summary: " << csvPath << '\n'
            << std::flush;

        if (interruptedBy != 0)
        {
            signal (interruptedBy, SIG_DFL);
            raise (interruptedBy);
        }
        const bool anyFailed =
            std::any_of (rows.begin(), rows.end(),
                         [] (const SummaryRow& r) { return r.status != kProcessed && r.status != kSkipped; });
        return anyFailed || ! written ? kFailure : 0;
    }

    void drawProgress()
    {
        if (! showProgress || Clock::now() - lastDrawn < kProgressInterval)
            return;
        lastDrawn = Clock::now();
        size_t done = 0, failed = 0;
        for (const auto& job : all)
        {
            done += job.row.status.empty() ? 0u : 1u;
            failed += job.row.status == kFailed ? 1u : 0u;
        }
        const double elapsed = secondsSince (started);
        std::string line = "batch " + std::to_string (done) + "/" + std::to_string (all.size()) + " files";
        if (failed > 0)
            line += " (" + std::to_string (failed) + " failed)";
        line += ", " + clockText (elapsed) + " elapsed";
        if (done > 0 && done < all.size())
            line += ", ETA " + clockText (elapsed / static_cast<double> (done) *
                                          static_cast<double> (all.size() - done));
        std::string now;
        for (const auto& worker : running)
            now += (now.empty() ? "" : ", ") + all[worker.job].input.relative;
        if (! now.empty())
            line += "; now: " + now;

        winsize size {};
        if (ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
            line = line.substr (0, size.ws_col - 1);
        err << "\r\033[K" << line << std::flush;
        drawn = true;
    }

    void clearProgress()
    {
        if (drawn)
            err << "\r\033[K" << std::flush;
    }

    const BatchOptions& options;
    std::ostream& out;
    std::ostream& err;
    const fs::path root;
    const std::uint64_t key;
    const std::string role;
    const int jobs;
    const bool showProgress;

    std::vector<Job> all;
    std::map<std::string, size_t> stems;
    std::deque<size_t> waiting;
    std::vector<Worker> running;
    sigset_t unblocked {};
    std::string settingsError;
    int interruptedBy = 0;
    Clock::time_point started;
    Clock::time_point lastDrawn;
    bool drawn = false;
};

} // namespace

int runBatch (const BatchOptions& options, std::ostream& out, std::ostream& err)
{
    return Batch (options, out, err).run();
}

int runMerge (const BatchOptions& options, std::ostream& out, std::ostream& err)
{
    static const std::regex shardName (R"(summary-shard-[0-9]+-of-[0-9]+\.json)");
    std::map<std::string, SummaryRow> merged;
    for (const auto& folder : options.inputs)
    {
        std::vector<std::string> summaries;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (folder, error))
            if (std::regex_match (entry.path().filename().string(), shardName))
                summaries.push_back (entry.path().string());
        std::sort (summaries.begin(), summaries.end());
        if (summaries.empty())
            summaries.push_back ((fs::path (folder) / "summary.json").string());

        for (const auto& summary : summaries)
        {
            std::vector<SummaryRow> rows;
            std::string message;
            if (! readSummaryJson (summary, rows, message))
            {
                err << "tessivo-cli: " << message << '\n';
                return kFailure;
            }
            for (auto& row : rows)
                merged[row.path] = std::move (row);
        }
    }

    std::vector<SummaryRow> rows;
    for (auto& [path, row] : merged)
        rows.push_back (std::move (row));
    const fs::path target (options.outputDir.empty() ? options.inputs.front() : options.outputDir);
    if (! makeFolders (target) || ! writeWhole ((target / "summary.csv").string(), summaryCsvText (rows)) ||
        ! writeWhole ((target / "summary.json").string(), summaryJsonText (rows)))
    {
        err << "tessivo-cli: cannot write the merged summary in " << target.string() << '\n';
        return kFailure;
    }
    out << "tessivo-cli batch --merge: " << totalsText (rows)
        << "; summary: " << (target / "summary.csv").string() << '\n';
    const bool anyFailed =
        std::any_of (rows.begin(), rows.end(),
                     [] (const SummaryRow& r) { return r.status != kProcessed && r.status != kSkipped; });
    return anyFailed ? kFailure : 0;
}

} // namespace tessivo::cli
