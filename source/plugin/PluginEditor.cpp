/*
 * Lays out and draws the plug-in window and keeps it in step with the processor. The constructor
 * styles the controls, then binds the knobs, toggles and role box to processor parameters by ID
 * through attachments. resized places those child components, and paint draws the panels, meters,
 * waveform and issue cards itself, using rectangles from panelAreas. An 8 Hz timer reads the
 * processor's latest features, issues and report text, rewrites the two status labels, puts a
 * changed report at the top of the system log, and repaints only the four panels that follow the
 * audio. resized and panelAreas each work out the panel layout with their own offsets, so moving a
 * panel in one needs the matching move in the other.
 */
#include "plugin/PluginEditor.h"

#include "BinaryData.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace tessivo
{
namespace
{

// Shared ARGB palette used by every drawing helper and control style below; each value is written
// as alpha first, then red, green and blue.
constexpr juce::uint32 kAccent = 0xffff541f;
constexpr juce::uint32 kTextPrimary = 0xffeceff1;
constexpr juce::uint32 kTextMuted = 0xff92a1aa;
constexpr juce::uint32 kSlate = 0xff34414a;
constexpr juce::uint32 kEmber = 0xff7a2a16;
constexpr juce::uint32 kBackground = 0xff0d0f12;

// Upper bound on the log text kept in memory and shown; appendSystemLog cuts anything past this
// many characters.
constexpr int kMaxLogChars = 4000;
// At most this many issues become cards, even when the processor reports more.
constexpr int kMaxIssueCards = 4;
// Vertical space taken by one issue card, including the 3-pixel inset above and below it.
constexpr int kIssueCardPitch = 42;
// Every meter column has this many segments, so a normalised value of 0.5 lights 10 of them.
constexpr int kMeterSegments = 20;
// Pixel gap between meter segments before any shrink scaling is applied.
constexpr int kMeterGap = 3;

// Builds a colour from a palette constant with its alpha replaced, so one palette entry can be
// drawn at several strengths.
juce::Colour withAlpha (juce::uint32 argb, float alpha)
{
    return juce::Colour (argb).withAlpha (alpha);
}

// Relative advance for each brand-plate character; drawBrandPlate multiplies these by 0.41, so 'I'
// advances 8 * 0.41 = 3.28 pixels and 'M' 21 * 0.41 = 8.61. Any character not listed uses the
// default of 16.
float brandLetterWidth (wchar_t c)
{
    switch (c)
    {
    case L' ':
    case L'T':
        return 14.0f;
    case L'E':
        return 13.0f;
    case L'I':
        return 8.0f;
    case L'M':
    case L'W':
        return 21.0f;
    default:
        return 16.0f;
    }
}

// Maps a dB reading linearly onto 0..1 between floor and ceiling and clamps it. With -60 and -3, a
// peak of -31.5 dB gives 28.5 / 57 = 0.5, and anything at or below -60 gives 0.
float normaliseDb (float value, float floorDb, float ceilingDb)
{
    return juce::jlimit (0.0f, 1.0f, (value - floorDb) / (ceilingDb - floorDb));
}

// Scales a band energy by 8 and clamps it, so 0.05 reads as 0.4 and anything from 0.125 up fills
// the meter.
float normaliseEnergy (float energy)
{
    return juce::jlimit (0.0f, 1.0f, energy * 8.0f);
}

// Builds a font from the default typeface at the given height and style flags, used for everything
// except the header labels.
juce::Font systemFont (float height, int styleFlags)
{
    return juce::Font (juce::FontOptions (height, styleFlags));
}

// Passes the byte count explicitly, so the whole std::string is decoded as UTF-8 without relying
// on a terminator.
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

} // namespace

// Builds and styles every child component first and creates the parameter attachments last, so
// each attachment sets its control from the current parameter value. The timer starts only after
// everything it reads exists.
TessivoAudioProcessorEditor::TessivoAudioProcessorEditor (TessivoAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), processorRef (owner)
{
    // The fixed window size that every pixel offset in resized and panelAreas assumes.
    setSize (1180, 820);

    configureHeaderLabel (titleLabel, "TESSIVO", 34.0f, true);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (kTextPrimary));
    addAndMakeVisible (titleLabel);

    configureHeaderLabel (subtitleLabel, "Engineering Assistant", 14.0f, false);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colour (kAccent));
    addAndMakeVisible (subtitleLabel);

    roleLabel.setText ("Role", juce::dontSendNotification);
    roleLabel.setColour (juce::Label::textColourId, juce::Colour (kTextMuted));
    addAndMakeVisible (roleLabel);

    // Item ids follow the "trackRole" choice order: the attachment maps choice i to id i + 1.
    roleBox.addItemList ({ "Auto", "Vocal", "Drums", "Bass", "Guitar", "Keys", "Synth", "AdLibs", "Master" },
                         1);
    addAndMakeVisible (roleBox);

    // configureSlider also creates the caption label, applies the shared look and feel and makes
    // both components visible.
    configureSlider (inputSlider, inputLabel, "Input");
    configureSlider (cleanupSlider, cleanupLabel, "Cleanup");
    configureSlider (outputSlider, outputLabel, "Output");

    analyzeButton.setButtonText ("Analyze Track");
    // Runs on the message thread when clicked; the result reaches the screen only through the
    // processor getters polled by timerCallback.
    analyzeButton.onClick = [this] { processorRef.analyzeTrackSnapshot(); };
    styleButton (analyzeButton, true);
    addAndMakeVisible (analyzeButton);

    applyToggle.setButtonText ("Apply Tessivo");
    // Gets no onClick handler: its state is driven entirely by the applyPlan attachment created
    // below.
    styleButton (applyToggle, true);
    addAndMakeVisible (applyToggle);

    resetButton.setButtonText ("Reset Analysis");
    resetButton.onClick = [this] { processorRef.resetAnalysisMemory(); };
    styleButton (resetButton, false);
    addAndMakeVisible (resetButton);

    eqToggle.setButtonText ("EQ");
    gateToggle.setButtonText ("Gate");
    deEsserToggle.setButtonText ("De-esser");
    compressorToggle.setButtonText ("Comp");
    saturationToggle.setButtonText ("Sat");
    // Toggles are styled in one pass and shown in a second; styleButton only sets colours, so the
    // two loops could run in either order.
    for (auto* toggle : { &eqToggle, &gateToggle, &deEsserToggle, &compressorToggle, &saturationToggle })
        styleButton (*toggle, false);
    for (auto* toggle : { &eqToggle, &gateToggle, &deEsserToggle, &compressorToggle, &saturationToggle })
        addAndMakeVisible (*toggle);

    configureSlider (eqAmountSlider, eqAmountLabel, "EQ Amt");
    configureSlider (gateAmountSlider, gateAmountLabel, "Gate Amt");
    configureSlider (deEsserAmountSlider, deEsserAmountLabel, "De-ess Amt");
    configureSlider (compressorAmountSlider, compressorAmountLabel, "Comp Amt");
    configureSlider (saturationAmountSlider, saturationAmountLabel, "Sat Amt");

    waveZoomLabel.setText ("Wave Zoom", juce::dontSendNotification);
    waveZoomSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    waveZoomSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 20);
    // Integer zoom steps from 1 to 16; drawWaveformMonitor divides the snapshot length by this
    // value to choose how many recent samples to show.
    waveZoomSlider.setRange (1.0, 16.0, 1.0);
    waveZoomSlider.setValue (1.0);
    waveZoomSlider.setColour (juce::Slider::trackColourId, juce::Colour (kAccent));
    waveZoomSlider.setColour (juce::Slider::thumbColourId, juce::Colour (kAccent));
    waveZoomSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (kTextPrimary));
    waveZoomSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (kSlate));
    // The look and feel is owned by this editor, so the destructor has to detach it from this
    // slider again.
    waveZoomSlider.setLookAndFeel (&glassLookAndFeel);
    waveZoomLabel.setColour (juce::Label::textColourId, juce::Colour (kTextMuted));
    addAndMakeVisible (waveZoomLabel);
    addAndMakeVisible (waveZoomSlider);

    meterLabel.setText ("Meter: waiting for audio...", juce::dontSendNotification);
    meterLabel.setColour (juce::Label::textColourId, juce::Colour (kTextPrimary));
    addAndMakeVisible (meterLabel);

    issuesLabel.setText ("Issues: waiting for analysis...", juce::dontSendNotification);
    issuesLabel.setColour (juce::Label::textColourId, juce::Colour (kAccent));
    addAndMakeVisible (issuesLabel);

    systemLogBox.setMultiLine (true, true);
    systemLogBox.setReadOnly (true);
    systemLogBox.setScrollbarsShown (true);
    systemLogBox.setText ("Play audio through Tessivo to generate suggestions.", true);
    systemLogBox.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff111820));
    systemLogBox.setColour (juce::TextEditor::textColourId, juce::Colour (kTextPrimary));
    systemLogBox.setColour (juce::TextEditor::highlightColourId, withAlpha (kEmber, 0.45f));
    systemLogBox.setColour (juce::TextEditor::outlineColourId, juce::Colour (kSlate));
    systemLogBox.setFont (juce::Font (juce::FontOptions (13.0f)));
    systemLogBox.setScrollbarsShown (true);
    systemLogBox.setMultiLine (true, true);
    addAndMakeVisible (systemLogBox);

    // Held separately from the text box because appendSystemLog rebuilds the full text on each new
    // line; the box keeps its own intro text until the first append replaces it.
    systemLogText = "System log ready.\n";

    auto& tree = processorRef.getParameters();
    // Each attachment ties a control to the parameter with the given ID in the processor's state
    // tree and keeps the two in sync in both directions.
    roleAttachment = std::make_unique<ComboBoxAttachment> (tree, "trackRole", roleBox);
    inputAttachment = std::make_unique<SliderAttachment> (tree, "inputGainDb", inputSlider);
    cleanupAttachment = std::make_unique<SliderAttachment> (tree, "cleanupAmount", cleanupSlider);
    outputAttachment = std::make_unique<SliderAttachment> (tree, "outputGainDb", outputSlider);
    applyAttachment = std::make_unique<ButtonAttachment> (tree, "applyPlan", applyToggle);
    eqEnabledAttachment = std::make_unique<ButtonAttachment> (tree, "eqEnabled", eqToggle);
    gateEnabledAttachment = std::make_unique<ButtonAttachment> (tree, "gateEnabled", gateToggle);
    deEsserEnabledAttachment = std::make_unique<ButtonAttachment> (tree, "deEsserEnabled", deEsserToggle);
    compressorEnabledAttachment =
        std::make_unique<ButtonAttachment> (tree, "compressorEnabled", compressorToggle);
    saturationEnabledAttachment =
        std::make_unique<ButtonAttachment> (tree, "saturationEnabled", saturationToggle);
    eqAmountAttachment = std::make_unique<SliderAttachment> (tree, "eqAmount", eqAmountSlider);
    gateAmountAttachment = std::make_unique<SliderAttachment> (tree, "gateAmount", gateAmountSlider);
    deEsserAmountAttachment = std::make_unique<SliderAttachment> (tree, "deEsserAmount", deEsserAmountSlider);
    compressorAmountAttachment =
        std::make_unique<SliderAttachment> (tree, "compressorAmount", compressorAmountSlider);
    saturationAmountAttachment =
        std::make_unique<SliderAttachment> (tree, "saturationAmount", saturationAmountSlider);

    // 8 ticks per second, so meters, labels and the log refresh every 125 ms.
    startTimerHz (8);
}

