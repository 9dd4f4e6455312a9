/*
 * Writes each output so that a regular file is either replaced whole or left as it was, and
 * removes leftovers when a termination signal arrives. prepare resolves links and refuses clashes
 * before any work. open hands out a descriptor: to a hidden temporary beside the target, to a
 * private unnamed file for a seekable write to a device or FIFO, or to the device itself. commit
 * renames or copies the content into place, and discard, also run by the destructor, removes
 * whatever is left. Temporary names sit in a fixed table of slots shared with the signal handler,
 * and each is created and registered with the termination signals blocked.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessivo::cli
{
namespace
{

// Temporary names live in fixed storage so that the signal handler reads them without allocating.
constexpr int kSlots = 8;
// Each slot holds one NUL-terminated path. slotInUse marks the live ones, and the handler reads
// only those.
std::array<std::array<char, PATH_MAX>, kSlots> temporaryNames {};
std::array<volatile sig_atomic_t, kSlots> slotInUse {};

// Takes the first free slot whose path fits with its terminator. It returns -1 when all eight are
// taken or the path is PATH_MAX characters or longer; unregisterTemporary treats that -1 as
// nothing to do.
int registerTemporary (const std::string& path)
{
    for (int i = 0; i < kSlots; ++i)
    {
        if (slotInUse[static_cast<size_t> (i)] != 0 || path.size() >= PATH_MAX)
            continue;
        std::memcpy (temporaryNames[static_cast<size_t> (i)].data(), path.c_str(), path.size() + 1);
        slotInUse[static_cast<size_t> (i)] = 1;
        return i;
    }
    return -1;
}

void unregisterTemporary (int slot)
{
    if (slot >= 0)
        slotInUse[static_cast<size_t> (slot)] = 0;
}

// The thread that installed the handlers: the only one that creates and registers temporaries, so the only
// one whose blocked signals make that step safe.
volatile pid_t handlerThread = 0;

// Runs on the recorded thread: removes the registered temporaries, restores the default action and
// raises the signal again, so the process still ends the way that signal would have ended it.
void onSignal (int signalNumber)
{
    // Another thread took the signal: hand it to the one that may hold it blocked mid-creation.
    if (handlerThread != 0 && gettid() != handlerThread)
    {
        syscall (SYS_tgkill, getpid(), handlerThread, signalNumber);
        return;
    }
    OutputFile::removeTemporaryFilesNow();
    signal (signalNumber, SIG_DFL);
    raise (signalNumber);
}

/** Holds back SIGINT, SIGTERM and SIGHUP for its lifetime, so a file is never created without being
 * registered, nor unregistered while it is still there. */
class TerminationSignalsBlocked
{
public:
    // Saves the thread's previous mask, so the destructor restores it exactly, including any
    // signal that was blocked before. Signals that arrive meanwhile stay pending and are delivered
    // on restore.
    TerminationSignalsBlocked()
    {
        sigset_t set;
        sigemptyset (&set);
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&set, signalNumber);
        pthread_sigmask (SIG_BLOCK, &set, &previous);
    }
    ~TerminationSignalsBlocked() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }
    TerminationSignalsBlocked (const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator= (const TerminationSignalsBlocked&) = delete;

private:
    sigset_t previous {};
};

juce::Result fail (const std::string& message)
{
    return juce::Result::fail (juce::String::fromUTF8 (message.c_str()));
}

// Example: "a.wav" gives ".", "/a.wav" gives "/", and "x/y/a.wav" gives "x/y".
std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

/** Follows symbolic links, dangling ones included, to the path that a write through path would reach. */
bool followLinks (std::string path, std::string& resolved)
{
    // Each hop replaces path with the link's destination, a relative one taken from the link's own
    // folder: "out/a.wav" pointing to "../b.wav" becomes "out/../b.wav". When lstat fails, as at
    // the end of a dangling link, the path so far is the answer. After 40 hops it gives up.
    for (int hops = 0; hops < 40; ++hops)
    {
        FileStatus status {};
        if (lstat (path.c_str(), &status) != 0 || ! S_ISLNK (status.st_mode))
        {
            resolved = path;
            return true;
        }
        std::array<char, PATH_MAX> link {};
        // readlink writes no terminator; one byte of the buffer is kept spare, and length bounds
        // the copy.
        const auto length = readlink (path.c_str(), link.data(), link.size() - 1);
        if (length < 0)
            return false;
        const std::string destination (link.data(), static_cast<size_t> (length));
        path = destination.front() == '/' ? destination : folderOf (path) + "/" + destination;
    }
    return false;
}

