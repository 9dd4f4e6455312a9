#include "plugin/editor/MeterPanel.h"

#include <algorithm>

namespace tessivo
{
namespace
{

using theme::colour;

constexpr int kMeterSegments = 20;
constexpr int kMeterGap = 3;

float normaliseDb (float value, float floorDb, float ceilingDb)
{
    return juce::jlimit (0.0f, 1.0f, (value - floorDb) / (ceilingDb - floorDb));
}

float normaliseEnergy (float energy)
{
    return juce::jlimit (0.0f, 1.0f, energy * 8.0f);
}

} // namespace

MeterPanel::MeterPanel (TessivoAudioProcessor& processor, Reading meterReading)
    : GlassPanel (meterReading == Reading::inputPeak ? "Input stage" : "Risk energy"),
      processorRef (processor), reading (meterReading)
{
    if (reading != Reading::inputPeak)
        return;
    auto& tree = processor.getParameters();
    levelMatchSwitch.setUp (*this, "Level Match", false, tree, "levelMatch");
    compareSwitch.setUp (*this, "Compare", false, tree, "compare");
}

void MeterPanel::resized()
{
    if (reading != Reading::inputPeak)
        return;
    auto row = getLocalBounds().reduced (18).removeFromTop (22).withTrimmedLeft (82);
    compareSwitch.button.setBounds (row.removeFromRight (96));
    levelMatchSwitch.button.setBounds (row.removeFromRight (116));
}

juce::Rectangle<int> MeterPanel::meterArea() const
{
    const auto inner = getLocalBounds().reduced (18).withTrimmedTop (44);
    // The input stage's column keeps the middle of the panel, with the loudness readout at its right.
    return reading == Reading::inputPeak ? inner.withWidth (150) : inner;
}

juce::Rectangle<int> MeterPanel::loudnessArea() const
{
    if (reading != Reading::inputPeak)
        return {};
    const auto inner = getLocalBounds().reduced (18).withTrimmedTop (44);
    return inner.withTrimmedLeft (meterArea().getWidth() + 6);
}

juce::Rectangle<int> MeterPanel::getLiveArea() const
{
    // Lit segments draw their outline one pixel outside the column.
    return meterArea().expanded (2).getUnion (loudnessArea());
}

juce::String MeterPanel::getIdleText() const
{
    return reading == Reading::inputPeak ? "Waiting for audio input." : "No risk measured yet.";
}

void MeterPanel::paintContent (juce::Graphics& g)
{
    const auto inner = meterArea();
    if (processorRef.getAnalyzedBlockCount() == 0)
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::placeholderFont());
        g.drawText (getIdleText(), inner, juce::Justification::centred, true);
        return;
    }
    if (reading == Reading::inputPeak)
        paintLoudness (g);

    const auto features = processorRef.getLastFeatures();
    float value = 0.0f;
    juce::Colour colourOn;
    if (reading == Reading::inputPeak)
    {
        value = normaliseDb (features.peakDb, -60.0f, -3.0f);
        colourOn = juce::Colour (theme::accent);
    }
    else
    {
        const bool anyIssue = ! processorRef.getLastIssues().empty();
        value =
            std::max ({ normaliseEnergy (features.lowMidEnergy), normaliseEnergy (features.presenceEnergy),
                        normaliseEnergy (features.sibilanceEnergy), anyIssue ? 0.35f : 0.0f });
        colourOn = juce::Colour (theme::slate);
    }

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

    const int lit =
        value > 0.0f ? static_cast<int> (std::min (value, 1.0f) * static_cast<float> (kMeterSegments)) : 0;
    const auto bottom = static_cast<float> (inner.getBottom());

    for (int i = 0; i < kMeterSegments; ++i)
    {
        const float top = bottom - static_cast<float> (i + 1) * h - static_cast<float> (i) * gap;
        const auto segment = juce::Rectangle<float> (static_cast<float> (inner.getX()), top,
                                                     static_cast<float> (inner.getWidth()), h)
                                 .reduced (1.0f, 0.0f);
        if (i < lit)
        {
            g.setColour (colourOn);
            g.fillRoundedRectangle (segment, 2.0f);
            g.setColour (colourOn.withAlpha (0.22f));
            g.drawRoundedRectangle (segment.expanded (1.0f), 2.0f, 1.0f);
        }
        else
        {
            g.setColour (colour (theme::textPrimary, 0.08f));
            g.fillRoundedRectangle (segment, 2.0f);
        }
    }
}

void MeterPanel::paintLoudness (juce::Graphics& g)
{
    const auto text = [] (const std::optional<double>& v, const char* unit)
    { return juce::String (loudnessText (v, unit)).trim(); };
    const auto lines = [&text] (const char* side, const LoudnessReading& r)
    {
        return juce::StringArray { juce::String (side) + " S/I " + text (r.shortTermLufs, "") + "/" +
                                       text (r.integratedLufs, "LUFS"),
                                   "LRA " + text (r.loudnessRangeLu, "LU") + " TP " +
                                       text (r.truePeakDbtp, "dBTP") };
    };
    juce::StringArray rows = lines ("In", processorRef.getInputLoudness());
    rows.addArray (lines ("Out", processorRef.getOutputLoudness()));

    auto area = loudnessArea();
    const int rowHeight = area.getHeight() / rows.size();
    g.setColour (juce::Colour (theme::accent));
    g.setFont (theme::cardDetailFont());
    for (const auto& row : rows)
        g.drawFittedText (row, area.removeFromTop (rowHeight), juce::Justification::centredLeft, 1, 0.8f);
}

} // namespace tessivo