// Every slider given glassLookAndFeel, the eight rotaries from configureSlider plus the zoom
// slider, is reset to the default look here, so no component still points at it as members are
// torn down.
TessivoAudioProcessorEditor::~TessivoAudioProcessorEditor()
{
    for (auto* slider :
         { &inputSlider, &cleanupSlider, &outputSlider, &eqAmountSlider, &gateAmountSlider,
           &deEsserAmountSlider, &compressorAmountSlider, &saturationAmountSlider, &waveZoomSlider })
        slider->setLookAndFeel (nullptr);
}

// Creates a new typeface from the embedded font data on every call; nothing is cached, so each
// header label gets its own instance.
juce::Typeface::Ptr TessivoAudioProcessorEditor::loadCyberTypeface (bool bold)
{
    if (bold)
        return juce::Typeface::createSystemTypefaceFor (BinaryData::CyberBold_ttf,
                                                        static_cast<size_t> (BinaryData::CyberBold_ttfSize));
    return juce::Typeface::createSystemTypefaceFor (BinaryData::Cyber_ttf,
                                                    static_cast<size_t> (BinaryData::Cyber_ttfSize));
}

// The bold flag chooses both the style flag and which embedded font file is loaded.
void TessivoAudioProcessorEditor::configureHeaderLabel (juce::Label& label, const juce::String& text,
                                                        float fontHeight, bool bold)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    const auto options = juce::FontOptions (fontHeight, bold ? juce::Font::bold : juce::Font::plain)
                             .withTypeface (loadCyberTypeface (bold));
    label.setFont (juce::Font (options));
}

