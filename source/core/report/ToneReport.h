#pragma once

#include "core/tone/ToneMatch.h"

#include <string>

namespace tessivo
{

/** The report's "Tone match" section: what the track was matched to and the sections that do it, as they
    run (amount and settling applied). */
void appendToneMatch (std::string& report, const ToneMatchView& view);

} // namespace tessivo