// Loops over partial writes and retries on EINTR. A write of zero bytes counts as failure, so the
// loop cannot spin.
bool writeAll (int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = write (descriptor, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t> (n);
    }
    return true;
}

// The umask can only be read by setting it, so it is set to 0 and put straight back. With a mask
// of 022, a new file gets 0644.
mode_t creationMode()
{
    const auto mask = umask (0);
    umask (mask);
    return static_cast<mode_t> (0666 & ~mask);
}

} // namespace

// Example for a NAME_MAX of 255: the name is cut to 247 characters. That gives a 249-character
// prefix, which with the 6 random characters is exactly 255.
std::string temporaryPrefix (const std::string& name)
{
    // A name near the limit is cut so that its temporary still fits.
    return "." + name.substr (0, NAME_MAX - 1 - kTemporaryRandomChars - 1) + ".";
}

// Example: with ".mix.wav." among the prefixes, ".mix.wav.aB3x9Q" matches, while ".mix.wav.a-3x9Q"
// does not, because its last six characters are not all letters and digits.
bool isTemporaryOf (const std::string& entry, const std::set<std::string>& prefixes)
{
    return entry.size() > kTemporaryRandomChars &&
           prefixes.count (entry.substr (0, entry.size() - kTemporaryRandomChars)) != 0 &&
           std::all_of (entry.end() - kTemporaryRandomChars, entry.end(),
                        [] (char c) { return std::isalnum (static_cast<unsigned char> (c)) != 0; });
}

OutputFile::~OutputFile()
{
    discard();
}

// Blocks the signals so the handler never sees a slot half cleared. It can be called any number of
// times, since each step checks or resets its own state.
void OutputFile::discard()
{
    const TerminationSignalsBlocked blocked;
    if (descriptor >= 0)
        close (descriptor);
    descriptor = -1;
    if (! temporary.empty())
        unlink (temporary.c_str());
    unregisterTemporary (slot);
    slot = -1;
    temporary.clear();
}

juce::Result OutputFile::prepare (const std::string& path, const FileStatus& input,
                                  const std::vector<OutputFile*>& others)
{
    // named is kept only for messages; target is what is checked and written.
    named = path;
    if (! followLinks (path, target))
        return fail ("cannot write " + path + ": too many or unreadable symbolic links");

    const auto name = nameOf (target);
    if (name.empty() || name == "." || name == "..")
        return fail ("output needs a file name, not a folder: " + path);

    // exists decides the checks below and, later, the permissions the temporary is given.
    exists = stat (target.c_str(), &targetStatus) == 0;
    if (exists)
    {
        if (S_ISDIR (targetStatus.st_mode))
            return fail ("output is a folder: " + path);
        direct = S_ISCHR (targetStatus.st_mode) || S_ISFIFO (targetStatus.st_mode);
        if (! direct && ! S_ISREG (targetStatus.st_mode))
            return fail ("output is not a regular file, character device or FIFO: " + path);
        // Compared by device and inode, so a hard link to the input or another spelling of its
        // path is refused as well.
        if (targetStatus.st_dev == input.st_dev && targetStatus.st_ino == input.st_ino)
            return fail ("output is the input file: " + path);
    }
    else
    {
        FileStatus folder {};
        // For a file still to be made only its folder must exist; the file itself appears when the
        // temporary is renamed.
        if (stat (folderOf (target).c_str(), &folder) != 0 || ! S_ISDIR (folder.st_mode))
            return fail ("cannot write " + path + ": its folder does not exist");
    }

    // "x.wav", "./x.wav", "dir//x.wav" and "sub/../x.wav" all name one file: its folder without links or
    // dots, and its name.
    std::array<char, PATH_MAX> folder {};
    if (realpath (folderOf (target).c_str(), folder.data()) == nullptr)
        return fail ("cannot write " + path + ": " + std::strerror (errno));
    // canonical lets two outputs that do not exist yet be compared, however their folders are
    // spelled.
    canonical = std::string (folder.data()) + "/" + name;

    // A device or FIFO may take several outputs (/dev/null); a file only one.
    if (! direct)
        for (const auto* other : others)
        {
            // Existing files are compared by inode and by canonical name; new ones by canonical
            // name only.
            const bool sameFile = exists && other->exists &&
                                  other->targetStatus.st_dev == targetStatus.st_dev &&
                                  other->targetStatus.st_ino == targetStatus.st_ino;
            if (sameFile || other->canonical == canonical)
                return fail ("two outputs are named " + path + ": the same file as " + other->named);
        }
    return juce::Result::ok();
}