// Creates a caption label above a rotary knob whose value box sits underneath, both with the
// shared palette; the caller still has to place them in resized.
void TessivoAudioProcessorEditor::configureSlider (juce::Slider& slider, juce::Label& label,
                                                   const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (systemFont (13.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, juce::Colour (kTextPrimary));
    addAndMakeVisible (label);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 22);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (kEmber));
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff102128));
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (kAccent));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (kTextPrimary));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff0c1014));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (kSlate));
    slider.setLookAndFeel (&glassLookAndFeel);
    addAndMakeVisible (slider);
}

// Sets both TextButton and ToggleButton colour IDs, so one helper serves both button kinds. A
// component only reads the IDs that belong to its own kind. Primary buttons get the brighter text
// and fill.
void TessivoAudioProcessorEditor::styleButton (juce::Button& button, bool primary)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (primary ? 0xff141416 : 0xff0e0f10));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (primary ? 0xff2c120c : 0xff23110d));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (primary ? kTextPrimary : 0xffb9b9bb));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (kAccent));
    button.setColour (juce::ToggleButton::textColourId, juce::Colour (primary ? kTextPrimary : 0xffb9b9bb));
    button.setColour (juce::ToggleButton::tickColourId, juce::Colour (kAccent));
    button.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (kSlate));
}

