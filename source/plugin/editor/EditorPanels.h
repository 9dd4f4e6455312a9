#pragma once

#include "plugin/editor/EditorTheme.h"
#include "plugin/processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace tessivo
{

/** Paints a glass panel: body, sheen, border, highlight, title divider and the upper-case title. */
void drawGlassPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title);

/** A rotary with its caption above and its value box below, bound to one parameter; the value box shows
    the parameter's unit. */
struct AttachedKnob
{
    juce::Label caption;
    juce::Slider slider;
    // Declared last so it is destroyed before the slider it drives.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    void setUp (juce::Component& parent, juce::LookAndFeel& look, const juce::String& text,
                juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId);
    void place (juce::Rectangle<int> cell, int captionHeight);
};

/** A switch bound to a bool parameter. */
struct AttachedSwitch
{
    juce::ToggleButton button;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

    void setUp (juce::Component& parent, const juce::String& text, bool primary,
                juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId);
};

/** A glass panel with a title; subclasses lay out their own children and paint their own content.
    The glass and whatever a panel draws under its content never change, so they are drawn once per
    size and scale into an image at the screen's resolution; a refresh then copies that image. */
class GlassPanel : public juce::Component
{
public:
    explicit GlassPanel (juce::String panelTitle);

    const juce::String& getTitle() const { return title; }
    /** The part that follows the audio, which a refresh repaints; the rest changes only on resize. */
    virtual juce::Rectangle<int> getLiveArea() const { return getLocalBounds(); }
    void paint (juce::Graphics& g) override;

protected:
    /** Still drawings under the content, such as a grid; painted into the cached backdrop. */
    virtual void paintBackdrop (juce::Graphics&) {}
    virtual void paintContent (juce::Graphics&) {}

private:
    juce::String title;
    juce::Image backdrop;
    float backdropScale = 0.0f;
};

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

/** The live waveform of the processor's ring with its zoom (editor-only, 1 to 16). */
class WaveformPanel : public GlassPanel
{
public:
    WaveformPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look);
    void resized() override;
    juce::Rectangle<int> scopeArea() const;
    juce::Rectangle<int> getLiveArea() const override { return scopeArea(); }

protected:
    void paintBackdrop (juce::Graphics& g) override;
    void paintContent (juce::Graphics& g) override;

private:
    TessivoAudioProcessor& processorRef;
    juce::Slider zoomSlider;
    juce::Label zoomLabel;
};

/** Role, the two actions, the apply switch, the five module switches and their amounts. */
class ControlMatrixPanel : public GlassPanel
{
public:
    ControlMatrixPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look);
    void resized() override;

private:
    TessivoAudioProcessor& processorRef;
    juce::Label roleLabel;
    juce::ComboBox roleBox;
    juce::TextButton analyzeButton;
    AttachedSwitch applySwitch;
    juce::TextButton resetButton;
    AttachedSwitch moduleSwitches[5];
    AttachedKnob amountKnobs[5];
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> roleAttachment;
};

/** Input, cleanup and output, and the feedback delay in the free part at the right. */
class GainStagingPanel : public GlassPanel
{
public:
    GainStagingPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look);
    void resized() override;

private:
    AttachedKnob gainKnobs[3];
    AttachedSwitch delaySwitch;
    AttachedKnob delayKnobs[3];
};

/** A column of 20 segments lit from the bottom; before the first analysed block it shows an idle text. */
class MeterPanel : public GlassPanel
{
public:
    enum class Reading
    {
        inputPeak,
        riskEnergy,
    };

    MeterPanel (TessivoAudioProcessor& processor, Reading reading);
    void resized() override;
    juce::Rectangle<int> meterArea() const;
    /** Input stage only: short-term and integrated loudness, range and true peak of input and output,
        right of the meter column. */
    juce::Rectangle<int> loudnessArea() const;
    juce::Rectangle<int> getLiveArea() const override;
    juce::String getIdleText() const;

protected:
    void paintContent (juce::Graphics& g) override;

private:
    void paintLoudness (juce::Graphics& g);

    TessivoAudioProcessor& processorRef;
    Reading reading;
    // Input stage only, in the title row.
    AttachedSwitch levelMatchSwitch;
    AttachedSwitch compareSwitch;
};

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

/** The report texts, newest first, capped at 4000 characters. */
class SystemLogPanel : public GlassPanel
{
public:
    SystemLogPanel();
    void resized() override;
    /** Puts the report on top of the log unless it is the one logged last. */
    void logReport (const juce::String& report);

private:
    juce::TextEditor logBox;
    juce::String logText { "System log ready.\n" };
    std::optional<juce::String> lastLogged;
};

} // namespace tessivo
