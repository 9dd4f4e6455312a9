#include "plugin/editor/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace tessivo
{
namespace
{

/** Fills the waveform ring and the analysis with a few seconds of a hot tone over noise. */
void playTone (TessivoAudioProcessor& processor)
{
    juce::Random random (42);
    juce::MidiBuffer midi;
    double phase = 0.0;
    for (int block = 0; block < 200; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            const auto tone = static_cast<float> (0.7 * std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
            const float noise = 0.1f * (random.nextFloat() * 2.0f - 1.0f);
            buffer.setSample (0, i, tone + noise);
            buffer.setSample (1, i, tone - noise);
        }
        processor.processBlock (buffer, midi);
    }
}

/** Ticks the editor of a processor that has played a tone, at the window scale in percent given as the
    benchmark's argument, and paints it into an image clipped to a region. */
void refreshAndPaint (benchmark::State& state, bool onlyChangedPanels)
{
    TessivoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    playTone (processor);
    std::unique_ptr<juce::AudioProcessorEditor> base (processor.createEditor());
    auto& editor = dynamic_cast<TessivoAudioProcessorEditor&> (*base);
    editor.setScale (static_cast<float> (state.range (0)) / 100.0f);
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    const auto region =
        onlyChangedPanels ? editor.liveArea() : juce::RectangleList<int> (editor.getLocalBounds());

    for (auto _ : state)
    {
        editor.timerCallback();
        juce::Graphics g (image);
        g.reduceClipRegion (region);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}

// One refresh tick followed by a paint of the whole window with all its controls.
void editorRefreshAndPaint (benchmark::State& state)
{
    refreshAndPaint (state, false);
}

BENCHMARK (editorRefreshAndPaint)->Unit (benchmark::kMillisecond)->Arg (100)->Arg (200);

// What a host actually redraws on a tick: the panels that follow the audio, with the children inside them.
void editorRefreshAndPaintChangedPanels (benchmark::State& state)
{
    refreshAndPaint (state, true);
}

BENCHMARK (editorRefreshAndPaintChangedPanels)
    ->Unit (benchmark::kMillisecond)
    ->Arg (75)
    ->Arg (100)
    ->Arg (200);

} // namespace
} // namespace tessivo

int main (int argc, char** argv)
{
    // Fonts and images need JUCE's GUI services; no display is opened.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
