#pragma once

#include <ostream>
#include <string>

namespace tessivo::cli
{

/** Opens /dev/null on any of the three standard descriptors the caller closed, so that no file this run
 * opens takes their numbers and receives text meant for a terminal; standard output read-only, so that
 * writing to it still fails as it would have. Call first, before anything is opened. */
void occupyClosedStandardStreams();

/** Writes the text to out and flushes it; "cannot write to standard output" and why, when it fails. */
std::string writeToStandardOutput (std::ostream& out, const std::string& text);

/** Flushes standard output. Reports a failure there (a full disk, a closed stream) on err and turns a
 * successful status into 1; a failed command has already said why it failed. */
int finishStandardOutput (int status, std::ostream& err);

} // namespace tessivo::cli
