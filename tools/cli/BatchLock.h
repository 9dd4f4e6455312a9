#pragma once

#include <string>

namespace tessivo::cli
{

/** A batch's claim on its output folder, held until it is destroyed (or the process ends, however it
 * ends). Runs of one output folder exclude each other unless they are different shards of the same
 * count: two runs, or shards of different counts, would write the same files. */
class BatchLock
{
public:
    BatchLock() = default;
    ~BatchLock();
    BatchLock (const BatchLock&) = delete;
    BatchLock& operator= (const BatchLock&) = delete;

    /** Takes the claim through the lock file (created when missing). When another run holds the folder,
     * waits for it to end if asked to, else fails at once; the message, naming the folder, says why. */
    bool take (const std::string& lockFile, const std::string& folder, int shardIndex, int shardCount,
               bool wait, std::string& message);

private:
    int descriptor = -1;
};

} // namespace tessivo::cli
