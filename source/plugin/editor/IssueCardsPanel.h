#pragma once

#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

namespace tessivo
{

/** Up to four cards for the processor's detected issues, the first highlighted. */
class IssueCardsPanel : public GlassPanel
{
public:
    explicit IssueCardsPanel (TessivoAudioProcessor& processor);
    juce::Rectangle<int> getLiveArea() const override;

protected:
    void paintContent (juce::Graphics& g) override;

private:
    TessivoAudioProcessor& processorRef;
};

} // namespace tessivo
