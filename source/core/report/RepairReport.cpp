/*
 * Builds the "Defects heard" text from the ear's RepairHearing and the plan that runs.
 * appendRepairListening walks the findings in the order repairFindings returns them, and
 * appendFinding writes each fault's figures followed by an outcome. For faults with a repair move
 * the outcome comes from appendOutcome or the noise branch; band limits and polarity get a fixed
 * sentence. Whether Repair is on is read from the latency alone, and every figure is rounded to a
 * step before appendNumber writes it.
 */
#include "core/report/RepairReport.h"

#include "core/report/ReportFormat.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// Rounds to a multiple of step: 59.97 with step 0.1 gives round (599.7) = 600, times 0.1, written
// as "60".
void appendRounded (std::string& text, double value, double step)
{
    appendNumber (text, std::round (value / step) * step);
}

// Returns the first action carrying the move, whatever its stage, or null when the plan has none.
const PlanAction* findMove (const MixPlan& plan, PlanMove move) noexcept
{
    const auto found = std::find_if (plan.actions.begin(), plan.actions.end(),
                                     [move] (const PlanAction& action) { return action.move == move; });
    return found != plan.actions.end() ? found : nullptr;
}

/** The first few times of a fault's events, in seconds. */
void appendTimes (std::string& text, const EventLog& events)
{
    constexpr int kShown = 5;
    // At most five times are shown; with none listed the sentence just ends with ".".
    const int shown = std::min (events.listed, kShown);
    text += shown > 0 ? ", at " : ".";
    for (int i = 0; i < shown; ++i)
    {
        if (i > 0)
            text += ", ";
        appendRounded (text, events.seconds[static_cast<std::size_t> (i)], 0.01);
        text += " s";
    }
    if (shown > 0)
        text += events.count > shown ? " and later." : ".";
}

/** What became of a fault that has a repair move. */
void appendOutcome (std::string& text, const MixPlan& plan, PlanMove move, bool repairing, const char* done)
{
    const auto* action = findMove (plan, move);
    // With no move, the outcome depends only on whether Repair runs: on means the plan lacks the
    // move, off means the fault is left.
    if (action == nullptr)
    {
        text += repairing ? " Not repaired: the plan does not carry the move.\n" : " Repair is off: left as it is.\n";
        return;
    }
    text += " Repaired: ";
    text += done;
    text += " (";
    // Amount is a factor 0..1 written as a whole percent: 0.734 gives "73 % of the repair".
    appendRounded (text, action->amount * 100.0f, 1.0);
    text += " % of the repair).\n";
}