// Carves the 22-pixel-inset area from the top down, then from the left, mirroring the panel
// rectangles painted in paint, so each control lands inside its panel below the panel's title row.
void TessivoAudioProcessorEditor::resized()
{
    // With the 1180 x 820 window this leaves 1136 x 776 to divide up.
    auto area = getLocalBounds().reduced (22);

    auto header = area.removeFromTop (78);
    auto titleStrip = header.removeFromLeft (260);
    titleLabel.setBounds (titleStrip.removeFromTop (34));
    // Placed at fixed coordinates instead of from the header strip, directly below the 34-pixel
    // title.
    subtitleLabel.setBounds (22, 50, 240, 18);

    area.removeFromTop (10);
    // The meter and log column is taken before the left panels are split, so every left-side panel
    // is 1136 - 330 - 18 = 788 pixels wide.
    auto rightColumn = area.removeFromRight (330);
    area.removeFromRight (18);

    // Only the zoom controls live inside the waveform panel: they take the top 38 pixels of its
    // 20-pixel-inset content, right aligned.
    auto waveHeader = area.removeFromTop (208).reduced (20).removeFromTop (38);
    waveZoomLabel.setBounds (waveHeader.removeFromRight (85));
    waveZoomSlider.setBounds (waveHeader.removeFromRight (165));

    area.removeFromTop (14);
    // The first 42 pixels of the matrix are skipped so controls sit below the title drawn by
    // drawPanel.
    auto matrix = area.removeFromTop (258).reduced (20);
    matrix.removeFromTop (42);

    auto actionRow = matrix.removeFromTop (42);
    roleLabel.setBounds (actionRow.removeFromLeft (42));
    roleBox.setBounds (actionRow.removeFromLeft (155));
    actionRow.removeFromLeft (14);
    analyzeButton.setBounds (actionRow.removeFromLeft (150));
    actionRow.removeFromLeft (12);
    applyToggle.setBounds (actionRow.removeFromLeft (145));
    actionRow.removeFromLeft (12);
    resetButton.setBounds (actionRow.removeFromLeft (145));

    matrix.removeFromTop (10);
    auto toggleRow = matrix.removeFromTop (28);
    eqToggle.setBounds (toggleRow.removeFromLeft (112));
    gateToggle.setBounds (toggleRow.removeFromLeft (112));
    deEsserToggle.setBounds (toggleRow.removeFromLeft (130));
    compressorToggle.setBounds (toggleRow.removeFromLeft (112));
    saturationToggle.setBounds (toggleRow.removeFromLeft (112));

    matrix.removeFromTop (8);
    // Each amount knob takes a 132-pixel column: a 20-pixel label on top and the rotary filling
    // the rest.
    const std::pair<juce::Label*, juce::Slider*> amountCells[] = {
        { &eqAmountLabel, &eqAmountSlider },
        { &gateAmountLabel, &gateAmountSlider },
        { &deEsserAmountLabel, &deEsserAmountSlider },
        { &compressorAmountLabel, &compressorAmountSlider },
        { &saturationAmountLabel, &saturationAmountSlider },
    };
    for (const auto& [label, slider] : amountCells)
    {
        auto cell = matrix.removeFromLeft (132);
        label->setBounds (cell.removeFromTop (20));
        slider->setBounds (cell);
    }

    area.removeFromTop (14);
    auto gain = area.reduced (20);
    gain.removeFromTop (42);
    auto rotaryRow = gain.removeFromTop (126);
    const std::pair<juce::Label*, juce::Slider*> gainCells[] = {
        { &inputLabel, &inputSlider },
        { &cleanupLabel, &cleanupSlider },
        { &outputLabel, &outputSlider },
    };
    // The three gain knobs take 145-pixel columns of the 126-pixel row, with 22 pixels reserved
    // for each label.
    for (const auto& [label, slider] : gainCells)
    {
        auto cell = rotaryRow.removeFromLeft (145);
        label->setBounds (cell.removeFromTop (22));
        slider->setBounds (cell);
    }

    meterLabel.setBounds (gain.removeFromTop (24));
    issuesLabel.setBounds (gain.removeFromTop (24));

    // Skips past the input meter, risk meter and issue cards, which are painted rather than
    // components, so only the log box is placed in this column.
    rightColumn.removeFromTop (440);
    systemLogBox.setBounds (rightColumn.reduced (14).withTrimmedTop (42));
}

