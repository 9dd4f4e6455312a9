/*
 * Runs a set of input files through the process subcommand in parallel child processes, and merges
 * the summaries of sharded runs. Batch::run collects the inputs, makes the output and state
 * folders and takes the lock. It then makes one Job per input in this shard, removes files left by
 * killed runs and queues pending jobs largest first. schedule hashes each input and skips it when
 * its state record still matches; otherwise it forks a worker that executes this same program.
 * Each worker's WAV and analysis fill the job's SummaryRow and a new record, and finish writes the
 * CSV and JSON summaries and picks the exit status.
 */
#include "BatchCommand.h"

#include "AudioFile.h"
#include "BatchInputs.h"
#include "BatchLock.h"
#include "BatchSummary.h"
#include "OutputFile.h"

#include <sndfile.h>

#include <dirent.h>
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
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace tessivo::cli
{
namespace
{

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A worker that exits with kUsageError reports a bad setting, which stops the whole batch rather
// than only its file.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;
// The batch's own files: records, summaries and the lock. No input's outputs may land here.
constexpr const char* kStateFolder = ".tessivo-batch";
// How often the progress line may be redrawn, and the longest sigtimedwait waits before reaping
// again.
constexpr auto kProgressInterval = std::chrono::milliseconds (250);

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

std::string secondsText (double seconds)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point a '.' whatever the global locale says.
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (1) << seconds;
    return out.str();
}

std::string clockText (double seconds)
{
    // Rounds to whole seconds first: 125.6 s gives 126, shown as 2:06; minutes are not wrapped
    // into hours.
    const auto whole = static_cast<long> (seconds + 0.5);
    std::ostringstream out;
    out << whole / 60 << ':' << std::setw (2) << std::setfill ('0') << whole % 60;
    return out.str();
}

std::string withoutExtension (const std::string& relative)
{
    const auto slash = relative.rfind ('/');
    const auto dot = relative.rfind ('.');
    // A dot counts only after the first character of the last path element, so "a/.hidden" and
    // "b.d/x" stay whole while "a/song.flac" gives "a/song".
    return dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1)
               ? relative.substr (0, dot)
               : relative;
}

/** Written whole under a temporary name, then renamed, as the process outputs are. */
bool writeWhole (const std::string& path, const std::string& text)
{
    OutputFile output;
    // Each step runs only if the one before it succeeded; the result is false if any of them
    // failed.
    return output.prepare (path, FileStatus {}, {}).wasOk() &&
           output.writeBytes (text.data(), text.size()).wasOk() && output.commit().wasOk();
}

bool makeFolders (const fs::path& folder)
{
    std::error_code error;
    fs::create_directories (folder, error);
    // The error from create_directories is not checked; a folder that already existed counts as
    // success, since only is_directory decides.
    return fs::is_directory (folder, error);
}

int coresAvailable()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    // The CPUs this process may run on according to its affinity mask, else the online count,
    // never below 1.
    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
    return static_cast<int> (std::max (1L, sysconf (_SC_NPROCESSORS_ONLN)));
}

/** Everything that decides the processed bytes, so a change of any of them makes earlier outputs stale. */
std::uint64_t settingsKey (const BatchOptions& options)
{
    // Settings go in the order given, one per line, so the same settings in another order give
    // another key and every file is processed again.
    std::string text = "tessivo " TESSIVO_VERSION "\nblock " + std::to_string (options.blockSize) +
                       "\nanalyze " + (options.analyzeTrack ? "1" : "0") + "\n";
    for (const auto& setting : options.settings)
        text += setting.id + "=" + setting.value + "\n";
    return hashText (text);
}

std::string roleOf (const BatchOptions& options)
{
    // The last trackRole setting wins; with none the row reads Auto.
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
    // An empty status means the file is still pending or running; drawProgress counts every
    // non-empty one as done.
    SummaryRow row;
    // Input size in bytes, used only to order the queue; it stays 0 when stat fails.
    off_t size = 0;
};

