#pragma once

#include "plugin/editor/AttachedControls.h"
#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

namespace tessivo
{

/** One compact card per detected issue, the first highlighted: the title at the left, the frequency (for
    an issue that has one) and the severity at the right. Cards share the panel's height when there are
    more than fit at their full height; where even that leaves a card too low for its title, the last place
    says how many more the report lists. The header
    holds the repair ear's switches, Hear Defects and Repair: the faults they find are cards here. */
class IssueCardsPanel : public GlassPanel
{
public:
    /** A card's height with its gap, when there is room for it. */
    static constexpr int cardPitch = 24;

    explicit IssueCardsPanel (TessivoAudioProcessor& processor);
    void resized() override;
    juce::Rectangle<int> getLiveArea() const override;
    /** The area the cards fill from the top. */
    juce::Rectangle<int> cardArea() const;
    /** The card of the index-th of count places. */
    juce::Rectangle<int> cardBounds (int index, int count) const;
    /** How many places count issues take: all of them, or as many as keep a title legible, the last of
        which then names how many more there are. */
    int cardPlaces (int count) const;

    /** What a card says at its right: "4200 Hz, severity 0.62", or the severity alone. */
    static juce::String detailText (const MixIssue& issue);

protected:
    void paintContent (juce::Graphics& g) override;

private:
    TessivoAudioProcessor& processorRef;
    AttachedSwitch hearSwitch;
    AttachedSwitch repairSwitch;
};

} // namespace tessivo