// Recomputes the painted panel rectangles from the current bounds each time. paint and
// timerCallback both call it, so the repainted regions always match what paint draws.
TessivoAudioProcessorEditor::PanelAreas TessivoAudioProcessorEditor::panelAreas() const
{
    PanelAreas areas;
    // The brand plate sits at the right edge of the header: the top 86 pixels are inset by 22
    // horizontally and 14 vertically, the right 158 pixels are taken, and that slot is centred
    // down to 38 tall and then trimmed to 34.
    auto plateSlot = getLocalBounds().removeFromTop (86).reduced (22, 14).removeFromRight (158);
    areas.brandPlate = plateSlot.withSizeKeepingCentre (158, 38).reduced (0, 2);

    auto area = getLocalBounds().reduced (22);
    area.removeFromTop (82);
    auto rightColumn = area.removeFromRight (330);
    area.removeFromRight (18);

    areas.waveform = area.removeFromTop (208);
    area.removeFromTop (14);
    areas.controlMatrix = area.removeFromTop (258);
    area.removeFromTop (14);
    areas.gainStaging = area;

    // Fixed-height slots: two 114-pixel meters and a 140-pixel card panel with 10-pixel gaps; the
    // log panel takes whatever height is left.
    areas.inputMeter = rightColumn.removeFromTop (114);
    rightColumn.removeFromTop (10);
    areas.riskMeter = rightColumn.removeFromTop (114);
    rightColumn.removeFromTop (10);
    areas.issueCards = rightColumn.removeFromTop (140);
    rightColumn.removeFromTop (10);
    areas.systemLog = rightColumn;
    return areas;
}

// Paints the background first, then each panel over it. Features and issues are read once here for
// the meters, while drawIssueCards reads the issue list again for itself.
void TessivoAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBackground));

    const auto areas = panelAreas();
    drawBrandPlate (g, areas.brandPlate);

    const auto features = processorRef.getLastFeatures();
    const auto issues = processorRef.getLastIssues();

    drawWaveformMonitor (g, areas.waveform);
    drawPanel (g, areas.controlMatrix, "Control matrix");
    drawPanel (g, areas.gainStaging, "Gain staging");

    // The input meter shows peak level from -60 dB (empty) to -3 dB (full).
    drawMeterStack (g, areas.inputMeter, "Input stage", normaliseDb (features.peakDb, -60.0f, -3.0f),
                    juce::Colour (kAccent));
    // Risk is the largest of the three normalised band energies, with a floor of 0.35 whenever any
    // issue is active. That floor lights int(0.35 * 20) = 7 segments even when the energies are
    // low.
    const float risk =
        std::max ({ normaliseEnergy (features.lowMidEnergy), normaliseEnergy (features.presenceEnergy),
                    normaliseEnergy (features.sibilanceEnergy), issues.empty() ? 0.0f : 0.35f });
    drawMeterStack (g, areas.riskMeter, "Risk energy", risk, juce::Colour (kSlate));
    drawIssueCards (g, areas.issueCards);
    drawPanel (g, areas.systemLog, "System log");
}

// Draws the shared panel frame: a translucent gradient fill, a faint sheen over the top 42
// percent, a rounded outline, a highlight line along the top edge, a divider 38 pixels down, and
// the upper-cased title in the 24-pixel row inside the 18-pixel margin. Callers trim 42 to 44
// pixels from the top of their content to stay clear of it.
void TessivoAudioProcessorEditor::drawPanel (juce::Graphics& g, juce::Rectangle<int> area,
                                             const juce::String& title)
{
    const auto r = area.toFloat();

    g.setGradientFill (juce::ColourGradient (withAlpha (0xff20262d, 0.36f), r.getTopLeft(),
                                             withAlpha (0xff171b20, 0.46f), r.getBottomRight(), false));
    g.fillRoundedRectangle (r, 10.0f);

    g.setColour (withAlpha (0xffffffff, 0.018f));
    g.fillRoundedRectangle (r.reduced (1.0f).withTrimmedBottom (0.58f * r.getHeight()), 10.0f);

    g.setColour (withAlpha (kSlate, 0.48f));
    g.drawRoundedRectangle (r.reduced (0.5f), 10.0f, 1.0f);

    g.setColour (withAlpha (0xffffffff, 0.06f));
    g.drawLine (r.getX() + 14.0f, r.getY() + 1.0f, r.getRight() - 14.0f, r.getY() + 1.0f, 0.8f);

    g.setColour (withAlpha (kSlate, 0.16f));
    const auto dividerY = static_cast<float> (area.getY() + 38);
    g.drawLine (static_cast<float> (area.getX() + 18), dividerY, static_cast<float> (area.getRight() - 18),
                dividerY, 1.0f);

    g.setFont (systemFont (11.0f, juce::Font::bold));
    g.setColour (juce::Colour (kTextMuted));
    g.drawText (title.toUpperCase(), area.reduced (18).removeFromTop (24), juce::Justification::centredLeft,
                true);
}

