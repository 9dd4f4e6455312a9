/*
 * Gathers the audio files a batch run works on from named files, folders searched recursively and
 * "@"-prefixed list files, giving each a path and a relative name. collectBatchInputs passes each
 * named entry to addNamed. A non-folder is taken as is. A folder is walked, skipping hidden
 * entries, the output folder, links to folders and names whose extension libsndfile does not list.
 * The list is then sorted and exact duplicates dropped. hashRegularFile hashes a regular file's
 * bytes with XXH3 in 64 KiB chunks and can be stopped between chunks, while hashText, hexText and
 * inShard turn names into hashes, fixed-width hex and shard membership.
 */
#include "BatchInputs.h"

#include <sndfile.h>
#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <tuple>

namespace tessivo::cli
{
namespace
{

namespace fs = std::filesystem;

std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(),
                    [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return text;
}

/** The extensions of every major format libsndfile was built with, less headerless raw. */
const std::set<std::string>& audioExtensions()
{
    // Built once on first use; aif, aifc and wave are seeded by hand alongside whatever extensions
    // libsndfile reports.
    static const std::set<std::string> extensions = []
    {
        std::set<std::string> found { "aif", "aifc", "wave" };
        // Starts at zero, so the loop adds nothing unless libsndfile fills in the count.
        int count = 0;
        sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof (count));
        for (int i = 0; i < count; ++i)
        {
            SF_FORMAT_INFO info {};
            info.format = i;
            if (sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof (info)) == 0 &&
                info.extension != nullptr && std::string (info.extension) != "raw")
                found.insert (lowerCase (info.extension));
        }
        return found;
    }();
    return extensions;
}

bool isAudioName (const fs::path& path)
{
    const auto extension = path.extension().string();
    // The dot is dropped and case ignored, so "Take.WAV" is looked up as "wav"; the size check
    // rejects names with no extension or a bare trailing dot.
    return extension.size() > 1 && audioExtensions().count (lowerCase (extension.substr (1))) != 0;
}

bool isHidden (const fs::path& path)
{
    const auto name = path.filename().string();
    return ! name.empty() && name[0] == '.';
}

std::string relativeOfNamed (const std::string& named)
{
    // A name that is absolute, climbs with "..", or normalizes to empty or "." keeps only its last
    // part, e.g. "/data/a.wav" gives "a.wav" and "../x/b.flac" gives "b.flac", while "set/./c.wav"
    // gives "set/c.wav".
    const auto normal = fs::path (named).lexically_normal();
    bool climbs = false;
    for (const auto& part : normal)
        climbs = climbs || part == "..";
    if (normal.is_absolute() || climbs || normal.empty() || normal == ".")
        return normal.filename().string();
    return normal.generic_string();
}

std::string typeName (mode_t mode)
{
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISCHR (mode))
        return "a character device";
    if (S_ISBLK (mode))
        return "a block device";
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISSOCK (mode))
        return "a socket";
    return "not a plain file";
}

bool sameFolder (const fs::path& a, const fs::path& b)
{
    std::error_code error;
    // Any error, such as an output folder that does not exist yet, yields false, so the folder is
    // searched.
    return fs::equivalent (a, b, error);
}

std::string addNamed (const std::string& named, const fs::path& outputDir, std::vector<BatchInput>& files)
{
    std::error_code error;
    // Anything that is not a folder, or cannot be checked, is added without an extension or
    // existence check; problems show up later when it is hashed.
    if (! fs::is_directory (named, error))
    {
        files.push_back ({ named, relativeOfNamed (named) });
        return {};
    }

    const fs::path root (named);
    std::error_code searching;
    // Symlinked folders are not followed, and a failure to open the root lands in searching, which
    // ends the loop before its first step.
    fs::recursive_directory_iterator it (root, fs::directory_options::none, searching);
    for (const fs::recursive_directory_iterator end; ! searching && it != end; it.increment (searching))
    {
        const auto& path = it->path();
        // True only for a real folder, not a link to one; query errors make these false.
        const bool folder = it->is_directory (error) && ! it->is_symlink (error);
        if (isHidden (path) || (folder && sameFolder (path, outputDir)))
        {
            // Keeps the walk out of hidden folders and the output folder, so results written there
            // are never taken as inputs.
            if (folder)
                it.disable_recursion_pending();
            continue;
        }
        // A link to a folder is neither searched (it may loop) nor taken as a file.
        if (folder || fs::is_directory (path, error) || ! isAudioName (path))
            continue;
        // The relative name excludes the named folder itself, e.g. root "in" and "in/a/b.wav" give
        // "a/b.wav".
        files.push_back ({ path.string(), path.lexically_relative (root).generic_string() });
    }
    if (searching)
        return "cannot search folder " + named + ": " + searching.message();
    return {};
}

} // namespace

