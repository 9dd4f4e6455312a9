#pragma once

#include "plugin/editor/BrandPanel.h"
#include "plugin/editor/ControlMatrixPanel.h"
#include "plugin/editor/GainStagingPanel.h"
#include "plugin/editor/GlassLookAndFeel.h"
#include "plugin/editor/GlassPanel.h"
#include "plugin/editor/IssueCardsPanel.h"
#include "plugin/editor/MeterPanel.h"
#include "plugin/editor/SpectrumPanel.h"
#include "plugin/editor/SystemLogPanel.h"
#include "plugin/editor/WaveformPanel.h"
#include "plugin/processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tessivo
{

/** The window's content at its design size, 1180 x 820: the background and the panels, placed from one
    table. The editor scales it as a whole. */
class EditorContent : public juce::Component
{
public:
    enum class Panel
    {
        brand,
        waveform,
        controlMatrix,
        gainStaging,
        inputMeter,
        issueCards,
        systemLog,
        spectrum,
    };
    static constexpr int numPanels = 8;
    static constexpr int width = 1180;
    static constexpr int height = 820;

    /** Where each panel sits in the content, in design pixels. */
    static juce::Rectangle<int> panelBounds (Panel panel);

    EditorContent (TessivoAudioProcessor& processor, juce::LookAndFeel& look);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Component& getPanel (Panel panel);
    SystemLogPanel& getLog() { return systemLog; }
    ControlMatrixPanel& getControlMatrix() { return controlMatrix; }
    SpectrumPanel& getSpectrum() { return spectrum; }
    /** The panels whose drawings follow the audio. */
    std::array<GlassPanel*, 4> getLivePanels() { return { &waveform, &inputMeter, &issueCards, &spectrum }; }

private:
    BrandPanel brand;
    WaveformPanel waveform;
    ControlMatrixPanel controlMatrix;
    GainStagingPanel gainStaging;
    MeterPanel inputMeter;
    IssueCardsPanel issueCards;
    SystemLogPanel systemLog;
    SpectrumPanel spectrum;
};

/** The plug-in window: the content scaled from 75 % to 200 % at a fixed aspect ratio, refreshed from the
    processor eight times a second. The scale is kept in the processor's state, not as a parameter. */
class TessivoAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr float minScale = 0.75f;
    static constexpr float maxScale = 2.0f;
    /** The attribute on the root of the parameter state that holds the window scale. */
    static const juce::Identifier scaleProperty;

    explicit TessivoAudioProcessorEditor (TessivoAudioProcessor& owner);
    ~TessivoAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Feeds the log with the processor's report and repaints the panels that follow the audio. */
    void timerCallback() override;

    /** The content's scale: 1 at 1180 x 820. */
    float getScale() const { return scale; }
    /** Resizes the window to a scale, clamped to 75 % to 200 %. */
    void setScale (float newScale);

    EditorContent& getContent() { return content; }
    /** The parts of the window a refresh tick repaints, in window pixels. */
    juce::RectangleList<int> liveArea();

    /** A fresh typeface from the embedded regular or bold font. */
    static juce::Typeface::Ptr loadCyberTypeface (bool bold);

private:
    float storedScale() const;

    // Declared first so it outlives every slider that draws with it.
    GlassLookAndFeel glassLookAndFeel;
    TessivoAudioProcessor& processorRef;
    EditorContent content;
    float scale = 1.0f;
    // Off while the constructor sizes the window, so opening it stores nothing.
    bool remembersScale = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoAudioProcessorEditor)
};

} // namespace tessivo