// Draws a metal-look plate with four screw heads and the maker string centred across it, one
// character at a time.
void TessivoAudioProcessorEditor::drawBrandPlate (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto r = area.toFloat();

    juce::ColourGradient body (juce::Colour (0xff050505), r.getTopLeft(), juce::Colour (0xff17171a),
                               r.getBottomRight(), false);
    body.addColour (0.3, juce::Colour (0xff252528));
    body.addColour (0.52, juce::Colour (0xff0c0c0d));
    body.addColour (0.78, juce::Colour (0xff2b2b2f));
    g.setGradientFill (body);
    g.fillRoundedRectangle (r, 6.0f);

    g.setColour (juce::Colour (0xff8a8b90));
    g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);

    for (const auto corner :
         { area.getTopLeft(), area.getTopRight(), area.getBottomLeft(), area.getBottomRight() })
    {
        // Each screw sits 9 pixels inward from its corner: inward is +9 on the left and top edges
        // and -9 on the right and bottom ones.
        const int cx = corner.x == area.getX() ? corner.x + 9 : corner.x - 9;
        const int cy = corner.y == area.getY() ? corner.y + 9 : corner.y - 9;
        const auto screw =
            juce::Rectangle<float> (5.0f, 5.0f).withCentre (juce::Point<int> (cx, cy).toFloat());
        g.setColour (juce::Colour (0xff09090a));
        g.fillEllipse (screw);
        g.setColour (withAlpha (0xffc8c9cc, 0.58f));
        g.drawEllipse (screw, 0.7f);
    }

    const juce::String maker ("OMBRAVEX");
    g.setFont (systemFont (9.0f, juce::Font::bold));
    g.setColour (juce::Colour (0xffd7d8db));

    // First pass sums the advances so the second pass can start at the centre minus half the
    // total.
    float total = 0.0f;
    for (const auto c : maker)
        total += brandLetterWidth (static_cast<wchar_t> (c)) * 0.41f + (c == ' ' ? 3.0f : 0.1f);

    float x = r.getCentreX() - total / 2.0f;
    const float y = r.getCentreY() - 4.5f;
    for (const auto c : maker)
    {
        const float width = brandLetterWidth (static_cast<wchar_t> (c)) * 0.41f;
        // Spaces draw nothing and only move the pen.
        if (c == ' ')
        {
            x += 4.0f;
        }
        else if (c == 'E')
        {
            // A stylised E of three bars, the middle one shorter.
            g.fillRoundedRectangle (x, y + 2.0f, 5.9f, 1.0f, 1.0f);
            g.fillRoundedRectangle (x, y + 4.2f, 4.956f, 1.0f, 1.0f);
            g.fillRoundedRectangle (x, y + 6.4f, 5.9f, 1.0f, 1.0f);
            x += 6.0f;
        }
        else
        {
            // Each character is drawn centred in its own 9-pixel-tall box as wide as its scaled
            // advance, so letter spacing comes from brandLetterWidth rather than from the font.
            g.drawText (juce::String::charToString (c), juce::Rectangle<float> (x, y + 0.4f, width, 9.0f),
                        juce::Justification::centred, false);
            x += width + 0.1f;
        }
    }
}

