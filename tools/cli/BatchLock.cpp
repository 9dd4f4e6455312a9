#include "BatchLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tessivo::cli
{
namespace
{

// Byte ranges of the lock file, locked with open-file-description locks: these belong to the open file,
// not the process, so a forked worker neither shares nor drops them. Byte 0 is taken only while a run
// claims the folder, so claims happen one at a time; a run holds a shared lock on the byte of its shard
// count and an exclusive one on the byte of its shard index.
constexpr off_t kGate = 0;
constexpr off_t kMostShards = 1 << 20;
constexpr off_t kIndexBase = 2 * kMostShards;
constexpr auto kRetryInterval = std::chrono::milliseconds (200);

flock range (short type, off_t start, off_t length)
{
    flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

bool setLock (int descriptor, flock lock, bool wait)
{
    while (fcntl (descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

/** Whether another open file holds a lock in the range. */
bool heldElsewhere (int descriptor, off_t start, off_t length)
{
    if (length <= 0)
        return false;
    auto probe = range (F_WRLCK, start, length);
    return fcntl (descriptor, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

} // namespace

BatchLock::~BatchLock()
{
    if (descriptor >= 0)
        close (descriptor);
}

bool BatchLock::take (const std::string& lockFile, const std::string& folder, int shardIndex, int shardCount,
                      bool wait, std::string& message)
{
    descriptor = open (lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0)
    {
        message = "cannot open the lock file " + lockFile + ": " + std::strerror (errno);
        return false;
    }
    const off_t count = shardCount;
    for (;;)
    {
        if (! setLock (descriptor, range (F_WRLCK, kGate, 1), true))
        {
            message = "cannot lock " + lockFile + ": " + std::strerror (errno);
            return false;
        }
        const bool otherCount = heldElsewhere (descriptor, 1, count - 1) ||
                                heldElsewhere (descriptor, count + 1, kMostShards - count);
        const bool claimed = ! otherCount &&
                             setLock (descriptor, range (F_WRLCK, kIndexBase + shardIndex, 1), false) &&
                             setLock (descriptor, range (F_RDLCK, count, 1), false);
        setLock (descriptor, range (F_UNLCK, kGate, 1), false);
        if (claimed)
            return true;
        if (! wait)
        {
            message = "another batch is writing to the output folder " + folder + " (it holds " + lockFile +
                      "); run again when it has finished, or add --wait";
            return false;
        }
        std::this_thread::sleep_for (kRetryInterval);
    }
}

} // namespace tessivo::cli
