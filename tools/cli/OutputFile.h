#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace tessivo::cli
{

using FileStatus = struct stat;

/** Where one output goes, decided before anything is written. A regular file (or a new one) is written
 * under a hidden temporary name beside it and renamed onto it when complete; a symbolic link is followed,
 * so the file it points to is the one replaced; a character device or FIFO (/dev/null, a pipe) is written
 * directly. */
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    /** Checks the output named path: refuses a folder, anything that is neither a regular file, a character
     * device nor a FIFO, a missing folder, the input file itself (same device and inode, however named)
     * and a file another output already takes. */
    juce::Result prepare (const std::string& path, const FileStatus& input,
                          const std::vector<OutputFile*>& others);

    /** A descriptor to write the content to, from its start: the temporary file; for a device or FIFO a
     * private unnamed file when seekable is asked for (a WAV header is finished last), else the target
     * itself. -1 when it cannot be opened. */
    int open (bool seekable);

    /** Opens without asking for seeking and writes the bytes. */
    juce::Result writeBytes (const void* data, size_t size);

    /** Puts the written content in place: renames the temporary file, or copies the private one into the
     * device or FIFO. */
    juce::Result commit();

    /** "cannot write PATH", for any failure while writing. */
    juce::Result cannotWrite() const;

    /** Removes any temporary files that are still registered; async-signal-safe. */
    static void removeTemporaryFilesNow();

private:
    void discard();

    std::string named;  // as given
    std::string target; // after following symbolic links
    bool direct = false;
    bool staged = false;
    bool exists = false;
    FileStatus targetStatus {};
    std::string temporary;
    int descriptor = -1;
    int slot = -1;
};

/** Installs SIGINT, SIGTERM and SIGHUP handlers that remove the outputs' temporary files and then die of
 * the signal as before. */
void removeTemporaryFilesOnSignals();

} // namespace tessivo::cli
