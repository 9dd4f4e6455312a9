#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <set>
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

    /** Checks the output named path: refuses a folder or a path without a file name, anything that is
     * neither a regular file, a character device nor a FIFO, a missing folder, the input file itself (same
     * device and inode, however named) and a file another output already takes (the same device and inode,
     * or, for a file still to be made, the same name in the same folder however that folder is written). */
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

    /** "cannot write PATH: " and why, as the system said it where it did, for any failure while writing. */
    juce::Result cannotWrite() const;

    /** "cannot write PATH: " and the reason given, for failures outside this class (the audio encoder's). */
    juce::Result cannotWrite (const std::string& reason) const;

    /** Removes any temporary files that are still registered; async-signal-safe. */
    static void removeTemporaryFilesNow();

private:
    void discard();

    std::string named;     // as given
    std::string target;    // after following symbolic links
    std::string canonical; // the target's folder without links or dots, then its name
    bool direct = false;
    bool staged = false;
    bool exists = false;
    FileStatus targetStatus {};
    std::string temporary;
    int descriptor = -1;
    int slot = -1;
    int failure = 0; // errno of the first failed system call while writing
};

/** How many letters and digits mkostemp puts at the end of a temporary's name. */
constexpr size_t kTemporaryRandomChars = 6;

/** What the temporary of an output named name is called before its random characters: ".NAME.". */
std::string temporaryPrefix (const std::string& name);

/** Whether a folder entry's name is a temporary's: one of the prefixes and the random characters. */
bool isTemporaryOf (const std::string& entry, const std::set<std::string>& prefixes);

/** Installs SIGINT, SIGTERM and SIGHUP handlers that remove the outputs' temporary files and then die of
 * the signal as before. Call it from the thread that writes the outputs: the handler runs there, so that
 * the signals it holds back while it makes a temporary wait until the temporary is registered. */
void removeTemporaryFilesOnSignals();

} // namespace tessivo::cli
