#pragma once

#include <string>
#include <vector>

namespace tessivo::tools
{

/** The cells of one line of a manifest: plain comma-separated values, no quoting, each cell without the
    spaces and carriage return that editors leave at its end. */
std::vector<std::string> splitCsvLine (const std::string& line);

/** A path a manifest names: an absolute one as it is, a relative one from the manifest's folder. */
std::string manifestEntryPath (const std::string& manifestPath, const std::string& entry);

} // namespace tessivo::tools
