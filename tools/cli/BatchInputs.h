#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::cli
{

/** One file of a batch: where it is read from, and its path relative to what was named, which its
 * outputs mirror and its shard is chosen by. */
struct BatchInput
{
    std::string path;
    std::string relative;
};

struct BatchInputsResult
{
    bool ok = false;
    std::vector<BatchInput> files; // sorted by relative path
    std::string error;
};

/** Files named directly or in an @LIST (one path a line, relative to the current folder; blank lines and
 * lines starting with # are skipped) are taken whatever their type and keep a relative path without ".."
 * as their relative path, else their name. Folders are searched recursively for the types libsndfile
 * reads, skipping hidden entries, folders reached through symbolic links and outputDir itself. Nothing is
 * opened here: whether a file is a regular one is for hashRegularFile to say. */
BatchInputsResult collectBatchInputs (const std::vector<std::string>& named, const std::string& outputDir);

/** XXH3-64 (seed 0). */
std::uint64_t hashText (std::string_view text);

/** What became of hashing a file. */
struct FileHash
{
    std::uint64_t hash = 0;
    std::string problem;  // empty when hashed: why it is no regular file or cannot be read
    bool stopped = false; // given up because stop said so
};

/** XXH3-64 (seed 0) of a regular file's bytes. Anything else (a FIFO, a device, a folder) is refused
 * without reading or waiting on it. stop, when given, is asked between chunks. */
FileHash hashRegularFile (const std::string& path, const std::function<bool()>& stop = {});

/** Sixteen lower-case hex digits. */
std::string hexText (std::uint64_t value);

/** Whether the file belongs to shard index of count: XXH3-64 of its relative path's bytes modulo count. */
bool inShard (const std::string& relative, int index, int count);

} // namespace tessivo::cli