/** A line that "process" printed last on its standard error, without the program's prefix. */
std::string lastMessage (int descriptor)
{
    std::string text;
    // The worker's standard error shares this descriptor's offset, which its writes left at the
    // end, so reading starts from offset 0.
    if (lseek (descriptor, 0, SEEK_SET) == 0)
    {
        char chunk[4096];
        for (ssize_t n; (n = read (descriptor, chunk, sizeof (chunk))) > 0;)
            text.append (chunk, static_cast<size_t> (n));
    }
    // Trailing line ends are stripped before the last newline is searched, so a message ending in
    // "\n" gives its own line, not an empty one.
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

// One batch run, from taking the lock to the summaries: the job table, the queue of waiting job
// indices and the running workers.
class Batch
{
public:
    // The progress line is drawn only when standard error is a terminal; a jobs option of 0 or
    // less means one worker per available core.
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
        std::string locked;
        // take receives the lock file's path, the output folder, the shard and the wait option; on
        // refusal it leaves the message in locked.
        if (! lock.take (at (std::string (kStateFolder) + "/lock"), options.outputDir, options.shardIndex,
                         options.shardCount, options.wait, locked))
        {
            err << "tessivo-cli: " << locked << '\n';
            return kFailure;
        }
        for (const auto& input : collected.files)
            if (inShard (input.relative, options.shardIndex, options.shardCount))
                addJob (input);
        // Runs after every job is added, since leftovers are matched against the names of all
        // jobs, and after the lock is taken.
        removeLeftovers();

        // Longest first, so the last file to finish is a short one.
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].row.status.empty())
                waiting.push_back (i);
        // Jobs that addJob already failed never enter the queue; stable_sort keeps the collected
        // order among files of equal size.
        std::stable_sort (waiting.begin(), waiting.end(),
                          [this] (size_t a, size_t b) { return all[a].size > all[b].size; });

        const int status = schedule();
        // A bad setting returns at once, without summaries.
        if (status == kUsageError)
            return status;
        return finish();
    }