// Draws the scope background and grid first, then either a placeholder message or the most recent
// samples as a glowing trace, one path point per pixel column.
void TessivoAudioProcessorEditor::drawWaveformMonitor (juce::Graphics& g, juce::Rectangle<int> area)
{
    drawPanel (g, area, "Live waveform monitor");

    const auto scope = area.reduced (20).withTrimmedTop (42);
    g.setColour (juce::Colour (0xff09090a));
    g.fillRoundedRectangle (scope.toFloat(), 5.0f);

    g.setColour (withAlpha (kSlate, 0.65f));
    // Five vertical lines split the scope into sixths: with a 600-pixel scope they fall 100, 200,
    // 300, 400 and 500 pixels from its left edge.
    for (int i = 1; i <= 5; ++i)
        g.drawVerticalLine (scope.getX() + (i * scope.getWidth()) / 6, static_cast<float> (scope.getY()),
                            static_cast<float> (scope.getBottom()));
    const int centreLine = scope.getY() + scope.getHeight() / 2;
    g.drawHorizontalLine (centreLine, static_cast<float> (scope.getX()),
                          static_cast<float> (scope.getRight()));

    const auto snapshot = processorRef.getWaveformSnapshot();
    // Fewer than 9 samples is treated as no audio yet, and the grid is left with a hint instead of
    // a trace.
    if (snapshot.size() < 9)
    {
        g.setColour (juce::Colour (kTextMuted));
        g.setFont (systemFont (13.0f, juce::Font::plain));
        g.drawText ("Play audio to populate waveform.", scope, juce::Justification::centred, true);
        return;
    }

    const auto centreY = static_cast<float> (centreLine);
    // A sample of 1.0 rises 43 percent of the scope height above the centre line.
    const float amplitude = static_cast<float> (scope.getHeight()) * 0.43f;
    const int n = static_cast<int> (snapshot.size());
    const int zoom = std::max (1, static_cast<int> (waveZoomSlider.getValue()));
    // Zoom shows the newest n / zoom samples but never fewer than 64. With n = 1024, zoom 4 shows
    // the last 256 samples starting at index 768. If n is below 64, start is 0 and the clamp below
    // repeats the last sample across the remaining columns.
    const int visible = std::max (64, n / zoom);
    const int start = std::max (0, n - visible);
    const int width = scope.getWidth();
    const auto lastColumn = static_cast<float> (std::max (1, width - 1));

    juce::Path trace;
    for (int j = 0; j < width; ++j)
    {
        // t runs from 0 at the first column to 1 at the last; lastColumn is at least 1, so a
        // one-pixel scope does not divide by zero.
        const float t = static_cast<float> (j) / lastColumn;
        const int index =
            juce::jlimit (0, n - 1, start + static_cast<int> (t * static_cast<float> (visible - 1)));
        const juce::Point<float> point (static_cast<float> (scope.getX() + j),
                                        centreY - snapshot[static_cast<size_t> (index)] * amplitude);
        if (j == 0)
            trace.startNewSubPath (point);
        else
            trace.lineTo (point);
    }

    // The wide translucent stroke is drawn first and the thin solid one on top, which gives the
    // glow. Swapping the order would hide the core line.
    g.setColour (withAlpha (kAccent, 0.22f));
    g.strokePath (trace, juce::PathStrokeType (5.5f));
    g.setColour (juce::Colour (kAccent));
    g.strokePath (trace, juce::PathStrokeType (1.5f));
}

// Draws a segmented vertical bar that fills from the bottom. value is clamped to 0..1 and the lit
// count is truncated, so 0.5 lights 10 of the 20 segments and 0.99 lights 19.
void TessivoAudioProcessorEditor::drawMeterStack (juce::Graphics& g, juce::Rectangle<int> area,
                                                  const juce::String& title, float value, juce::Colour colour)
{
    drawPanel (g, area, title);

    const auto inner = area.reduced (18).withTrimmedTop (44);
    // Segment height is what remains after the 19 gaps, shared by 20 and at least 3. For a
    // 114-pixel panel the inner height is 114 - 36 - 44 = 34, so (34 - 57) / 20 truncates to -1
    // and the height becomes 3.
    const int segmentHeight =
        std::max (3, (inner.getHeight() - (kMeterSegments - 1) * kMeterGap) / kMeterSegments);
    const int columnHeight = kMeterSegments * segmentHeight + (kMeterSegments - 1) * kMeterGap;

    // A short panel cannot hold 20 segments at 3 pixels: shrink segments and gaps alike so the column
    // stays under the title and inside the panel.
    const float scale =
        columnHeight > inner.getHeight()
            ? static_cast<float> (std::max (0, inner.getHeight())) / static_cast<float> (columnHeight)
            : 1.0f;
    // In that 34-pixel case the column would be 60 + 57 = 117 tall, so scale is 34 / 117, about
    // 0.29, and segments and gaps both shrink to about 0.87 pixels.
    const float h = static_cast<float> (segmentHeight) * scale;
    const float gap = static_cast<float> (kMeterGap) * scale;

    const int lit =
        value > 0.0f ? static_cast<int> (std::min (value, 1.0f) * static_cast<float> (kMeterSegments)) : 0;
    const auto bottom = static_cast<float> (inner.getBottom());

    for (int i = 0; i < kMeterSegments; ++i)
    {
        // Segment i counts up from the bottom edge: i = 0 is the lowest and the first to light.
        const float top = bottom - static_cast<float> (i + 1) * h - static_cast<float> (i) * gap;
        const auto segment = juce::Rectangle<float> (static_cast<float> (inner.getX()), top,
                                                     static_cast<float> (inner.getWidth()), h)
                                 .reduced (1.0f, 0.0f);
        if (i < lit)
        {
            g.setColour (colour);
            g.fillRoundedRectangle (segment, 2.0f);
            g.setColour (colour.withAlpha (0.22f));
            g.drawRoundedRectangle (segment.expanded (1.0f), 2.0f, 1.0f);
        }
        else
        {
            g.setColour (withAlpha (kTextPrimary, 0.08f));
            g.fillRoundedRectangle (segment, 2.0f);
        }
    }
}

