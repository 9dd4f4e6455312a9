/*
 * Draws the input stage: a segmented peak column on the left and, to its right, two loudness
 * blocks for the processor's input and output readings. Every area is derived from bodyArea, the
 * region below the 44-pixel title row, so the layout helpers and the painters agree on where each
 * part sits. getLiveArea marks that region for the timer's repaints. Before the processor has
 * analysed a block, only the idle text is drawn. The header holds the Level Match and Compare
 * switches.
 */
#include "plugin/editor/MeterPanel.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

using theme::colour;

constexpr int kMeterSegments = 20;
constexpr int kMeterGap = 3;
constexpr int kPeakColumnWidth = 34;
constexpr int kCaptionHeight = 18;
constexpr int kBlockGap = 8;
constexpr int kHeadlineHeight = 24;
constexpr int kBarHeight = 10;

// Maps a level linearly onto 0 to 1 between floor and ceiling, clamped: -31.5 dB on the -60 to -3
// scale gives 28.5 / 57 = 0.5.
float normaliseDb (float value, float floorDb, float ceilingDb)
{
    return juce::jlimit (0.0f, 1.0f, (value - floorDb) / (ceilingDb - floorDb));
}

juce::String valueText (const std::optional<double>& value, const char* unit)
{
    // Trims whitespace off loudnessText's result so left- and right-justified values sit flush
    // against their edges.
    return juce::String (loudnessText (value, unit)).trim();
}

} // namespace

MeterPanel::MeterPanel (TessivoAudioProcessor& processor)
    : GlassPanel ("Input stage"), processorRef (processor)
{
    auto& tree = processor.getParameters();
    levelMatchSwitch.setUp (*this, "Level Match", false, tree, "levelMatch");
    compareSwitch.setUp (*this, "Compare", false, tree, "compare");
}

void MeterPanel::resized()
{
    auto row = getLocalBounds().reduced (18).removeFromTop (22).withTrimmedLeft (82);
    compareSwitch.button.setBounds (row.removeFromRight (96));
    levelMatchSwitch.button.setBounds (row.removeFromRight (116));
}

juce::Rectangle<int> MeterPanel::bodyArea() const
{
    return getLocalBounds().reduced (18).withTrimmedTop (44);
}

juce::Rectangle<int> MeterPanel::meterArea() const
{
    return bodyArea().withWidth (kPeakColumnWidth).withTrimmedBottom (kCaptionHeight);
}

juce::Rectangle<int> MeterPanel::loudnessArea (bool output) const
{
    auto blocks = bodyArea().withTrimmedLeft (kPeakColumnWidth + 14);
    // The two blocks split the height left after the gap: in a 220-pixel panel the body is 140
    // high, so each block is 66; input takes the top and output the bottom.
    const int height = (blocks.getHeight() - kBlockGap) / 2;
    return output ? blocks.removeFromBottom (height) : blocks.removeFromTop (height);
}

juce::Rectangle<int> MeterPanel::loudnessBar (bool output) const
{
    // The bar sits directly under the 24-pixel headline and is 10 high; paintLoudness reads the
    // rows beneath it from the same constants.
    return loudnessArea (output).withTrimmedTop (kHeadlineHeight).withHeight (kBarHeight);
}

juce::Rectangle<int> MeterPanel::getLiveArea() const
{
    // Lit segments draw their outline one pixel outside the column.
    return bodyArea().expanded (2);
}

juce::String MeterPanel::getIdleText() const
{
    return "Waiting for audio input.";
}

void MeterPanel::paintContent (juce::Graphics& g)
{
    if (processorRef.getAnalyzedBlockCount() == 0)
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::placeholderFont());
        g.drawText (getIdleText(), bodyArea(), juce::Justification::centred, true);
        return;
    }
    paintPeakColumn (g);
    paintLoudness (g, false, processorRef.getInputLoudness());
    paintLoudness (g, true, processorRef.getOutputLoudness());
}

