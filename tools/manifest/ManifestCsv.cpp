/*
 * Splits manifest lines into trimmed cells and resolves the paths they name against the manifest's
 * folder.
 */
#include "ManifestCsv.h"

#include <sstream>

namespace tessivo::tools
{

std::vector<std::string> splitCsvLine (const std::string& line)
{
    std::vector<std::string> cells;
    std::stringstream stream (line);
    std::string cell;
    while (std::getline (stream, cell, ','))
    {
        while (! cell.empty() && (cell.back() == '\r' || cell.back() == ' '))
            cell.pop_back();
        cells.push_back (cell);
    }
    return cells;
}

std::string manifestEntryPath (const std::string& manifestPath, const std::string& entry)
{
    if (entry.rfind ('/', 0) == 0)
        return entry;
    const auto slash = manifestPath.find_last_of ('/');
    // A relative entry takes the manifest's folder: lists/set.csv and a.wav give lists/a.wav.
    return slash == std::string::npos ? entry : manifestPath.substr (0, slash + 1) + entry;
}

} // namespace tessivo::tools