void appendFinding (std::string& text, const RepairHearing& hearing, RepairKind kind, const MixPlan& plan,
                    bool repairing)
{
    text += "- ";
    text += repairKindInfo (kind).title;
    text += ": ";
    switch (kind)
    {
    case RepairKind::Hum:
        appendRounded (text, hearing.hum.frequencyHz, 0.1);
        text += " Hz with ";
        appendNumber (text, hearing.hum.harmonics);
        text += hearing.hum.harmonics == 1 ? " harmonic, " : " harmonics, ";
        appendRounded (text, hearing.hum.levelDb, 0.1);
        text += " dBFS.";
        appendOutcome (text, plan, PlanMove::HumRemoval, repairing,
                       "its tracked model subtracted, the music at its frequencies kept");
        break;
    case RepairKind::Dc:
        text += "mean ";
        for (int c = 0; c < hearing.dc.channels; ++c)
        {
            if (c > 0)
                text += " / ";
            // One offset per channel, to a ten-thousandth of full scale, joined by " / ".
            appendRounded (text, hearing.dc.offset[static_cast<std::size_t> (c)], 0.0001);
        }
        text += " of full scale.";
        appendOutcome (text, plan, PlanMove::DcRemoval, repairing, "the measured offset subtracted");
        break;
    case RepairKind::Noise:
        text += "floor ";
        appendRounded (text, hearing.noise.floorDb, 0.1);
        text += " dBFS, ";
        appendRounded (text, hearing.noise.snrDb, 0.1);
        text += " dB under the programme.";
        if (const auto* action = findMove (plan, PlanMove::NoiseReduction); action != nullptr)
        {
            text += " Repaired: reduced by up to ";
            // The depth written is the negated gain times the amount: a gain_db of -20 at amount
            // 0.5 reads "reduced by up to 10 dB".
            appendRounded (text, -action->gain_db * action->amount, 0.1);
            text += " dB where only the noise plays.\n";
        }
        else
        {
            // Here findMove has already failed, so appendOutcome takes its not-repaired or
            // repair-off branch and the empty done text is never written.
            appendOutcome (text, plan, PlanMove::NoiseReduction, repairing, "");
        }
        break;
    // Reported only, with no outcome lookup: no move exists for it.
    case RepairKind::BandLimited:
        text += "nothing above ";
        // The cutoff is given to the nearest 10 Hz.
        appendRounded (text, hearing.bandLimit.cutoffHz, 10.0);
        text += " Hz. Left as it is: a lossy codec or a low sample rate upstream took it; use the original "
                "if there is one.\n";
        break;
    case RepairKind::Polarity:
        text += "correlation ";
        appendRounded (text, hearing.polarity.correlation, 0.01);
        text += " below 300 Hz. Left as it is: flip the polarity of the channel that is wrong, at the source "
                "or with a polarity switch.\n";
        break;
    case RepairKind::Clicks:
        appendNumber (text, hearing.clicks.events.count);
        text += hearing.clicks.events.count == 1 ? " click, " : " clicks, ";
        appendRounded (text, hearing.clicks.perMinute, 0.1);
        text += " a minute";
        appendTimes (text, hearing.clicks.events);
        appendOutcome (text, plan, PlanMove::ClickRepair, repairing,
                       "each interpolated from the audio around it");
        break;
    case RepairKind::Clipping:
        appendNumber (text, static_cast<double> (hearing.clipping.clippedSamples));
        text += " samples in ";
        appendNumber (text, hearing.clipping.runs);
        text += " runs at ";
        appendRounded (text, hearing.clipping.ceiling, 0.001);
        text += " of full scale.";
        appendOutcome (text, plan, PlanMove::Declip, repairing,
                       "each run rebuilt above the ceiling; peaks above full scale are left to the output "
                       "gain or the limiter");
        break;
    case RepairKind::Plosives:
        appendNumber (text, hearing.plosives.events.count);
        text += hearing.plosives.events.count == 1 ? " pop" : " pops";
        appendTimes (text, hearing.plosives.events);
        appendOutcome (text, plan, PlanMove::PlosiveCut, repairing, "a low cut opened for each pop alone");
        break;
    case RepairKind::Count: break;
    }
}

} // namespace

void appendRepairListening (std::string& text, const RepairHearing& hearing, const MixPlan& plan,
                            int latencySamples, double sampleRate)
{
    // A positive latency is the sign that the repair path runs; 0 means Repair is off.
    const bool repairing = latencySamples > 0;
    text += "\nDefects heard:\n";
    const auto findings = repairFindings (hearing);
    // The "nothing wrong" line is written only when there are no findings; the loop below then
    // adds nothing.
    if (findings.empty())
        text += "- nothing wrong with the recording so far.\n";
    for (const auto& finding : findings)
        appendFinding (text, hearing, finding.kind, plan, repairing);
    if (repairing)
    {
        text += "- Repair delays the track by ";
        appendNumber (text, latencySamples);
        text += " samples (";
        // Milliseconds are 1000 times samples over rate: 1024 samples at 48000 Hz give 21.333,
        // written "21.3".
        appendRounded (text, 1000.0 * latencySamples / sampleRate, 0.1);
        text += " ms), reported to the host.\n";
    }
}

} // namespace tessivo