// Draws one card per issue, in the order the processor reports them, up to kMaxIssueCards and only
// while a full 42-pixel card still fits. With the 140-pixel panel the content is 140 - 36 - 42 =
// 62 pixels tall, so one card is shown.
void TessivoAudioProcessorEditor::drawIssueCards (juce::Graphics& g, juce::Rectangle<int> area)
{
    drawPanel (g, area, "Detected risks");

    const auto issues = processorRef.getLastIssues();
    auto content = area.reduced (18).withTrimmedTop (42);
    const auto titleFont = systemFont (13.0f, juce::Font::bold);
    g.setFont (titleFont);

    if (issues.empty())
    {
        g.setColour (juce::Colour (kTextMuted));
        g.drawText ("No active issue cards yet.", content, juce::Justification::centred, true);
        return;
    }

    // Only whole cards are drawn: a card squeezed below its full height would print its title and
    // detail over each other, and an empty one would leave a stray outline.
    const auto cards = std::min (issues.size(), static_cast<size_t> (kMaxIssueCards));
    for (size_t i = 0; i < cards && content.getHeight() >= kIssueCardPitch; ++i)
    {
        const auto& issue = issues[i];
        const bool first = i == 0;
        const auto card = content.removeFromTop (kIssueCardPitch).reduced (0, 3);
        const auto cardF = card.toFloat();

        // The first card is highlighted with a stronger fill and an accent border.
        g.setColour (withAlpha (kSlate, first ? 0.34f : 0.2f));
        g.fillRoundedRectangle (cardF, 6.0f);
        const auto border = juce::Colour (first ? kAccent : kSlate);
        g.setColour (border);
        g.drawRoundedRectangle (cardF, 6.0f, 1.0f);

        auto titleArea = card;
        // The title is drawn in the border colour still set on the context and fits in the card's
        // top 18 pixels, inset 12 by 4.
        g.drawText (fromUtf8 (std::string (issue.title)), titleArea.removeFromTop (18).reduced (12, 4),
                    juce::Justification::centredLeft, true);

        auto detailArea = card;
        g.setColour (juce::Colour (kTextMuted));
        g.setFont (systemFont (11.0f, juce::Font::plain));
        // The detail line rounds frequency to whole hertz and severity to two decimals, for
        // example "2500 Hz / severity 0.73", in the card's bottom 16 pixels.
        g.drawText (juce::String (issue.frequencyHz, 0) + " Hz / severity " +
                        juce::String (issue.severity, 2),
                    detailArea.removeFromBottom (16).reduced (12, 4), juce::Justification::centredLeft, true);

        // Restores the title font because the detail line switched to 11-point plain; without
        // this, later card titles would be drawn small.
        g.setFont (titleFont);
    }
}

// Puts the newest line at the top. When the text grows past 4000 characters the tail, which holds
// the oldest lines, is cut off, possibly partway through a line. The box is replaced as a whole,
// without a change notification.
void TessivoAudioProcessorEditor::appendSystemLog (const juce::String& line)
{
    systemLogText = line + "\n" + systemLogText;
    if (systemLogText.length() > kMaxLogChars)
        systemLogText = systemLogText.substring (0, kMaxLogChars);
    systemLogBox.setText (systemLogText, false);
}

// Runs on the message thread 8 times a second. It copies the processor's latest results, formats
// the two status labels, logs the report only when its text differs from the last one logged, and
// then asks for repaints of the audio-driven panels.
void TessivoAudioProcessorEditor::timerCallback()
{
    const auto features = processorRef.getLastFeatures();
    const auto issues = processorRef.getLastIssues();

    // Reports keep '.' as the decimal separator whatever the user's locale.
    std::ostringstream meter;
    // The classic locale is applied before anything is written; floats use the stream's default
    // six significant digits.
    meter.imbue (std::locale::classic());
    meter << "Meter: RMS " << features.rmsDb << " dB | Peak " << features.peakDb << " dB | Width "
          << features.stereoWidth;
    meterLabel.setText (meter.str(), juce::dontSendNotification);

    std::ostringstream status;
    status.imbue (std::locale::classic());
    status << "Issues detected: " << issues.size() << " | Low-mid " << features.lowMidEnergy << " | Presence "
           << features.presenceEnergy << " | Sibilance " << features.sibilanceEnergy;
    issuesLabel.setText (status.str(), juce::dontSendNotification);

    const auto suggestion = fromUtf8 (processorRef.getSuggestionText());
    // An empty optional means nothing has been logged yet, so the first tick always logs the
    // current report.
    if (! lastLoggedSuggestion.has_value() || *lastLoggedSuggestion != suggestion)
    {
        appendSystemLog (suggestion);
        lastLoggedSuggestion = suggestion;
    }

    // Only the panels that follow the audio change between ticks; the log and labels repaint themselves.
    const auto areas = panelAreas();
    // Waveform, both meters and the issue cards are invalidated; the brand plate and the other
    // panel frames stay as last painted.
    for (const auto& area : { areas.waveform, areas.inputMeter, areas.riskMeter, areas.issueCards })
        repaint (area);
}

} // namespace tessivo