BatchInputsResult collectBatchInputs (const std::vector<std::string>& named, const std::string& outputDir)
{
    BatchInputsResult result;
    const fs::path output (outputDir);
    for (const auto& entry : named)
    {
        std::string error;
        // A lone "@" is treated as an ordinary name.
        if (entry.size() > 1 && entry[0] == '@')
        {
            std::ifstream list (entry.substr (1));
            if (! list)
            {
                result.error = "cannot read list " + entry.substr (1);
                // Returns at the first failure with ok left false; files gathered so far stay in
                // the result.
                return result;
            }
            for (std::string line; std::getline (list, line);)
            {
                // Strips the carriage return left by CRLF line endings.
                if (! line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.empty() || line[0] == '#')
                    continue;
                if (error = addNamed (line, output, result.files); ! error.empty())
                    break;
            }
        }
        else
            error = addNamed (entry, output, result.files);
        if (! error.empty())
        {
            result.error = error;
            return result;
        }
    }

    // Sorting by relative name then path makes the order independent of argument and directory
    // order; unique then drops only entries equal in both, such as a file named twice.
    std::sort (result.files.begin(), result.files.end(),
               [] (const BatchInput& a, const BatchInput& b)
               { return std::tie (a.relative, a.path) < std::tie (b.relative, b.path); });
    result.files.erase (std::unique (result.files.begin(), result.files.end(),
                                     [] (const BatchInput& a, const BatchInput& b)
                                     { return a.relative == b.relative && a.path == b.path; }),
                        result.files.end());
    result.ok = true;
    return result;
}

std::uint64_t hashText (std::string_view text)
{
    return XXH3_64bits (text.data(), text.size());
}

FileHash hashRegularFile (const std::string& path, const std::function<bool()>& stop)
{
    FileHash result;
    // Non-blocking, so that opening a FIFO does not wait for a writer; nothing but a regular file is read.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        result.problem = "cannot read " + path + ": " + std::strerror (errno);
        return result;
    }
    struct stat status
    {
    };
    // fstat checks the descriptor just opened, so the type tested is that of the file actually
    // read.
    if (fstat (descriptor, &status) != 0)
        result.problem = "cannot read " + path + ": " + std::strerror (errno);
    else if (! S_ISREG (status.st_mode))
        result.problem = path + " is not a regular file (" + typeName (status.st_mode) + ")";
    // The unique_ptr frees the state on every path, including when a problem was already found.
    std::unique_ptr<XXH3_state_t, decltype (&XXH3_freeState)> state (XXH3_createState(), &XXH3_freeState);
    if (result.problem.empty() && (state == nullptr || XXH3_64bits_reset (state.get()) != XXH_OK))
        result.problem = "cannot hash " + path;
    std::array<char, 1 << 16> chunk {};
    while (result.problem.empty())
    {
        // Stop is polled before each chunk, so it takes effect within one 64 KiB read.
        if (stop && stop())
        {
            result.stopped = true;
            result.problem = "stopped";
            break;
        }
        const auto n = read (descriptor, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result.problem = "cannot read " + path + ": " + std::strerror (errno);
        // Zero means end of file; a negative count ends the loop with the problem already
        // recorded.
        if (n <= 0)
            break;
        if (XXH3_64bits_update (state.get(), chunk.data(), static_cast<size_t> (n)) != XXH_OK)
            result.problem = "cannot hash " + path;
    }
    close (descriptor);
    // The digest is taken only when every chunk was read and hashed; otherwise hash keeps its
    // default.
    if (result.problem.empty())
        result.hash = XXH3_64bits_digest (state.get());
    return result;
}

std::string hexText (std::uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    // Writes the low nibble into the last slot first, so 255 becomes "00000000000000ff".
    std::string text (16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<size_t> (i)] = digits[value & 0xf];
    return text;
}

bool inShard (const std::string& relative, int index, int count)
{
    // Count must be above zero, and only an index from 0 to count-1 can match. The shard depends
    // only on the relative name, so each name falls in exactly one shard and keeps it across runs.
    return hashText (relative) % static_cast<std::uint64_t> (count) == static_cast<std::uint64_t> (index);
}

} // namespace tessivo::cli
