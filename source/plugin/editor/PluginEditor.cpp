#include "plugin/editor/PluginEditor.h"

#include "plugin/editor/AttachedControls.h"

#include <cmath>

namespace tessivo
{
namespace
{

struct PanelPlace
{
    EditorContent::Panel panel;
    int x, y, width, height;
};

// The one table of panel rectangles at the design size: header band, left column, right column.
constexpr PanelPlace kPanelPlaces[EditorContent::numPanels] = {
    { EditorContent::Panel::brand, 0, 0, 1180, 86 },
    { EditorContent::Panel::waveform, 22, 104, 390, 208 },
    { EditorContent::Panel::controlMatrix, 22, 326, 788, 258 },
    { EditorContent::Panel::gainStaging, 22, 598, 788, 200 },
    { EditorContent::Panel::inputMeter, 828, 104, 330, 220 },
    { EditorContent::Panel::issueCards, 828, 334, 330, 198 },
    { EditorContent::Panel::systemLog, 828, 542, 330, 256 },
    { EditorContent::Panel::spectrum, 422, 104, 388, 208 },
};

/** A usable scale from whatever a state holds: unset, non-numeric or non-finite is 100 %, the rest is
    clamped. A restored state holds its attributes as text. */
float sanitiseScale (const juce::var& value)
{
    double number = 1.0;
    if (value.isString())
    {
        const auto text = value.toString().trim();
        if (text.isEmpty() || ! text.containsOnly ("0123456789.+-eE"))
            return 1.0f;
        number = text.getDoubleValue();
    }
    else if (value.isDouble() || value.isInt() || value.isInt64())
    {
        number = static_cast<double> (value);
    }
    if (! std::isfinite (number))
        return 1.0f;
    return static_cast<float> (juce::jlimit (static_cast<double> (TessivoAudioProcessorEditor::minScale),
                                             static_cast<double> (TessivoAudioProcessorEditor::maxScale),
                                             number));
}

} // namespace

juce::Rectangle<int> EditorContent::panelBounds (Panel panel)
{
    const auto& place = kPanelPlaces[static_cast<size_t> (panel)];
    jassert (place.panel == panel);
    return { place.x, place.y, place.width, place.height };
}

EditorContent::EditorContent (TessivoAudioProcessor& processor, juce::LookAndFeel& look)
    : waveform (processor, look), controlMatrix (processor, look), gainStaging (processor, look),
      inputMeter (processor), issueCards (processor), spectrum (processor)
{
    setOpaque (true);
    for (int i = 0; i < numPanels; ++i)
        addAndMakeVisible (getPanel (static_cast<Panel> (i)));
}

juce::Component& EditorContent::getPanel (Panel panel)
{
    switch (panel)
    {
    case Panel::brand:
        return brand;
    case Panel::waveform:
        return waveform;
    case Panel::controlMatrix:
        return controlMatrix;
    case Panel::gainStaging:
        return gainStaging;
    case Panel::inputMeter:
        return inputMeter;
    case Panel::issueCards:
        return issueCards;
    case Panel::spectrum:
        return spectrum;
    case Panel::systemLog:
        break;
    }
    return systemLog;
}

void EditorContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (theme::background));
}

void EditorContent::resized()
{
    for (const auto& place : kPanelPlaces)
        getPanel (place.panel).setBounds (place.x, place.y, place.width, place.height);
}

// ---------------------------------------------------------------------------------------------------------

const juce::Identifier TessivoAudioProcessorEditor::scaleProperty { "editorScale" };

TessivoAudioProcessorEditor::TessivoAudioProcessorEditor (TessivoAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), processorRef (owner), content (owner, glassLookAndFeel)
{
    content.setBounds (0, 0, EditorContent::width, EditorContent::height);
    addAndMakeVisible (content);

    // After the content, so the corner resizer stays on top of it.
    setResizable (true, true);
    setResizeLimits (juce::roundToInt (EditorContent::width * minScale),
                     juce::roundToInt (EditorContent::height * minScale),
                     juce::roundToInt (EditorContent::width * maxScale),
                     juce::roundToInt (EditorContent::height * maxScale));
    getConstrainer()->setFixedAspectRatio (static_cast<double> (EditorContent::width) /
                                           EditorContent::height);

    // Only from here on does a resize come from the user: setting the limits sized the window to its minimum.
    const auto initial = storedScale();
    setSize (juce::roundToInt (EditorContent::width * initial),
             juce::roundToInt (EditorContent::height * initial));
    remembersScale = true;

    startTimerHz (8);
}

TessivoAudioProcessorEditor::~TessivoAudioProcessorEditor() = default;

juce::Typeface::Ptr TessivoAudioProcessorEditor::loadCyberTypeface (bool bold)
{
    return theme::cyberTypeface (bold);
}

float TessivoAudioProcessorEditor::storedScale() const
{
    return sanitiseScale (processorRef.getParameters().state.getProperty (scaleProperty));
}

void TessivoAudioProcessorEditor::setScale (float newScale)
{
    const auto s = juce::jlimit (minScale, maxScale, std::isfinite (newScale) ? newScale : 1.0f);
    setSize (juce::roundToInt (EditorContent::width * s), juce::roundToInt (EditorContent::height * s));
}

void TessivoAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Only a host that ignores the aspect ratio leaves a margin beside the content.
    g.excludeClipRegion (content.getBoundsInParent());
    g.fillAll (juce::Colour (theme::background));
}

void TessivoAudioProcessorEditor::resized()
{
    // The largest scale at which the whole content fits, in case a host ignores the aspect ratio.
    scale = std::min (static_cast<float> (getWidth()) / EditorContent::width,
                      static_cast<float> (getHeight()) / EditorContent::height);
    if (scale <= 0.0f)
        return;
    content.setTransform (juce::AffineTransform::scale (scale));

    // Keep the size the user chose; less than a pixel of difference is the rounding of a stored scale.
    if (remembersScale && std::abs (scale - storedScale()) * EditorContent::width >= 0.5f)
        processorRef.getParameters().state.setProperty (scaleProperty,
                                                        juce::jlimit (minScale, maxScale, scale), nullptr);
}

juce::RectangleList<int> TessivoAudioProcessorEditor::liveArea()
{
    juce::RectangleList<int> area;
    for (auto* panel : content.getLivePanels())
        area.add (getLocalArea (panel, panel->getLiveArea()));
    return area;
}

void TessivoAudioProcessorEditor::timerCallback()
{
    content.getLog().logReport (fromUtf8 (processorRef.getSuggestionText()));
    content.getControlMatrix().showRoleSuggestion (processorRef.getSpectralHearing().suggestion);
    content.getSpectrum().refreshToneTargets();

    // Only the drawings that follow the audio change between ticks; the log repaints itself.
    for (auto* panel : content.getLivePanels())
        panel->repaint (panel->getLiveArea());
}

} // namespace tessivo