int OutputFile::open (bool seekable)
{
    // Drops any descriptor and temporary from an earlier open, so calling open again starts from
    // nothing.
    discard();
    // Set for a device or FIFO that needs seeking: the content goes to a private file first and is
    // copied into the target by commit.
    staged = direct && seekable;
    if (direct && ! seekable)
    {
        descriptor = ::open (target.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0)
            failure = errno;
        return descriptor;
    }

    if (staged)
    {
        // An unnamed file: nothing is left behind whatever ends the run.
        const char* folder = std::getenv ("TMPDIR");
        const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
        // O_TMPFILE makes a file with no name. Where that is refused, the fallback makes a named
        // file and unlinks it at once, so only the descriptor reaches it.
        descriptor = ::open (where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor < 0)
        {
            std::string pattern = where + "/.tessivo-cli.XXXXXX";
            descriptor = mkostemp (pattern.data(), O_CLOEXEC);
            if (descriptor >= 0)
                unlink (pattern.c_str());
        }
        if (descriptor < 0)
            failure = errno;
        return descriptor;
    }

    std::string pattern = folderOf (target) + "/" + temporaryPrefix (nameOf (target)) + "XXXXXX";
    {
        // The block spans creation through registration, so no signal can arrive while the file
        // exists on disk but the handler cannot yet find its name.
        const TerminationSignalsBlocked blocked;
        descriptor = mkostemp (pattern.data(), O_CLOEXEC);
        if (descriptor < 0)
        {
            failure = errno;
            return -1;
        }
        temporary = pattern;
        slot = registerTemporary (temporary);
    }
    // mkostemp makes the file private; give it the permissions the target has, or a new file would get.
    // Only those: a setuid or setgid bit copied onto the output would grant what nobody asked for.
    fchmod (descriptor, exists ? (targetStatus.st_mode & 0777) : creationMode());
    return descriptor;
}

juce::Result OutputFile::writeBytes (const void* data, size_t size)
{
    if (open (false) < 0)
        return cannotWrite();
    // failure takes errno before discard runs, so the message still says why the write failed
    // after the temporary is gone.
    if (! writeAll (descriptor, static_cast<const char*> (data), size))
    {
        failure = errno;
        discard();
        return cannotWrite();
    }
    return juce::Result::ok();
}

juce::Result OutputFile::commit()
{
    // Reached when open was never called or an earlier failure already discarded the output.
    if (descriptor < 0)
        return cannotWrite();

    // The first failure's errno is the one that says why.
    const auto check = [this] (bool ok)
    {
        if (! ok && failure == 0)
            failure = errno;
        return ok;
    };
    bool ok = true;
    if (staged)
    {
        // The target is opened for writing without creating or truncating it, as a device or FIFO
        // needs. The private file is rewound and copied in 64 KiB chunks.
        const int out = ::open (target.c_str(), O_WRONLY | O_CLOEXEC);
        ok = check (out >= 0) && check (lseek (descriptor, 0, SEEK_SET) == 0);
        std::array<char, 65536> chunk {};
        while (ok)
        {
            const auto n = read (descriptor, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                ok = check (n == 0);
                break;
            }
            ok = check (writeAll (out, chunk.data(), static_cast<size_t> (n)));
        }
        if (out >= 0 && ! check (close (out) == 0))
            ok = false;
    }

    // The descriptor is closed even after a failed copy, and a failed close also counts as a
    // failed write.
    ok = check (close (descriptor) == 0) && ok;
    descriptor = -1;
    // The temporary sits in the target's own folder, so rename replaces the target in one step;
    // device and FIFO targets have no temporary to rename.
    if (ok && ! direct)
        ok = check (rename (temporary.c_str(), target.c_str()) == 0);
    if (! ok)
    {
        discard();
        return cannotWrite();
    }
    // After the rename the temporary's name belongs to the finished output. Clearing it keeps the
    // destructor's discard from unlinking the result and the handler from removing it.
    unregisterTemporary (slot);
    slot = -1;
    temporary.clear();
    return juce::Result::ok();
}

juce::Result OutputFile::cannotWrite() const
{
    return cannotWrite (failure != 0 ? std::strerror (failure) : "");
}

juce::Result OutputFile::cannotWrite (const std::string& reason) const
{
    return fail ("cannot write " + named + (reason.empty() ? "" : ": " + reason));
}

// Uses only unlink and the fixed table, which is what lets it run inside the signal handler.
void OutputFile::removeTemporaryFilesNow()
{
    for (int i = 0; i < kSlots; ++i)
        if (slotInUse[static_cast<size_t> (i)] != 0)
            unlink (temporaryNames[static_cast<size_t> (i)].data());
}

void removeTemporaryFilesOnSignals()
{
    // onSignal forwards signals taken by other threads to the thread recorded here.
    handlerThread = gettid();
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
}

} // namespace tessivo::cli
