#pragma once

#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

namespace tessivo
{

/** What Spectral Listening hears: input and output spectra, the role's normal range shaded around the input,
    the EQ curve the chain runs and a marker on each detection. */
class SpectrumPanel : public GlassPanel
{
public:
    explicit SpectrumPanel (TessivoAudioProcessor& processor);
    ~SpectrumPanel() override;
    juce::Rectangle<int> getLiveArea() const override { return plotArea(); }

    /** The plot's x for a frequency: log scale from 20 Hz to 20 kHz across the plot. */
    static float xForFrequency (juce::Rectangle<float> plot, double hz) noexcept;

protected:
    void paintBackdrop (juce::Graphics& g) override;
    void paintContent (juce::Graphics& g) override;

private:
    juce::Rectangle<int> plotArea() const;

    TessivoAudioProcessor& processorRef;
};

} // namespace tessivo
