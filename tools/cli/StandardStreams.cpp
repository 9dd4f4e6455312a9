/*
 * Keeps the three standard descriptors occupied and reports failed writes to standard output.
 * Descriptors closed at start are filled with /dev/null. Each write is flushed at once so its
 * errno can still be read, and finishStandardOutput flushes both the C++ stream and the C stdio
 * buffer before exit, turning a late failure into status 1.
 */
#include "StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace tessivo::cli
{
namespace
{

std::string cannotWriteStandardOutput (int error)
{
    return std::string ("cannot write to standard output") +
           (error != 0 ? ": " + std::string (std::strerror (error)) : "");
}

} // namespace

void occupyClosedStandardStreams()
{
    for (const int descriptor : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
    {
        // Only EBADF marks a free number; an open descriptor or any other fcntl error leaves it
        // alone.
        if (fcntl (descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open returns the lowest free number, which is this one.
        const int opened = open ("/dev/null", descriptor == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != descriptor)
            close (opened);
    }
}

std::string writeToStandardOutput (std::ostream& out, const std::string& text)
{
    // Cleared first, so a failure that sets no errno gets the message without a reason.
    errno = 0;
    if (out << text << std::flush)
        return {};
    return cannotWriteStandardOutput (errno);
}

int finishStandardOutput (int status, std::ostream& err)
{
    errno = 0;
    const bool written = static_cast<bool> (std::cout.flush()) && std::fflush (stdout) == 0;
    if (written || status != 0)
        return status;
    err << "tessivo-cli: " << cannotWriteStandardOutput (errno) << '\n';
    return 1;
}

} // namespace tessivo::cli
