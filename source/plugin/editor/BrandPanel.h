#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessivo
{

/** The header band: brand word, subtitle and the maker's plate at the right. */
class BrandPanel : public juce::Component
{
public:
    BrandPanel();
    void paint (juce::Graphics& g) override;
    void resized() override;
    juce::Rectangle<int> plateArea() const;

private:
    juce::Label titleLabel;
    juce::Label subtitleLabel;
};

} // namespace tessivo
