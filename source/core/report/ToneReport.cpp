/*
 * Writes the report's tone match section, and nothing at all when tone match is off. A heading
 * names the target and the share in force; then one line per filter whose gain, scaled by that
 * share, is large enough to show. When no filter line is written, a last line says whether the
 * curve has bands in use.
 */
#include "core/report/ToneReport.h"

#include <cmath>
#include <cstdio>

namespace tessivo
{
namespace
{

const char* targetText (ToneTargetKind kind) noexcept
{
    switch (kind)
    {
    case ToneTargetKind::Reference: return "the reference";
    case ToneTargetKind::Peer: return "another track";
    case ToneTargetKind::Role: return "the role's norm";
    // None falls out of the switch to the same "nothing yet" text as any value not listed.
    case ToneTargetKind::None: break;
    }
    return "nothing yet";
}

} // namespace

void appendToneMatch (std::string& report, const ToneMatchView& view)
{
    if (! view.enabled)
        return;
    // One fixed buffer is reused for every line; snprintf cuts a longer line to fit and keeps it
    // terminated.
    char line[160];
    std::snprintf (line, sizeof line, "\nTone match (to %s, %.0f %% in force):\n", targetText (view.kind),
                   std::round (100.0 * view.scale));
    report += line;
    int written = 0;
    for (const auto& f : view.filters)
    {
        // The gain is scaled by the share in force: 4 dB at scale 0.5 writes "+2.0 dB".
        const double gain = static_cast<double> (f.gainDb) * view.scale;
        // Below 0.05 dB the gain would print as +0.0 or -0.0 at one decimal, so the filter is left
        // out.
        if (std::abs (gain) < 0.05)
            continue;
        const char* shape = f.shape == ToneFilterShape::LowShelf    ? "low shelf"
                            : f.shape == ToneFilterShape::HighShelf ? "high shelf"
                                                                    : "bell";
        // Only a peak gets a Q; shelves are given by their corner frequency with "from".
        if (f.shape == ToneFilterShape::Peak)
            std::snprintf (line, sizeof line, "- %s %+.1f dB at %.0f Hz, Q %.1f\n", shape, gain,
                           static_cast<double> (f.frequencyHz), static_cast<double> (f.q));
        else
            std::snprintf (line, sizeof line, "- %s %+.1f dB from %.0f Hz\n", shape, gain,
                           static_cast<double> (f.frequencyHz));
        report += line;
        ++written;
    }
    if (written == 0)
        report += view.curve.usedCount > 0 ? "- nothing to correct\n" : "- still listening\n";
}

} // namespace tessivo