private:
    struct Worker
    {
        pid_t pid = -1;
        size_t job = 0;
        // The memfd that holds the worker's standard error; collect reads and closes it.
        int messages = -1;
        Clock::time_point started;
    };

    void addJob (const BatchInput& input)
    {
        Job job;
        job.input = input;
        // Outputs mirror the input's relative path under the output folder, with only the
        // extension changed.
        const auto stem = withoutExtension (input.relative);
        job.outputs.push_back (stem + ".wav");
        if (options.writeReport)
            job.outputs.push_back (job.reportPath = stem + ".report.txt");
        if (options.writeJson)
            job.outputs.push_back (job.jsonPath = stem + ".json");
        // Named for this run, so that no other process ever writes or removes it.
        job.analysisPath = options.writeJson ? job.jsonPath
                                             : std::string (kStateFolder) + "/" + stem + ".analysis." +
                                                   std::to_string (getpid()) + ".json";
        // The record sits under the state folder at the same relative stem, so a rerun finds it
        // from the input's path alone.
        job.statePath = std::string (kStateFolder) + "/" + stem + ".state.json";
        job.row.path = input.relative;
        job.row.role = role;
        struct stat status
        {
        };
        // A file stat cannot read keeps size 0 and sorts last; hashing it later reports the
        // problem.
        if (stat (input.path.c_str(), &status) == 0)
            job.size = status.st_size;

        // The first element of the relative path is compared, so only inputs under a top-level
        // .tessivo-batch fail here; "a.wav" and "a.flac" both give stem "a", and the later one
        // fails.
        if (*fs::path (input.relative).begin() == kStateFolder)
            fail (job, "its outputs would land among the batch's own files in " + at (kStateFolder));
        else if (const auto taken = stems.find (stem); taken != stems.end())
            fail (job, "its outputs would overwrite those of " + all[taken->second].input.path);
        else
            stems.emplace (stem, all.size());
        // Every job is kept, failed ones too, so each input appears in the summary.
        all.push_back (std::move (job));
    }

    /** What a run killed outright left of this run's files: the outputs' temporaries and the worker's
     * analyses. Only names this run would make itself, so other shards' files and the user's stay. */
    void removeLeftovers() const
    {
        // prefixes: per folder, the temporary-name prefixes of every file this run writes;
        // stemsIn: per folder, the stems whose worker analyses may lie there.
        std::map<fs::path, std::set<std::string>> prefixes, stemsIn;
        const auto own = [this, &prefixes] (const std::string& relative)
        {
            const auto path = root / relative;
            prefixes[path.parent_path()].insert (temporaryPrefix (path.filename().string()));
        };
        for (const auto& job : all)
        {
            for (const auto& output : job.outputs)
                own (output);
            own (job.statePath);
            const auto analyses = root / kStateFolder / withoutExtension (job.input.relative);
            stemsIn[analyses.parent_path()].insert (analyses.filename().string());
        }
        // The shard's own summary files are written by writeWhole too and can leave temporaries.
        for (const auto* ending : { ".csv", ".json" })
            own (std::string (kStateFolder) + "/" + summaryName() + ending);

        std::set<fs::path> folders;
        for (const auto& [folder, names] : prefixes)
            folders.insert (folder);
        for (const auto& [folder, names] : stemsIn)
            folders.insert (folder);
        for (const auto& folder : folders)
        {
            const std::unique_ptr<DIR, int (*) (DIR*)> listing (opendir (folder.c_str()), closedir);
            if (listing == nullptr)
                continue;
            const auto& ownPrefixes = prefixes[folder];
            const auto& stemNames = stemsIn[folder];
            std::vector<std::string> leftovers;
            while (const auto* entry = readdir (listing.get()))
            {
                const std::string name = entry->d_name;
                const bool temporary = isTemporaryOf (name, ownPrefixes);
                // inner is the name without its first character and its last kTemporaryRandomChars
                // + 1 characters, so a temporary of an analysis file can be matched by the
                // analysis name inside it.
                const auto inner = temporary || name.size() <= kTemporaryRandomChars + 2
                                       ? std::string()
                                       : name.substr (1, name.size() - kTemporaryRandomChars - 2);
                if (temporary || isAnalysisOf (name, stemNames) ||
                    (name[0] == '.' && isTemporaryOf (name, { temporaryPrefix (inner) }) &&
                     isAnalysisOf (inner, stemNames)))
                    leftovers.push_back (name);
            }
            // Names are gathered first and removed after the listing; lstat means only regular
            // files go, and a symlink with a matching name is left alone.
            for (const auto& name : leftovers)
                if (struct stat status {};
                    lstat ((folder / name).c_str(), &status) == 0 && S_ISREG (status.st_mode))
                    unlink ((folder / name).c_str());
        }
    }

    /** "STEM.analysis.PID.json", as a run of this batch names a worker's analysis. */
    static bool isAnalysisOf (const std::string& name, const std::set<std::string>& stemNames)
    {
        // "song.analysis.1234.json" with stem "song" matches: the base is "song.analysis.1234",
        // its last part is all digits and "song.analysis." ends with the middle.
        // "song.analysis.json" does not.
        const std::string ending = ".json", middle = ".analysis.";
        if (name.size() <= ending.size() ||
            name.compare (name.size() - ending.size(), ending.size(), ending) != 0)
            return false;
        const auto base = name.substr (0, name.size() - ending.size());
        const auto dot = base.rfind ('.');
        if (dot == std::string::npos || dot + 1 == base.size() ||
            ! std::all_of (base.begin() + static_cast<long> (dot) + 1, base.end(),
                           [] (char c) { return c >= '0' && c <= '9'; }))
            return false;
        const auto stemAndMiddle = base.substr (0, dot + 1);
        return stemAndMiddle.size() > middle.size() &&
               stemAndMiddle.compare (stemAndMiddle.size() - middle.size(), middle.size(), middle) == 0 &&
               stemNames.count (stemAndMiddle.substr (0, stemAndMiddle.size() - middle.size())) != 0;
    }

    std::string summaryName() const
    {
        // Shard 2 of 4 gives "summary-shard-2-of-4"; an unsharded run gives "summary".
        return options.shardCount > 1 ? "summary-shard-" + std::to_string (options.shardIndex) + "-of-" +
                                            std::to_string (options.shardCount)
                                      : "summary";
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
        // A missing record means the file has not been done.
        std::ifstream in (at (job.statePath));
        if (! in)
            return false;
        try
        {
            // A missing key or value of the wrong type throws, and the catch below treats that as
            // not done.
            const auto state = Json::parse (in);
            if (state.at ("inputHash") != hexText (job.inputHash) || state.at ("settings") != hexText (key))
                return false;
            for (const auto& output : job.outputs)
            {
                const auto& recorded = state.at ("outputs").at (output);
                struct stat status
                {
                };
                // Size is compared before hashing, so an output of another length is found without
                // reading it.
                if (stat (at (output).c_str(), &status) != 0 || ! recorded.at ("size").is_number_integer() ||
                    status.st_size != recorded.at ("size").get<off_t>())
                    return false;
                const auto hashed = hashRegularFile (at (output));
                if (! hashed.problem.empty() || recorded.at ("hash") != hexText (hashed.hash))
                    return false;
            }
            // The record gives only what was measured; which file it is and where its output went
            // come from the job, whatever the record says.
            const auto recorded = rowFromJson (state.at ("row"));
            const auto path = job.row.path;
            job.row = recorded;
            job.row.path = path;
            job.row.output = job.outputs.front();
            job.row.role = role;
            job.row.reason.clear();
        }
        catch (const std::exception&)
        {
            return false;
        }
        // A skipped file reports no time spent on it.
        job.row.status = kSkipped;
        job.row.seconds = 0.0;
        return true;
    }

    void launch (size_t index)
    {
        auto& job = all[index];
        // The report and JSON share the WAV's stem and folder, so these three cover every folder
        // written.
        for (const auto& relative : { job.outputs.front(), job.analysisPath, job.statePath })
            if (! makeFolders ((root / relative).parent_path()))
            {
                fail (job, "cannot make the folder of " + at (relative));
                return;
            }
        // The batch reads the outputs back; a FIFO there would hold it up.
        auto written = job.outputs;
        written.push_back (job.analysisPath);
        for (const auto& relative : written)
            if (struct stat status {};
                stat (at (relative).c_str(), &status) == 0 && ! S_ISREG (status.st_mode))
            {
                fail (job, at (relative) + " is there and is not a regular file");
                return;
            }

        // A path starting with '-' would read as an option.
        const auto inputPath = job.input.path.front() == '-' ? "./" + job.input.path : job.input.path;
        // Every option the batch was given goes to each worker, so the worker's output depends on
        // the same settings that settingsKey covers.
        std::vector<std::string> words { "tessivo-cli",
                                         "process",
                                         inputPath,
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
        // argv points into the strings in words, which stay alive through the fork and execv.
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        Worker worker;
        worker.job = index;
        // An in-memory file rather than a pipe: a worker that writes a lot never blocks on a full
        // pipe, and lastMessage reads it after exit. CLOEXEC keeps it out of other workers, while
        // the dup2 copy stays open in this worker.
        worker.messages = memfd_create ("tessivo-batch-worker", MFD_CLOEXEC);
        if (worker.messages < 0)
        {
            fail (job, std::string ("cannot start a worker: ") + std::strerror (errno));
            return;
        }
        // Taken before fork: if the batch dies before prctl takes effect, getppid already differs
        // and the child quits.
        const pid_t parent = getpid();
        worker.started = Clock::now();
        worker.pid = fork();
        if (worker.pid == 0)
        {
            // A worker whose batch is gone stops too, removing its temporary files as on any SIGTERM.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit (127);
            // Restores the mask saved in schedule; a blocked mask would otherwise pass through
            // execv to the worker.
            sigprocmask (SIG_SETMASK, &unblocked, nullptr);
            // The worker gets nothing on standard input and its standard output is discarded; only
            // standard error is kept.
            const int nothing = open ("/dev/null", O_RDWR);
            dup2 (nothing, STDIN_FILENO);
            dup2 (nothing, STDOUT_FILENO);
            dup2 (worker.messages, STDERR_FILENO);
            // /proc/self/exe runs this same binary whatever PATH holds; 127 reports that execv
            // failed.
            execv ("/proc/self/exe", argv.data());
            _exit (127);
        }
        if (worker.pid < 0)
        {
            // The child never started, so its memfd is closed here instead of in collect.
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
        // The message must be read before the descriptor is closed.
        const auto message = lastMessage (worker.messages);
        close (worker.messages);

        if (WIFSIGNALED (status))
            return fail (job, "worker died of signal " + std::to_string (WTERMSIG (status)) + " (" +
                                  strsignal (WTERMSIG (status)) + ")");
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            // Exit status 2 is a bad setting; keeping its message stops schedule after this
            // worker.
            if (WIFEXITED (status) && WEXITSTATUS (status) == kUsageError)
                settingsError = message;
            return fail (job, message.empty()
                                  ? "worker exited with status " + std::to_string (WEXITSTATUS (status))
                                  : message);
        }

        SF_INFO info {};
        // Opening the written WAV checks that it reads as audio; its rate, channels and frame
        // count fill the row.
        SoundFile wav (sf_open (at (job.outputs.front()).c_str(), SFM_READ, &info));
        std::ifstream analysisFile (at (job.analysisPath));
        try
        {
            // A rate of 0 or below is refused here, which keeps the division for the duration from
            // dividing by zero.
            if (wav == nullptr || info.samplerate <= 0 || ! analysisFile)
                return fail (job, "the worker's outputs are missing");
            fillFromAnalysis (job.row, Json::parse (analysisFile));
        }
        catch (const std::exception& e)
        {
            return fail (job, std::string ("the worker's analysis cannot be read: ") + e.what());
        }
        job.row.sampleRate = info.samplerate;
        job.row.channels = info.channels;
        // 441000 frames at 44100 Hz gives 10.0 s.
        job.row.durationSeconds = static_cast<double> (info.frames) / info.samplerate;
        job.row.output = job.outputs.front();
        job.row.status = kProcessed;
        // Without --json the analysis was a hidden file in the state folder, needed only for the
        // row.
        if (! options.writeJson)
            unlink (at (job.analysisPath).c_str());

        Json outputs = Json::object();
        for (const auto& output : job.outputs)
        {
            struct stat fileStatus
            {
            };
            const auto hashed = hashRegularFile (at (output));
            if (stat (at (output).c_str(), &fileStatus) != 0 || ! hashed.problem.empty())
                return fail (job, "cannot read back " + at (output));
            // Size and hash of each output let alreadyDone judge later whether it is unchanged.
            outputs[output] = Json { { "size", fileStatus.st_size }, { "hash", hexText (hashed.hash) } };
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
        // SIGCHLD and the stop signals are blocked, so they queue for sigtimedwait instead of
        // killing the batch; unblocked receives the previous mask.
        sigset_t watched;
        sigemptyset (&watched);
        for (const int signalNumber : { SIGCHLD, SIGINT, SIGTERM, SIGHUP })
            sigaddset (&watched, signalNumber);
        sigprocmask (SIG_BLOCK, &watched, &unblocked);

        // The stop signals are held for sigtimedwait; reading a long input asks after them between chunks.
        const auto stopAsked = [&watched]
        {
            sigset_t pending;
            sigpending (&pending);
            for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
                if (sigismember (&watched, signalNumber) != 0 && sigismember (&pending, signalNumber) != 0)
                    return true;
            return false;
        };

        int caught = 0;
        // Runs until a stop signal, a bad setting, or an empty queue with no worker left.
        while (caught == 0 && settingsError.empty() && (! waiting.empty() || ! running.empty()))
        {
            bool stopping = false;
            // Fills free worker slots from the front of the queue; a skipped or failed file frees
            // its slot at once for the next.
            while (! stopping && static_cast<int> (running.size()) < jobs && ! waiting.empty())
            {
                const auto index = waiting.front();
                auto& job = all[index];
                // Hashing reads the whole input and asks stopAsked between chunks, so a stop
                // during a long file is not held up until the hash ends.
                const auto hashed = hashRegularFile (job.input.path, stopAsked);
                if (hashed.stopped)
                {
                    stopping = true;
                    break;
                }
                // Popped only after a full hash, so a file whose hash was stopped stays waiting
                // and is marked interrupted.
                waiting.pop_front();
                job.inputHash = hashed.hash;
                if (! hashed.problem.empty())
                    fail (job, hashed.problem);
                else if (! alreadyDone (job))
                    launch (index);
            }
            drawProgress();
            // With no worker running, the loop goes back to the queue straight away instead of
            // waiting for a signal.
            if (running.empty() && ! stopping)
                continue;

            // When a stop is already pending the wait is zero and sigtimedwait takes it at once;
            // otherwise it waits up to 250 ms, then redraws progress.
            const timespec wait { 0, stopping ? 0 : std::chrono::nanoseconds (kProgressInterval).count() };
            const int signalNumber = sigtimedwait (&watched, nullptr, &wait);
            // SIGCHLD only wakes the loop; several exits may arrive as one signal, so reapWorkers
            // reaps all ended workers.
            if (signalNumber > 0 && signalNumber != SIGCHLD)
                caught = signalNumber;
            reapWorkers (WNOHANG);
        }

        if (caught != 0 || ! settingsError.empty())
        {
            std::vector<size_t> stopped (waiting.begin(), waiting.end());
            for (const auto& worker : running)
            {
                // Each worker gets SIGTERM so it removes its temporary files as it stops.
                kill (worker.pid, SIGTERM);
                stopped.push_back (worker.job);
            }
            // Blocking reap: collect runs for every killed worker before the rows are marked.
            reapWorkers (0);
            for (const auto index : stopped)
                if (auto& row = all[index].row; row.status != kProcessed)
                {
                    row.status = kInterrupted;
                    row.reason.clear();
                }
        }
        clearProgress();
        // Restores the mask before finish, so that a re-raised signal is delivered instead of
        // staying blocked.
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
            // With WNOHANG, 0 means no child has ended yet; -1 means there are no children left.
            const pid_t pid = waitpid (-1, &status, flags);
            if (pid <= 0)
                return;
            const auto worker = std::find_if (running.begin(), running.end(),
                                              [pid] (const Worker& w) { return w.pid == pid; });
            // A pid not in running is not one of this batch's workers and is passed over.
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
        // Rows go out sorted by path, whatever order the files finished in.
        std::sort (rows.begin(), rows.end(),
                   [] (const SummaryRow& a, const SummaryRow& b) { return a.path < b.path; });

        const auto name = summaryName();
        const auto csvPath = at (std::string (kStateFolder) + "/" + name + ".csv");
        // The JSON summary is written only if the CSV was.
        bool written =
            writeWhole (csvPath, summaryCsvText (rows)) &&
            writeWhole (at (std::string (kStateFolder) + "/" + name + ".json"), summaryJsonText (rows));
        if (! written)
            err << "tessivo-cli: cannot write the summary in " << options.outputDir << '\n';
        out << "tessivo-cli batch: " << totalsText (rows) << " in " << secondsText (secondsSince (started))
            << " s; summary: " << csvPath << '\n'
            << std::flush;

        // The default action is restored and the signal raised again after the summaries are
        // written, so the batch ends as killed by the signal it was stopped with.
        if (interruptedBy != 0)
        {
            signal (interruptedBy, SIG_DFL);
            raise (interruptedBy);
        }
        // Failed or interrupted rows make the exit status 1.
        const bool anyFailed =
            std::any_of (rows.begin(), rows.end(),
                         [] (const SummaryRow& r) { return r.status != kProcessed && r.status != kSkipped; });
        return anyFailed || ! written ? kFailure : 0;
    }

    void drawProgress()
    {
        // Redrawn at most once per kProgressInterval, however often schedule calls it.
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
        // From the average time per finished file: 10 of 40 done in 60 s gives 60 / 10 × 30 = 180
        // s, shown as 3:00.
        if (done > 0 && done < all.size())
            line += ", ETA " + clockText (elapsed / static_cast<double> (done) *
                                          static_cast<double> (all.size() - done));
        std::string now;
        for (const auto& worker : running)
            now += (now.empty() ? "" : ", ") + all[worker.job].input.relative;
        if (! now.empty())
            line += "; now: " + now;

        winsize size {};
        // Cut to one column short of the terminal width, so the line never wraps and the carriage
        // return can still overwrite it.
        if (ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
            line = line.substr (0, size.ws_col - 1);
        // "\r\033[K" goes back to the start of the line and clears it before the new text.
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
    // The settingsKey of this run, stored in each record and compared by alreadyDone.
    const std::uint64_t key;
    const std::string role;
    const int jobs;
    const bool showProgress;
    BatchLock lock;

    std::vector<Job> all;
    // Each stem taken so far, mapped to the index in all of the first job that took it.
    std::map<std::string, size_t> stems;
    // Indices into all, largest input first; only schedule pops from it.
    std::deque<size_t> waiting;
    std::vector<Worker> running;
    // The signal mask from before schedule blocked the watched signals; workers and the end of
    // schedule restore it.
    sigset_t unblocked {};
    // The last message of a worker that exited with kUsageError; non-empty stops scheduling.
    std::string settingsError;
    // The stop signal schedule took, 0 if none; finish raises it again.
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

// Combines the summaries found in several folders into one summary.csv and summary.json under the
// first input folder's state folder, or under the output folder when one is given. Each folder
// gives either its shard summaries or its single summary.json. Shard counts must agree, every
// shard index from 0 up must be present exactly once, and no file path may appear in two
// summaries.
int runMerge (const BatchOptions& options, std::ostream& out, std::ostream& err)
{
    struct Summary
    {
        std::string path;
        int index = 0, count = 1;
    };
    // Index and count take at most seven digits each, which keeps stoi from overflowing.
    static const std::regex shardName (R"(summary-shard-([0-9]{1,7})-of-([0-9]{1,7})\.json)");
    const auto refuse = [&err] (const std::string& message)
    {
        err << "tessivo-cli: " << message << '\n';
        return kFailure;
    };

    std::vector<Summary> summaries;
    for (const auto& folder : options.inputs)
    {
        // Where this version keeps them, else where earlier versions did.
        std::vector<Summary> found;
        // The state folder is searched first; the folder itself is searched only when the state
        // folder has no summary.
        for (const auto& where : { fs::path (folder) / kStateFolder, fs::path (folder) })
        {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator (where, error))
            {
                const auto name = entry.path().filename().string();
                if (std::smatch match; std::regex_match (name, match, shardName))
                    found.push_back ({ entry.path().string(), std::stoi (match[1]), std::stoi (match[2]) });
            }
            // A plain summary.json counts only when no shard summary is beside it; it takes shard
            // index 0 of a count of 1.
            if (found.empty() && fs::exists (where / "summary.json", error))
                found.push_back ({ (where / "summary.json").string() });
            if (! found.empty())
                break;
        }
        if (found.empty())
            return refuse ("no batch summary in " + folder);
        // Within one folder, summaries are taken in order of their paths.
        std::sort (found.begin(), found.end(),
                   [] (const Summary& a, const Summary& b) { return a.path < b.path; });
        summaries.insert (summaries.end(), found.begin(), found.end());
    }

    // Shards of one count split one batch; anything else beside them is from another run.
    const auto& first = summaries.front();
    std::map<int, std::string> shards;
    for (const auto& summary : summaries)
    {
        if (summary.count != first.count)
            return refuse ("shard summaries of different counts: " + summary.path + " is shard " +
                           std::to_string (summary.index) + " of " + std::to_string (summary.count) + ", " +
                           first.path + " of " + std::to_string (first.count) +
                           "; remove the summaries of the run that is not wanted");
        if (summary.index >= summary.count)
            return refuse (summary.path + " names a shard past its count");
        // Summaries of count 1 are not tracked by index, so several unsharded summaries can be
        // merged.
        if (summary.count == 1)
            continue;
        if (const auto [taken, added] = shards.emplace (summary.index, summary.path); ! added)
            return refuse ("shard " + std::to_string (summary.index) + " of " +
                           std::to_string (summary.count) + " is there twice: " + taken->second + " and " +
                           summary.path);
    }
    // Every index from 0 to count - 1 must have a summary.
    if (first.count > 1)
        for (int k = 0; k < first.count; ++k)
            if (shards.count (k) == 0)
                return refuse ("shard " + std::to_string (k) + " of " + std::to_string (first.count) +
                               " is missing: its summary is not in any folder named");

    // Keyed by the file's path, so the merged rows come out sorted by path and a path in two
    // summaries is refused.
    std::map<std::string, std::pair<SummaryRow, std::string>> merged;
    for (const auto& summary : summaries)
    {
        std::vector<SummaryRow> rows;
        std::string message;
        if (! readSummaryJson (summary.path, rows, message))
            return refuse (message);
        for (auto& row : rows)
        {
            const auto path = row.path;
            if (const auto [taken, added] =
                    merged.emplace (path, std::pair { std::move (row), summary.path });
                ! added)
                return refuse (path + " is in two summaries: " + taken->second.second + " and " +
                               summary.path);
        }
    }

    std::vector<SummaryRow> rows;
    for (auto& [path, row] : merged)
        rows.push_back (std::move (row.first));
    // Without an output folder the merge lands in the first input folder's state folder.
    const auto target =
        fs::path (options.outputDir.empty() ? options.inputs.front() : options.outputDir) / kStateFolder;
    if (! makeFolders (target) || ! writeWhole ((target / "summary.csv").string(), summaryCsvText (rows)) ||
        ! writeWhole ((target / "summary.json").string(), summaryJsonText (rows)))
        return refuse ("cannot write the merged summary in " + target.string());
    out << "tessivo-cli batch --merge: " << totalsText (rows)
        << "; summary: " << (target / "summary.csv").string() << '\n';
    // As in finish, any row that was neither processed nor skipped makes the exit status 1.
    const bool anyFailed =
        std::any_of (rows.begin(), rows.end(),
                     [] (const SummaryRow& r) { return r.status != kProcessed && r.status != kSkipped; });
    return anyFailed ? kFailure : 0;
}

} // namespace tessivo::cli
