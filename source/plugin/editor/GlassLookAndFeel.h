#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessivo
{

/** The editor's slider look: glassy rotary knobs with an orange value arc and a pill-shaped linear track.
    Every colour is fixed here; the colours set on the sliders are not read. */
class GlassLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~GlassLookAndFeel() override = default;

    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                           juce::Slider& slider) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;
};

} // namespace tessivo
