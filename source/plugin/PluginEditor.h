#pragma once

#include "plugin/GlassLookAndFeel.h"
#include "plugin/JuceCompat.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace tessivo
{

/** The plug-in window: brand plate, waveform monitor, meters, issue cards, control matrix and system log,
    refreshed from the processor eight times a second. */
class TessivoAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TessivoAudioProcessorEditor (TessivoAudioProcessor& owner);
    ~TessivoAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Pulls features, issues and the report from the processor, feeds the log and repaints. */
    void timerCallback() override;

    /** Where paint draws each panel; the refresh repaints only the ones that follow the audio. */
    struct PanelAreas
    {
        juce::Rectangle<int> brandPlate, waveform, controlMatrix, gainStaging, inputMeter, riskMeter, issueCards,
            systemLog;
    };
    PanelAreas panelAreas() const;

    /** A fresh typeface from the embedded regular or bold font. */
    static juce::Typeface::Ptr loadCyberTypeface (bool bold);

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void configureHeaderLabel (juce::Label& label, const juce::String& text, float fontHeight, bool bold);
    void configureSlider (juce::Slider& slider, juce::Label& label, const juce::String& text);
    void styleButton (juce::Button& button, bool primary);

    void drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title);
    void drawBrandPlate (juce::Graphics& g, juce::Rectangle<int> area);
    void drawWaveformMonitor (juce::Graphics& g, juce::Rectangle<int> area);
    void drawMeterStack (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, float value,
                         juce::Colour colour);
    void drawIssueCards (juce::Graphics& g, juce::Rectangle<int> area);
    void appendSystemLog (const juce::String& line);

    // Declared first so it outlives every control that draws with it.
    GlassLookAndFeel glassLookAndFeel;
    TessivoAudioProcessor& processorRef;

    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::ComboBox roleBox;
    juce::Label roleLabel;
    juce::Slider inputSlider;
    juce::Slider cleanupSlider;
    juce::Slider outputSlider;
    juce::Label inputLabel;
    juce::Label cleanupLabel;
    juce::Label outputLabel;
    juce::TextButton analyzeButton;
    juce::ToggleButton applyToggle;
    juce::TextButton resetButton;
    juce::ToggleButton eqToggle;
    juce::ToggleButton gateToggle;
    juce::ToggleButton deEsserToggle;
    juce::ToggleButton compressorToggle;
    juce::ToggleButton saturationToggle;
    juce::Slider eqAmountSlider;
    juce::Slider gateAmountSlider;
    juce::Slider deEsserAmountSlider;
    juce::Slider compressorAmountSlider;
    juce::Slider saturationAmountSlider;
    juce::Label eqAmountLabel;
    juce::Label gateAmountLabel;
    juce::Label deEsserAmountLabel;
    juce::Label compressorAmountLabel;
    juce::Label saturationAmountLabel;
    juce::Slider waveZoomSlider;
    juce::Label waveZoomLabel;
    juce::Label meterLabel;
    juce::Label issuesLabel;
    juce::TextEditor systemLogBox;
    juce::String systemLogText;
    // The report most recently put on the log, so an unchanged report is not repeated on every tick.
    std::optional<juce::String> lastLoggedSuggestion;

    std::unique_ptr<ComboBoxAttachment> roleAttachment;
    std::unique_ptr<SliderAttachment> inputAttachment;
    std::unique_ptr<SliderAttachment> cleanupAttachment;
    std::unique_ptr<SliderAttachment> outputAttachment;
    std::unique_ptr<ButtonAttachment> applyAttachment;
    std::unique_ptr<ButtonAttachment> eqEnabledAttachment;
    std::unique_ptr<ButtonAttachment> gateEnabledAttachment;
    std::unique_ptr<ButtonAttachment> deEsserEnabledAttachment;
    std::unique_ptr<ButtonAttachment> compressorEnabledAttachment;
    std::unique_ptr<ButtonAttachment> saturationEnabledAttachment;
    std::unique_ptr<SliderAttachment> eqAmountAttachment;
    std::unique_ptr<SliderAttachment> gateAmountAttachment;
    std::unique_ptr<SliderAttachment> deEsserAmountAttachment;
    std::unique_ptr<SliderAttachment> compressorAmountAttachment;
    std::unique_ptr<SliderAttachment> saturationAmountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoAudioProcessorEditor)
};

} // namespace tessivo
