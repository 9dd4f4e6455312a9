#include "plugin/editor/IssueCardsPanel.h"

#include "plugin/editor/AttachedControls.h"

#include <algorithm>

namespace tessivo
{
namespace
{

using theme::colour;

constexpr int kMaxIssueCards = 4;
constexpr int kIssueCardPitch = 42;

} // namespace

IssueCardsPanel::IssueCardsPanel (TessivoAudioProcessor& processor)
    : GlassPanel ("Detected risks"), processorRef (processor)
{
}

juce::Rectangle<int> IssueCardsPanel::getLiveArea() const
{
    // The card outlines straddle the content's edges.
    return getLocalBounds().reduced (18).withTrimmedTop (42).expanded (1);
}

void IssueCardsPanel::paintContent (juce::Graphics& g)
{
    const auto issues = processorRef.getLastIssues();
    auto content = getLocalBounds().reduced (18).withTrimmedTop (42);
    const auto titleFont = theme::cardTitleFont();
    g.setFont (titleFont);

    if (issues.empty())
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.drawText ("No active issue cards yet.", content, juce::Justification::centred, true);
        return;
    }

    // Only whole cards are drawn: a card squeezed below its full height would print its title and
    // detail over each other, and an empty one would leave a stray outline.
    const auto cards = std::min (issues.size(), static_cast<size_t> (kMaxIssueCards));
    for (size_t i = 0; i < cards && content.getHeight() >= kIssueCardPitch; ++i)
    {
        const auto& issue = issues[i];
        const bool first = i == 0;
        const auto card = content.removeFromTop (kIssueCardPitch).reduced (0, 3);
        const auto cardF = card.toFloat();

        g.setColour (colour (theme::slate, first ? 0.34f : 0.2f));
        g.fillRoundedRectangle (cardF, 6.0f);
        const auto border = juce::Colour (first ? theme::accent : theme::slate);
        g.setColour (border);
        g.drawRoundedRectangle (cardF, 6.0f, 1.0f);

        auto titleArea = card;
        g.drawText (fromUtf8 (std::string (issue.title)), titleArea.removeFromTop (18).reduced (12, 4),
                    juce::Justification::centredLeft, true);

        auto detailArea = card;
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::cardDetailFont());
        g.drawText (juce::String (issue.frequencyHz, 0) + " Hz / severity " +
                        juce::String (issue.severity, 2),
                    detailArea.removeFromBottom (16).reduced (12, 4), juce::Justification::centredLeft, true);

        g.setFont (titleFont);
    }
}

} // namespace tessivo
