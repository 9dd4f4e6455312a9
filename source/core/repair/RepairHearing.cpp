/*
 * Turns a repair hearing into what lists and cards show. A fixed table gives each fault kind its
 * name, title, issue and detail. An equality test tells whether two hearings differ in any printed
 * figure. repairFindings maps each found fault's figure to a severity and orders the faults
 * strongest first.
 */
#include "core/repair/RepairHearing.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// Indexed by the kind's value, so entries must stay in the enum's order; that order also breaks
// ties between equal severities.
constexpr std::array<RepairKindInfo, static_cast<std::size_t> (RepairKind::Count)> kKinds { {
    { RepairKind::Hum, "hum", "Mains hum", IssueType::MainsHum,
      "A steady mains tone and its harmonics run under the whole take." },
    { RepairKind::Dc, "dc", "DC offset", IssueType::DcOffset,
      "The waveform sits off centre, wasting headroom and thumping at edits." },
    { RepairKind::Noise, "noise", "Background noise", IssueType::BackgroundNoise,
      "A steady hiss or room noise is heard wherever the take is quiet." },
    { RepairKind::BandLimited, "bandlimited", "Band-limited source", IssueType::BandLimitedSource,
      "Nothing above this frequency: a lossy codec or a low sample rate was in the chain." },
    { RepairKind::Polarity, "polarity", "Inverted channel", IssueType::InvertedChannel,
      "The channels cancel each other: one of them is wired or recorded in reverse polarity." },
    { RepairKind::Clicks, "clicks", "Clicks", IssueType::Clicks,
      "Short clicks where an edit was cut or a buffer dropped out." },
    { RepairKind::Clipping, "clipping", "Clipping", IssueType::Clipping,
      "Flat tops where the recording ran out of headroom." },
    { RepairKind::Plosives, "plosives", "Plosive pops", IssueType::PlosivePops,
      "Low thumps on the voice's p and b sounds, as without a pop filter." },
} };

float clampSeverity (float value) noexcept
{
    // Finite values are held to 0.1..1, so a found fault never scores under 0.1; NaN or infinity
    // reads as faint.
    return std::isfinite (value) ? std::clamp (value, 0.1f, 1.0f) : 0.1f;
}

} // namespace

const RepairKindInfo& repairKindInfo (RepairKind kind) noexcept
{
    // Count, or any value past it, reads the last entry instead of running off the table.
    const auto index = std::min (static_cast<std::size_t> (kind), kKinds.size() - 1);
    return kKinds[index];
}

bool operator== (const RepairHearing& a, const RepairHearing& b) noexcept
{
    // Every field is compared, the event logs included, so any change in a figure makes two
    // hearings differ.
    return a.listening == b.listening && a.hum.found == b.hum.found && a.hum.frequencyHz == b.hum.frequencyHz &&
           a.hum.harmonics == b.hum.harmonics && a.hum.harmonicMask == b.hum.harmonicMask &&
           a.hum.levelDb == b.hum.levelDb && a.dc.found == b.dc.found && a.dc.channels == b.dc.channels &&
           a.dc.offset == b.dc.offset && a.noise.found == b.noise.found && a.noise.floorDb == b.noise.floorDb &&
           a.noise.snrDb == b.noise.snrDb && a.bandLimit.found == b.bandLimit.found &&
           a.bandLimit.cutoffHz == b.bandLimit.cutoffHz && a.polarity.found == b.polarity.found &&
           a.polarity.correlation == b.polarity.correlation && a.clicks.found == b.clicks.found &&
           a.clicks.perMinute == b.clicks.perMinute && a.clicks.events == b.clicks.events &&
           a.clipping.found == b.clipping.found && a.clipping.clippedSamples == b.clipping.clippedSamples &&
           a.clipping.runs == b.clipping.runs && a.clipping.ceiling == b.clipping.ceiling &&
           a.plosives.found == b.plosives.found && a.plosives.events == b.plosives.events;
}

RepairFindings repairFindings (const RepairHearing& hearing) noexcept
{
    RepairFindings findings;
    // A hearing taken while not listening yields no findings, whatever its figures say.
    if (! hearing.listening)
        return findings;
    // Each kind's figure mapped onto 0..1 where a listener would call it faint (0.1) or glaring (1).
    if (hearing.hum.found)
        findings.push_back ({ RepairKind::Hum, clampSeverity ((hearing.hum.levelDb + 80.0f) / 50.0f) });
    // Hum at -55 dBFS scores (-55+80)/50 = 0.5. DC takes the larger of the two offsets, so 0.015
    // scores 0.5, and a mono take's unset second offset stays zero.
    if (hearing.dc.found)
    {
        const float largest = std::max (std::abs (hearing.dc.offset[0]), std::abs (hearing.dc.offset[1]));
        findings.push_back ({ RepairKind::Dc, clampSeverity (largest / 0.03f) });
    }
    // An SNR of 35 dB scores (50-35)/30 = 0.5; 20 dB or less scores 1.
    if (hearing.noise.found)
        findings.push_back ({ RepairKind::Noise, clampSeverity ((50.0f - hearing.noise.snrDb) / 30.0f) });
    // A cut-off at 8 kHz scores 0.8 - 0.3 = 0.5; at 16 kHz it scores 0.2, and a higher cut-off
    // scores fainter still.
    if (hearing.bandLimit.found)
        findings.push_back (
            { RepairKind::BandLimited, clampSeverity (0.8f - 0.6f * hearing.bandLimit.cutoffHz / 16000.0f) });
    // A correlation of -0.7 scores 0.7.
    if (hearing.polarity.found)
        findings.push_back ({ RepairKind::Polarity, clampSeverity (-hearing.polarity.correlation) });
    // Thirty clicks a minute score 0.5.
    if (hearing.clicks.found)
        findings.push_back ({ RepairKind::Clicks, clampSeverity (hearing.clicks.perMinute / 60.0f) });
    // Scored on a log scale: 1000 clipped samples give log10(1000)/5 = 0.6, and 100,000 or more
    // score 1.
    if (hearing.clipping.found)
        findings.push_back ({ RepairKind::Clipping,
                              clampSeverity (std::log10 (static_cast<float> (hearing.clipping.clippedSamples)) / 5.0f) });
    // Five pops score 0.5; ten or more score 1.
    if (hearing.plosives.found)
        findings.push_back (
            { RepairKind::Plosives, clampSeverity (static_cast<float> (hearing.plosives.events.count) / 10.0f) });
    // Strongest first, equals in table order; an insertion sort, as stable_sort may take a buffer from the heap.
    for (auto* i = findings.begin() + 1; i < findings.end(); ++i)
        for (auto* j = i; j > findings.begin() && (j - 1)->severity < j->severity; --j)
            std::swap (*(j - 1), *j);
    // Returned already sorted: the insertion sort swaps only on a strictly lower severity, so
    // equal findings keep the table order they were pushed in.
    return findings;
}

} // namespace tessivo
