/*
 * Draws the processor's waveform snapshot into a rounded scope with a grid, and a zoom slider
 * chooses how many of the newest samples fill its width. The backdrop and the trace paint
 * separately, both against the scope rectangle from scopeArea, with the header controls laid out
 * above it by resized. Each paint fetches a fresh snapshot, resamples it to one point per pixel
 * column, and strokes the result in overlapping strips: a wide translucent glow with a thin solid
 * line over it.
 */
#include "plugin/editor/WaveformPanel.h"

#include <algorithm>
#include <vector>

namespace tessivo
{
namespace
{

using theme::colour;

} // namespace

WaveformPanel::WaveformPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look)
    : GlassPanel ("Live waveform monitor"), processorRef (processor)
{
    zoomLabel.setText ("Wave Zoom", juce::dontSendNotification);
    zoomSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    zoomSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 20);
    // Whole steps from 1 to 16; the paint code reads the value back as an int, so it stands for a
    // plain divisor of the snapshot length.
    zoomSlider.setRange (1.0, 16.0, 1.0);
    zoomSlider.setValue (1.0);
    zoomSlider.setTextValueSuffix ("x");
    zoomSlider.setColour (juce::Slider::trackColourId, juce::Colour (theme::accent));
    zoomSlider.setColour (juce::Slider::thumbColourId, juce::Colour (theme::accent));
    zoomSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (theme::textPrimary));
    zoomSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (theme::slate));
    zoomSlider.setLookAndFeel (&look);
    // The zoom changes only this drawing; the refresh would pick it up, but a drag should answer at once.
    zoomSlider.onValueChange = [this] { repaint (scopeArea()); };
    zoomLabel.setColour (juce::Label::textColourId, juce::Colour (theme::textMuted));
    addAndMakeVisible (zoomLabel);
    addAndMakeVisible (zoomSlider);
}

void WaveformPanel::resized()
{
    // A header row inside the 20 px margin, 44 px tall with 6 px off its top; the label takes the
    // right-most 90 px and the slider the 100 px to its left.
    auto header = getLocalBounds().reduced (20).removeFromTop (44).withTrimmedTop (6);
    zoomLabel.setBounds (header.removeFromRight (90));
    zoomSlider.setBounds (header.removeFromRight (100));
}

juce::Rectangle<int> WaveformPanel::scopeArea() const
{
    return getLocalBounds().reduced (20).withTrimmedTop (42);
}

void WaveformPanel::paintBackdrop (juce::Graphics& g)
{
    const auto scope = scopeArea();
    g.setColour (juce::Colour (theme::scope));
    g.fillRoundedRectangle (scope.toFloat(), 5.0f);

    g.setColour (colour (theme::slate, 0.65f));
    // Five vertical lines split the scope into sixths, and one horizontal line marks the centre,
    // where a zero sample is drawn.
    for (int i = 1; i <= 5; ++i)
        g.drawVerticalLine (scope.getX() + (i * scope.getWidth()) / 6, static_cast<float> (scope.getY()),
                            static_cast<float> (scope.getBottom()));
    g.drawHorizontalLine (scope.getY() + scope.getHeight() / 2, static_cast<float> (scope.getX()),
                          static_cast<float> (scope.getRight()));
}

void WaveformPanel::paintContent (juce::Graphics& g)
{
    const auto scope = scopeArea();
    const int centreLine = scope.getY() + scope.getHeight() / 2;

    const auto snapshot = processorRef.getWaveformSnapshot();
    // Short or empty snapshots show only a hint, so the resampling below always has at least 9
    // samples to work with.
    if (snapshot.size() < 9)
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::placeholderFont());
        g.drawText ("Play audio to populate waveform.", scope, juce::Justification::centred, true);
        return;
    }

    const auto centreY = static_cast<float> (centreLine);
    // A sample of ±1 reaches 43% of the height from the centre; for example, a 200 px scope puts
    // full scale 86 px above or below it. Louder samples go further and are cut off by the clip
    // below.
    const float amplitude = static_cast<float> (scope.getHeight()) * 0.43f;
    const int n = static_cast<int> (snapshot.size());
    const int zoom = std::max (1, static_cast<int> (zoomSlider.getValue()));
    // The newest n / zoom samples are shown, but never fewer than 64. For example, n = 4096 at 4x
    // shows samples 3072 to 4095; at 16x it shows 256. With n under 64, start clamps to 0 and
    // visible exceeds n.
    const int visible = std::max (64, n / zoom);
    const int start = std::max (0, n - visible);
    const int width = scope.getWidth();
    const auto lastColumn = static_cast<float> (std::max (1, width - 1));

    std::vector<juce::Point<float>> points (static_cast<size_t> (width));
    for (int j = 0; j < width; ++j)
    {
        // t runs from 0 at the first column to 1 at the last, so the trace spans exactly the
        // visible samples at any width. For example, with width 500 and visible 1024, column 250
        // gives t ≈ 0.501 and sample start + 512.
        const float t = static_cast<float> (j) / lastColumn;
        // The clamp matters when visible exceeds n (fewer than 64 samples), where the mapped index
        // would run past the snapshot.
        const int index =
            juce::jlimit (0, n - 1, start + static_cast<int> (t * static_cast<float> (visible - 1)));
        // Screen y grows downward, so subtracting draws positive samples above the centre line.
        points[static_cast<size_t> (j)] = { static_cast<float> (scope.getX() + j),
                                            centreY - snapshot[static_cast<size_t> (index)] * amplitude };
    }

    // Hot input and the glow's width would reach past the scope, where a refresh does not repaint.
    g.reduceClipRegion (scope);

    // The trace is stroked in strips of columns, each clipped to its strip and extended past it by more
    // than the glow's half-width with its joints, so the strips join without a seam. A dense trace
    // crosses each pixel row hundreds of times; a narrow strip keeps the rasteriser's rows short.
    constexpr int kStrip = 96;
    constexpr int kReach = 12;
    // For example, a 500 px scope makes strips 0–96, 96–192 and so on to 480–500. Each path runs
    // 12 columns beyond both ends of its strip, clamped to the trace.
    for (int first = 0; first < width; first += kStrip)
    {
        const int last = std::min (width, first + kStrip);
        const int from = std::max (0, first - kReach);
        const int to = std::min (width, last + kReach);

        juce::Path part;
        // Room for every point of the path, so adding the lineTo points does not need to grow the
        // storage.
        part.preallocateSpace (3 * (to - from) + 3);
        part.startNewSubPath (points[static_cast<size_t> (from)]);
        for (int j = from + 1; j < to; ++j)
            part.lineTo (points[static_cast<size_t> (j)]);

        // Restores the clip when each iteration ends; without it, the next strip's clip would be
        // intersected with this one's and come out empty.
        const juce::Graphics::ScopedSaveState strip (g);
        g.reduceClipRegion ({ scope.getX() + first, scope.getY(), last - first, scope.getHeight() });
        g.setColour (colour (theme::accent, 0.22f));
        // The glow goes first so the solid core is stroked on top of it.
        g.strokePath (part, juce::PathStrokeType (5.5f));
        g.setColour (juce::Colour (theme::accent));
        g.strokePath (part, juce::PathStrokeType (1.5f));
    }
}

} // namespace tessivo
