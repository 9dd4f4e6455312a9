#pragma once

#include "plugin/editor/AttachedControls.h"
#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

#include <memory>
#include <vector>

namespace tessivo
{

/** What Spectral Listening hears: input and output spectra, the role's normal range shaded around the input,
    the EQ curve the chain runs and a marker on each detection; with Tone Match on, its target and correction
    curve. Under the plot, Tone Match's switch, Learn Reference, Load Reference… and the target menu (the
    reference or the role's norm, or another instance's track). */
class SpectrumPanel : public GlassPanel
{
public:
    explicit SpectrumPanel (TessivoAudioProcessor& processor);
    ~SpectrumPanel() override;
    juce::Rectangle<int> getLiveArea() const override { return plotArea(); }

    /** The plot's x for a frequency: log scale from 20 Hz to 20 kHz across the plot. */
    static float xForFrequency (juce::Rectangle<float> plot, double hz) noexcept;

    void resized() override;
    /** Brings the target menu up to date with the other instances and the reference (message thread). */
    void refreshToneTargets();

protected:
    void paintBackdrop (juce::Graphics& g) override;
    void paintContent (juce::Graphics& g) override;

private:
    juce::Rectangle<int> plotArea() const;
    void paintToneMatch (juce::Graphics& g, juce::Rectangle<float> plot, const SpectrumView& view,
                         const ToneMatchView& tone) const;
    void chooseToneTarget();

    TessivoAudioProcessor& processorRef;
    AttachedSwitch toneSwitch;
    juce::Slider amountSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> amountAttachment;
    juce::TextButton learnButton;
    juce::TextButton loadButton;
    juce::ComboBox targetBox;
    std::unique_ptr<juce::FileChooser> chooser;
    /** What the menu lists now, so it is rebuilt only when that changes. */
    std::vector<TonePeer> listedPeers;
    bool listedReference = false;
};

} // namespace tessivo
