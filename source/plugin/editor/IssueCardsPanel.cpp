/*
 * Draws the detected-risk panel from the processor's latest issue list on each repaint. cardPlaces
 * decides how many card places fit below the header, and cardBounds sizes each place. When the
 * list overflows, the last place holds a count of the remaining issues. The header holds two
 * switches bound to the repairListening and repairEnabled parameters.
 */
#include "plugin/editor/IssueCardsPanel.h"

#include "plugin/editor/AttachedControls.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

using theme::colour;

} // namespace

IssueCardsPanel::IssueCardsPanel (TessivoAudioProcessor& processor)
    : GlassPanel ("Detected risks"), processorRef (processor)
{
    auto& tree = processor.getParameters();
    hearSwitch.setUp (*this, "Hear Defects", false, tree, "repairListening");
    repairSwitch.setUp (*this, "Repair", false, tree, "repairEnabled");
}

void IssueCardsPanel::resized()
{
    // The header row is the top 22 pixels inside the 18-pixel margin, with 96 pixels left free for
    // the title; the switches fill it from the right, with Repair outermost.
    auto row = getLocalBounds().reduced (18).removeFromTop (22).withTrimmedLeft (96);
    repairSwitch.button.setBounds (row.removeFromRight (80));
    hearSwitch.button.setBounds (row.removeFromRight (116));
}

juce::Rectangle<int> IssueCardsPanel::cardArea() const
{
    return getLocalBounds().reduced (18).withTrimmedTop (42);
}

juce::Rectangle<int> IssueCardsPanel::getLiveArea() const
{
    // The card outlines straddle the content's edges.
    return cardArea().expanded (1);
}

juce::Rectangle<int> IssueCardsPanel::cardBounds (int index, int count) const
{
    const auto area = cardArea();
    // Each place gets the full pitch unless the cards would overflow: a 198-pixel panel leaves a
    // 120-pixel area, so 6 places get min(24, 20) = 20 pixels each, and trimming 3 off each bottom
    // leaves the gap.
    const int pitch = std::min (cardPitch, area.getHeight() / std::max (1, count));
    return area.withY (area.getY() + index * pitch).withHeight (pitch).withTrimmedBottom (3);
}

int IssueCardsPanel::cardPlaces (int count) const
{
    // A card keeps its title's height, the outline's pixel and the gap.
    const int lowest = static_cast<int> (std::ceil (theme::cardTitleFont().getHeight())) + 4;
    // There is at least one place and never more places than issues; otherwise the count is as
    // many as fit at the lowest legible height.
    return std::min (count, std::max (1, cardArea().getHeight() / lowest));
}

juce::String IssueCardsPanel::detailText (const MixIssue& issue)
{
    const auto severity = "severity " + juce::String (issue.severity, 2);
    // An issue of the whole signal (headroom, transients) has no frequency to name.
    if (! (issue.frequencyHz > 0.0f))
        return severity;
    // Only a positive frequency reaches this line; the negated test above also sends a NaN
    // frequency to the severity-only text.
    const auto hz = juce::String (juce::roundToInt (issue.frequencyHz)) + " Hz, ";
    // A narrow peak says how narrow and how high, what a cut at it needs.
    if (issue.q > 0.0f)
        return hz + "Q " + juce::String (issue.q, 1) + ", +" + juce::String (issue.excessDb, 1) + " dB, " + severity;
    return hz + severity;
}

void IssueCardsPanel::paintContent (juce::Graphics& g)
{
    const auto issues = processorRef.getLastIssues();
    if (issues.empty())
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::cardTitleFont());
        g.drawText ("No active issue cards yet.", cardArea(), juce::Justification::centred, true);
        return;
    }

    const int total = static_cast<int> (issues.size());
    const int count = cardPlaces (total);
    // On overflow the last place is kept for the count: 9 issues in 6 places show 5 cards and "+4
    // more in the report".
    const int shown = count < total ? count - 1 : count;
    if (shown < total)
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::cardDetailFont());
        g.drawText ("+" + juce::String (total - shown) + " more in the report", cardBounds (count - 1, count).reduced (10, 0),
                    juce::Justification::centredLeft, false);
    }
    for (int i = 0; i < shown; ++i)
    {
        const auto& issue = issues[static_cast<size_t> (i)];
        const bool first = i == 0;
        const auto card = cardBounds (i, count);
        const auto cardF = card.toFloat();

        g.setColour (colour (theme::slate, first ? 0.34f : 0.2f));
        g.fillRoundedRectangle (cardF, 6.0f);
        g.setColour (juce::Colour (first ? theme::accent : theme::slate));
        g.drawRoundedRectangle (cardF, 6.0f, 1.0f);

        auto text = card.reduced (10, 0);
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::cardDetailFont());
        const auto detail = detailText (issue);
        g.drawText (detail, text, juce::Justification::centredRight, false);
        // The title is laid out in the space the detail leaves, less 8 pixels of gap, so its
        // ellipsis cuts it short instead of overlapping the numbers.
        text.removeFromRight (juce::roundToInt (theme::cardDetailFont().getStringWidthFloat (detail)) + 8);

        g.setColour (juce::Colour (first ? theme::accent : theme::textPrimary));
        g.setFont (theme::cardTitleFont());
        g.drawText (fromUtf8 (std::string (issue.title)), text, juce::Justification::centredLeft, true);
    }
}

} // namespace tessivo