void MeterPanel::paintPeakColumn (juce::Graphics& g)
{
    const auto inner = meterArea();
    const float value = normaliseDb (processorRef.getLastFeatures().peakDb, -60.0f, -3.0f);
    const auto colourOn = juce::Colour (theme::accent);

    // Segments are at least 3 pixels: a 122-pixel column leaves 122 - 19 x 3 = 65 for segments, 65
    // / 20 = 3 each, and the column is 117 high, so nothing shrinks.
    const int segmentHeight =
        std::max (3, (inner.getHeight() - (kMeterSegments - 1) * kMeterGap) / kMeterSegments);
    const int columnHeight = kMeterSegments * segmentHeight + (kMeterSegments - 1) * kMeterGap;

    // A short panel cannot hold 20 segments at 3 pixels: shrink segments and gaps alike so the column
    // stays under the title and inside the panel.
    const float shrink =
        columnHeight > inner.getHeight()
            ? static_cast<float> (std::max (0, inner.getHeight())) / static_cast<float> (columnHeight)
            : 1.0f;
    const float h = static_cast<float> (segmentHeight) * shrink;
    const float gap = static_cast<float> (kMeterGap) * shrink;

    // The lit count truncates: a peak normalised to 0.5 lights 10 of 20 segments, and anything at
    // or below -60 dB lights none.
    const int lit =
        value > 0.0f ? static_cast<int> (std::min (value, 1.0f) * static_cast<float> (kMeterSegments)) : 0;
    const auto bottom = static_cast<float> (inner.getBottom());

    for (int i = 0; i < kMeterSegments; ++i)
    {
        // Segments stack from the bottom: i segments and i gaps lie under segment i.
        const float top = bottom - static_cast<float> (i + 1) * h - static_cast<float> (i) * gap;
        const auto segment = juce::Rectangle<float> (static_cast<float> (inner.getX()), top,
                                                     static_cast<float> (inner.getWidth()), h)
                                 .reduced (1.0f, 0.0f);
        if (i < lit)
        {
            g.setColour (colourOn);
            g.fillRoundedRectangle (segment, 2.0f);
            g.setColour (colourOn.withAlpha (0.22f));
            // The faint outline sits one pixel outside the segment and beyond the column;
            // getLiveArea's two-pixel expansion covers it.
            g.drawRoundedRectangle (segment.expanded (1.0f), 2.0f, 1.0f);
        }
        else
        {
            g.setColour (colour (theme::textPrimary, 0.08f));
            g.fillRoundedRectangle (segment, 2.0f);
        }
    }

    g.setColour (colourOn);
    g.setFont (theme::meterLabelFont());
    g.drawText ("Peak", bodyArea().withWidth (kPeakColumnWidth + 8).removeFromBottom (kCaptionHeight),
                juce::Justification::centredBottom, false);
}

void MeterPanel::paintLoudness (juce::Graphics& g, bool output, const LoudnessReading& reading)
{
    // Input in blue, output in the accent colour, the same in the text and in the bar.
    const auto tint = juce::Colour (output ? theme::accent : theme::meterInput);
    auto area = loudnessArea (output);
    auto headline = area.removeFromTop (kHeadlineHeight);
    g.setColour (tint);
    g.setFont (theme::meterLabelFont());
    g.drawText (output ? "Output short-term" : "Input short-term", headline, juce::Justification::centredLeft,
                false);
    g.setFont (theme::meterValueFont());
    g.drawText (valueText (reading.shortTermLufs, "LUFS"), headline, juce::Justification::centredRight,
                false);

    // The bar: short-term loudness from -60 LUFS to 0, marked every 12 LU, the integrated loudness as a
    // white stroke on whole pixels.
    const auto bar = loudnessBar (output);
    // Skipping the bar and a 4-pixel gap leaves area holding only the two text rows below it.
    area.removeFromTop (kBarHeight + 4);
    g.setColour (colour (theme::textPrimary, 0.08f));
    g.fillRect (bar);
    // Converts a loudness to a pixel on the bar, clamped at both ends: -18 LUFS is (-18 + 60) / 60
    // = 0.7 of the width, so 140 pixels in on a 200-pixel bar.
    const auto toX = [&bar] (double lufs)
    {
        const float t = normaliseDb (static_cast<float> (lufs), barFloorLufs, 0.0f);
        return bar.getX() + juce::roundToInt (t * static_cast<float> (bar.getWidth()));
    };
    if (reading.shortTermLufs.has_value())
    {
        g.setColour (tint);
        g.fillRect (bar.withRight (toX (*reading.shortTermLufs)));
    }
    g.setColour (juce::Colour (theme::background));
    // Ticks land at -48, -36, -24 and -12 LUFS, cut into the fill as one-pixel lines in the
    // background colour; 0 itself is excluded.
    for (float lufs = barFloorLufs + barTickLu; lufs < 0.0f; lufs += barTickLu)
        g.fillRect (bar.withX (toX (lufs)).withWidth (1));
    if (reading.integratedLufs.has_value())
    {
        g.setColour (juce::Colour (theme::textPrimary));
        // The integrated marker is two pixels wide, straddling its position, and reaches 2 pixels
        // above and below the bar.
        g.fillRect (bar.withX (toX (*reading.integratedLufs) - 1).withWidth (2).expanded (0, 2));
    }

    g.setFont (theme::meterTextFont());
    g.setColour (tint);
    const int rowHeight = area.getHeight() / 2;
    g.drawText ("Integrated " + valueText (reading.integratedLufs, "LUFS"), area.removeFromTop (rowHeight),
                juce::Justification::centredLeft, false);
    // Range and true peak share the second row, one at each end.
    g.drawText ("Range " + valueText (reading.loudnessRangeLu, "LU"), area, juce::Justification::centredLeft,
                false);
    g.drawText ("True peak " + valueText (reading.truePeakDbtp, "dBTP"), area,
                juce::Justification::centredRight, false);
}

} // namespace tessivo
