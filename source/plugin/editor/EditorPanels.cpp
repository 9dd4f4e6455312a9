/*
 * Holds the editor's panels and the helpers they share. Every panel derives from GlassPanel, whose
 * paint draws a cached backdrop image and then calls paintContent. The backdrop holds the frame,
 * the title and any static art from paintBackdrop. paintContent draws live processor state: the
 * waveform snapshot, the last features and issues, and the loudness readings. Controls are bound
 * to parameters through AttachedKnob and AttachedSwitch, which set up look, parent and attachment
 * in one call, and layouts cut fixed-size cells off the panel bounds. SystemLogPanel keeps its own
 * text, fed by logReport.
 */
#include "plugin/editor/EditorPanels.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace tessivo
{
namespace
{

using theme::colour;

// Cap on the log's stored text; logReport drops whatever lies past this many characters, which is
// always the oldest text.
constexpr int kMaxLogChars = 4000;
// At most four issue cards, each taking 42 pixels of height including 3 pixels of space above and
// below.
constexpr int kMaxIssueCards = 4;
constexpr int kIssueCardPitch = 42;
// Twenty segments with 3-pixel gaps, so the gaps alone use 57 pixels of column height.
constexpr int kMeterSegments = 20;
constexpr int kMeterGap = 3;

// Unscaled letter advance for the plate lettering; BrandPanel::paint scales it by 0.41 and falls
// back to 16 for letters not listed.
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

// Maps a level linearly onto 0 to 1 between floor and ceiling and clamps outside it; with -60 and
// -3, a peak of -31.5 dB gives 0.5 and anything at or above -3 dB gives 1.
float normaliseDb (float value, float floorDb, float ceilingDb)
{
    return juce::jlimit (0.0f, 1.0f, (value - floorDb) / (ceilingDb - floorDb));
}

// Scales an energy by 8 and clamps, so 0.0625 gives 0.5 and anything from 0.125 up fills the
// meter.
float normaliseEnergy (float energy)
{
    return juce::jlimit (0.0f, 1.0f, energy * 8.0f);
}

// The byte count is passed explicitly, so the whole string is converted without relying on a
// terminating null.
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// Sets both the TextButton and the ToggleButton colour ids, so one call styles either kind; the
// on-state text and tick use the accent colour whatever primary says.
void styleButton (juce::Button& button, bool primary)
{
    button.setColour (juce::TextButton::buttonColourId,
                      juce::Colour (primary ? theme::buttonPrimary : theme::buttonSecondary));
    button.setColour (juce::TextButton::buttonOnColourId,
                      juce::Colour (primary ? theme::buttonOnPrimary : theme::buttonOnSecondary));
    button.setColour (juce::TextButton::textColourOffId,
                      juce::Colour (primary ? theme::textPrimary : theme::textSecondary));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (theme::accent));
    button.setColour (juce::ToggleButton::textColourId,
                      juce::Colour (primary ? theme::textPrimary : theme::textSecondary));
    button.setColour (juce::ToggleButton::tickColourId, juce::Colour (theme::accent));
    button.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (theme::slate));
}

/** Lays cells out from the left of a row, each followed by a gap. */
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& row, int width, int gapAfter = 0)
{
    // removeFromLeft never takes more than the row holds, so once the row runs out the cells come
    // back with zero width rather than spilling past its right edge.
    auto cell = row.removeFromLeft (width);
    row.removeFromLeft (gapAfter);
    return cell;
}

} // namespace

// Paints in this order: a translucent gradient body, a faint sheen over the top 42 percent, the
// outline, a short highlight just under the top edge, a divider 38 pixels down and the uppercased
// title above it.
void drawGlassPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    const auto r = area.toFloat();

    g.setGradientFill (juce::ColourGradient (colour (theme::panelBodyFrom, 0.36f), r.getTopLeft(),
                                             colour (theme::panelBodyTo, 0.46f), r.getBottomRight(), false));
    g.fillRoundedRectangle (r, 10.0f);

    g.setColour (colour (theme::white, 0.018f));
    g.fillRoundedRectangle (r.reduced (1.0f).withTrimmedBottom (0.58f * r.getHeight()), 10.0f);

    g.setColour (colour (theme::slate, 0.48f));
    g.drawRoundedRectangle (r.reduced (0.5f), 10.0f, 1.0f);

    g.setColour (colour (theme::white, 0.06f));
    g.drawLine (r.getX() + 14.0f, r.getY() + 1.0f, r.getRight() - 14.0f, r.getY() + 1.0f, 0.8f);

    g.setColour (colour (theme::slate, 0.16f));
    // Panel layouts place their contents below this divider, trimming at least 38 pixels from
    // their inset top.
    const auto dividerY = static_cast<float> (area.getY() + 38);
    g.drawLine (static_cast<float> (area.getX() + 18), dividerY, static_cast<float> (area.getRight() - 18),
                dividerY, 1.0f);

    g.setFont (theme::panelTitleFont());
    g.setColour (juce::Colour (theme::textMuted));
    g.drawText (title.toUpperCase(), area.reduced (18).removeFromTop (24), juce::Justification::centredLeft,
                true);
}

// ---------------------------------------------------------------------------------------------------------

void AttachedKnob::setUp (juce::Component& parent, juce::LookAndFeel& look, const juce::String& text,
                          juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId)
{
    // The caption and slider are added to the given parent but stay members of this struct, so the
    // struct must outlive the parent's use of them.
    caption.setText (text, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setFont (theme::captionFont());
    caption.setColour (juce::Label::textColourId, juce::Colour (theme::textPrimary));
    parent.addAndMakeVisible (caption);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 22);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (theme::ember));
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (theme::knobOutline));
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (theme::accent));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (theme::textPrimary));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (theme::textBoxBackground));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (theme::slate));
    slider.setLookAndFeel (&look);
    parent.addAndMakeVisible (slider);

    // The attachment takes the range and current value from the parameter and keeps slider and
    // parameter in step both ways. The suffix is added afterwards: a parameter labelled "dB" shows
    // its value followed by " dB", and a missing parameter or empty label leaves the box without a
    // unit.
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterId, slider);
    // The unit comes from the parameter, so the value box and the host show the same thing.
    if (auto* parameter = tree.getParameter (parameterId);
        parameter != nullptr && parameter->getLabel().isNotEmpty())
        slider.setTextValueSuffix (" " + parameter->getLabel());
}

void AttachedKnob::place (juce::Rectangle<int> cell, int captionHeight)
{
    // The caption takes the top captionHeight pixels of the cell, and the rotary with its value
    // box fills the rest.
    caption.setBounds (cell.removeFromTop (captionHeight));
    slider.setBounds (cell);
}

void AttachedSwitch::setUp (juce::Component& parent, const juce::String& text, bool primary,
                            juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId)
{
    button.setButtonText (text);
    styleButton (button, primary);
    parent.addAndMakeVisible (button);
    // Made after the button is styled and added; from then on a toggle sets the bool parameter and
    // a host change flips the button.
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, parameterId, button);
}

// ---------------------------------------------------------------------------------------------------------

GlassPanel::GlassPanel (juce::String panelTitle) : title (std::move (panelTitle))
{
    // The backdrop carries the window background in its rounded corners, so nothing behind shows.
    setOpaque (true);
}

void GlassPanel::paint (juce::Graphics& g)
{
    // The backdrop image is kept at physical pixel size and rebuilt only when that size or the
    // scale changes: a 400 by 300 panel at scale 2 gets an 800 by 600 image, drawn back at 0.5.
    // paintBackdrop must therefore draw only what depends on the panel's size; anything live
    // belongs in paintContent, which runs on every paint over the image.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // At least 1 pixel each way, since an image with a zero side cannot be made.
    const int width = std::max (1, juce::roundToInt (static_cast<float> (getWidth()) * scale));
    const int height = std::max (1, juce::roundToInt (static_cast<float> (getHeight()) * scale));
    if (backdrop.getWidth() != width || backdrop.getHeight() != height || backdropScale != scale)
    {
        // An RGB image without alpha is enough, because the window background is filled over the
        // whole image first.
        backdrop = juce::Image (juce::Image::RGB, width, height, false);
        juce::Graphics bg (backdrop);
        bg.addTransform (juce::AffineTransform::scale (scale));
        bg.fillAll (juce::Colour (theme::background));
        drawGlassPanel (bg, getLocalBounds(), title);
        paintBackdrop (bg);
        backdropScale = scale;
    }
    g.drawImageTransformed (backdrop, juce::AffineTransform::scale (1.0f / scale));
    // paintContent runs after the image on every paint, so live content always lies over the
    // frame.
    paintContent (g);
}

// ---------------------------------------------------------------------------------------------------------

BrandPanel::BrandPanel()
{
    titleLabel.setText ("TESSIVO", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setFont (theme::headerFont (34.0f, true));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (theme::textPrimary));
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("Engineering Assistant", juce::dontSendNotification);
    subtitleLabel.setJustificationType (juce::Justification::centredLeft);
    subtitleLabel.setFont (theme::headerFont (14.0f, false));
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colour (theme::accent));
    addAndMakeVisible (subtitleLabel);
}

void BrandPanel::resized()
{
    // The subtitle tucks under the brand word, over the lower part of its box, as the brand is drawn.
    titleLabel.setBounds (22, 22, 260, 34);
    subtitleLabel.setBounds (22, 50, 240, 18);
}

juce::Rectangle<int> BrandPanel::plateArea() const
{
    // A 158 by 34 plate, centred in a 158-pixel slot at the right of the band.
    const auto slot = getLocalBounds().reduced (22, 14).removeFromRight (158);
    return slot.withSizeKeepingCentre (158, 38).reduced (0, 2);
}

void BrandPanel::paint (juce::Graphics& g)
{
    const auto area = plateArea();
    const auto r = area.toFloat();

    juce::ColourGradient body (juce::Colour (theme::plateDark), r.getTopLeft(),
                               juce::Colour (theme::plateLight), r.getBottomRight(), false);
    body.addColour (0.3, juce::Colour (theme::plateStop1));
    body.addColour (0.52, juce::Colour (theme::plateStop2));
    body.addColour (0.78, juce::Colour (theme::plateStop3));
    g.setGradientFill (body);
    g.fillRoundedRectangle (r, 6.0f);

    g.setColour (juce::Colour (theme::plateEdge));
    g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);

    for (const auto corner :
         { area.getTopLeft(), area.getTopRight(), area.getBottomLeft(), area.getBottomRight() })
    {
        // Screw centres step 9 pixels in from each corner of the plate.
        const int cx = corner.x == area.getX() ? corner.x + 9 : corner.x - 9;
        const int cy = corner.y == area.getY() ? corner.y + 9 : corner.y - 9;
        const auto screw =
            juce::Rectangle<float> (5.0f, 5.0f).withCentre (juce::Point<int> (cx, cy).toFloat());
        g.setColour (juce::Colour (theme::scope));
        g.fillEllipse (screw);
        g.setColour (colour (theme::plateScrewRim, 0.58f));
        g.drawEllipse (screw, 0.7f);
    }

    const juce::String maker ("OMBRAVEX");
    g.setFont (theme::makerFont());
    g.setColour (juce::Colour (theme::plateText));

    // For the eight letters the scaled widths plus 0.1 each sum to 54.1, so drawing starts 27.05
    // left of the plate centre.
    float total = 0.0f;
    for (const auto c : maker)
        total += brandLetterWidth (static_cast<wchar_t> (c)) * 0.41f + (c == ' ' ? 3.0f : 0.1f);

    float x = r.getCentreX() - total / 2.0f;
    const float y = r.getCentreY() - 4.5f;
    for (const auto c : maker)
    {
        const float width = brandLetterWidth (static_cast<wchar_t> (c)) * 0.41f;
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
            // The barred E advances a fixed 6 pixels instead of its scaled width.
            x += 6.0f;
        }
        else
        {
            g.drawText (juce::String::charToString (c), juce::Rectangle<float> (x, y + 0.4f, width, 9.0f),
                        juce::Justification::centred, false);
            x += width + 0.1f;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------

WaveformPanel::WaveformPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look)
    : GlassPanel ("Live waveform monitor"), processorRef (processor)
{
    zoomLabel.setText ("Wave Zoom", juce::dontSendNotification);
    zoomSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    zoomSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 20);
    // Whole steps from 1 to 16; the slider is bound to no parameter, so the zoom lives only in
    // this panel.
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
    // Label and slider sit at the right of a 44-pixel header strip less 6 on top, with the label
    // outermost.
    auto header = getLocalBounds().reduced (20).removeFromTop (44).withTrimmedTop (6);
    zoomLabel.setBounds (header.removeFromRight (90));
    zoomSlider.setBounds (header.removeFromRight (165));
}

juce::Rectangle<int> WaveformPanel::scopeArea() const
{
    // Backdrop and trace both use this area, 42 pixels below the inset top so it clears the zoom
    // header.
    return getLocalBounds().reduced (20).withTrimmedTop (42);
}

void WaveformPanel::paintBackdrop (juce::Graphics& g)
{
    // Five vertical lines split the scope into sixths, and one horizontal line marks the zero
    // level at its middle.
    const auto scope = scopeArea();
    g.setColour (juce::Colour (theme::scope));
    g.fillRoundedRectangle (scope.toFloat(), 5.0f);

    g.setColour (colour (theme::slate, 0.65f));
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
    // Fewer than 9 samples draws the prompt instead of a trace.
    if (snapshot.size() < 9)
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::placeholderFont());
        g.drawText ("Play audio to populate waveform.", scope, juce::Justification::centred, true);
        return;
    }

    const auto centreY = static_cast<float> (centreLine);
    const float amplitude = static_cast<float> (scope.getHeight()) * 0.43f;
    const int n = static_cast<int> (snapshot.size());
    // Only the newest part of the snapshot is shown. With 4096 samples and zoom 4, visible is 1024
    // and start 3072, so the trace spans samples 3072 to 4095. visible never drops below 64, so
    // with fewer samples start is 0 and the clamp below repeats the last sample across the
    // right-hand columns.
    const int zoom = std::max (1, static_cast<int> (zoomSlider.getValue()));
    const int visible = std::max (64, n / zoom);
    const int start = std::max (0, n - visible);
    const int width = scope.getWidth();
    const auto lastColumn = static_cast<float> (std::max (1, width - 1));

    std::vector<juce::Point<float>> points (static_cast<size_t> (width));
    for (int j = 0; j < width; ++j)
    {
        // Each pixel column picks one sample by position: on a 600-pixel scope column 0 takes
        // start and column 599 takes start plus visible minus 1, and samples between picked
        // columns are skipped.
        const float t = static_cast<float> (j) / lastColumn;
        const int index =
            juce::jlimit (0, n - 1, start + static_cast<int> (t * static_cast<float> (visible - 1)));
        // Positive samples rise above the centre line; a sample of 1 reaches 43 percent of the
        // height up, inside the half height above the line.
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
    // On a 300-pixel scope the strips cover columns 0 to 95, 96 to 191, 192 to 287 and 288 to 299;
    // the second builds its path from column 84 to 203 and is clipped to 96 to 191.
    for (int first = 0; first < width; first += kStrip)
    {
        const int last = std::min (width, first + kStrip);
        const int from = std::max (0, first - kReach);
        const int to = std::min (width, last + kReach);

        juce::Path part;
        // Reserved from the point count, so adding the lines does not regrow the path.
        part.preallocateSpace (3 * (to - from) + 3);
        part.startNewSubPath (points[static_cast<size_t> (from)]);
        for (int j = from + 1; j < to; ++j)
            part.lineTo (points[static_cast<size_t> (j)]);

        // The saved state restores the scope clip after each strip, so each strip's narrower clip
        // starts from the scope again instead of shrinking the previous strip's clip.
        const juce::Graphics::ScopedSaveState strip (g);
        g.reduceClipRegion ({ scope.getX() + first, scope.getY(), last - first, scope.getHeight() });
        g.setColour (colour (theme::accent, 0.22f));
        // The wide faint stroke is the glow, and the thin full-colour stroke is the trace drawn
        // over it.
        g.strokePath (part, juce::PathStrokeType (5.5f));
        g.setColour (juce::Colour (theme::accent));
        g.strokePath (part, juce::PathStrokeType (1.5f));
    }
}

// ---------------------------------------------------------------------------------------------------------

ControlMatrixPanel::ControlMatrixPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look)
    : GlassPanel ("Control matrix"), processorRef (processor)
{
    auto& tree = processorRef.getParameters();

    roleLabel.setText ("Role", juce::dontSendNotification);
    roleLabel.setColour (juce::Label::textColourId, juce::Colour (theme::textMuted));
    addAndMakeVisible (roleLabel);

    // Item ids follow the "trackRole" choice order: the attachment maps choice i to id i + 1.
    roleBox.addItemList ({ "Auto", "Vocal", "Drums", "Bass", "Guitar", "Keys", "Synth", "AdLibs", "Master" },
                         1);
    addAndMakeVisible (roleBox);

    analyzeButton.setButtonText ("Analyze Track");
    analyzeButton.onClick = [this] { processorRef.analyzeTrackSnapshot(); };
    styleButton (analyzeButton, true);
    addAndMakeVisible (analyzeButton);

    applySwitch.setUp (*this, "Apply Tessivo", true, tree, "applyPlan");

    resetButton.setButtonText ("Reset Analysis");
    resetButton.onClick = [this] { processorRef.resetAnalysisMemory(); };
    styleButton (resetButton, false);
    addAndMakeVisible (resetButton);

    struct Module
    {
        const char* switchText;
        const char* switchId;
        const char* amountCaption;
        const char* amountId;
    };
    const Module modules[] = {
        { "EQ", "eqEnabled", "EQ Amt", "eqAmount" },
        { "Gate", "gateEnabled", "Gate Amt", "gateAmount" },
        { "De-esser", "deEsserEnabled", "De-ess Amt", "deEsserAmount" },
        { "Comp", "compressorEnabled", "Comp Amt", "compressorAmount" },
        { "Sat", "saturationEnabled", "Sat Amt", "saturationAmount" },
    };
    // Switches and knobs take captions and ids from the same table, so index i of each array
    // belongs to one module.
    for (size_t i = 0; i < std::size (modules); ++i)
        moduleSwitches[i].setUp (*this, modules[i].switchText, false, tree, modules[i].switchId);
    for (size_t i = 0; i < std::size (modules); ++i)
        amountKnobs[i].setUp (*this, look, modules[i].amountCaption, tree, modules[i].amountId);

    // Made after the item list is filled, so the first selection finds the current choice's item.
    roleAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "trackRole", roleBox);
}

void ControlMatrixPanel::resized()
{
    // Rows under the title divider: actions, module switches, then the amount knobs with the rest.
    auto area = getLocalBounds().reduced (20, 14).withTrimmedTop (38);

    auto actions = area.removeFromTop (40);
    roleLabel.setBounds (takeLeft (actions, 42));
    // Action cells of 42, 155 plus 14, 150 plus 12, 145 plus 12 and 145 use 675 pixels in all.
    roleBox.setBounds (takeLeft (actions, 155, 14));
    analyzeButton.setBounds (takeLeft (actions, 150, 12));
    applySwitch.button.setBounds (takeLeft (actions, 145, 12));
    resetButton.setBounds (takeLeft (actions, 145));

    area.removeFromTop (8);
    auto switches = area.removeFromTop (26);
    const int switchWidths[] = { 112, 112, 130, 112, 112 };
    for (size_t i = 0; i < std::size (moduleSwitches); ++i)
        moduleSwitches[i].button.setBounds (takeLeft (switches, switchWidths[i]));

    area.removeFromTop (8);
    // Five 132-pixel cells use 660 pixels; cells past the right edge come out narrower or empty.
    for (auto& knob : amountKnobs)
        knob.place (takeLeft (area, 132), 18);
}

// ---------------------------------------------------------------------------------------------------------

GainStagingPanel::GainStagingPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look)
    : GlassPanel ("Gain staging")
{
    auto& tree = processor.getParameters();
    // Three gain-stage knobs, then the delay switch and its three knobs, each bound to one
    // parameter by id.
    gainKnobs[0].setUp (*this, look, "Input", tree, "inputGainDb");
    gainKnobs[1].setUp (*this, look, "Cleanup", tree, "cleanupAmount");
    gainKnobs[2].setUp (*this, look, "Output", tree, "outputGainDb");

    delaySwitch.setUp (*this, "Delay", true, tree, "delayEnabled");
    delayKnobs[0].setUp (*this, look, "Time", tree, "delayTimeMs");
    delayKnobs[1].setUp (*this, look, "Feedback", tree, "delayFeedback");
    delayKnobs[2].setUp (*this, look, "Mix", tree, "delayMix");
}

void GainStagingPanel::resized()
{
    // The gain knobs take the left 435 pixels below a 48-pixel header, in three cells of 145.
    auto area = getLocalBounds().reduced (20).withTrimmedTop (48);
    auto gain = area.removeFromLeft (3 * 145);
    for (auto& knob : gainKnobs)
        knob.place (gain.removeFromLeft (145), 22);

    // The delay takes the free right-hand part: its switch on top, its three knobs in a row below.
    area.removeFromLeft (15);
    // The delay area is cut again from the full bounds with only 24 trimmed, so its switch sits
    // above the knob row; on a 900-wide panel it starts at 470 and is 410 wide, giving 136-pixel
    // knob cells.
    auto delay = getLocalBounds().reduced (20).withTrimmedTop (24).withLeft (area.getX());
    delaySwitch.button.setBounds (delay.removeFromTop (24).withWidth (120));
    const int cellWidth = delay.getWidth() / 3;
    for (auto& knob : delayKnobs)
        knob.place (delay.removeFromLeft (cellWidth), 22);
}

// ---------------------------------------------------------------------------------------------------------

MeterPanel::MeterPanel (TessivoAudioProcessor& processor, Reading meterReading)
    : GlassPanel (meterReading == Reading::inputPeak ? "Input stage" : "Risk energy"),
      processorRef (processor), reading (meterReading)
{
    // Only the input meter gets the Level Match and Compare switches; the risk meter never adds
    // them or makes their attachments.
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
    // Both switches sit right-aligned in the top 22-pixel row, Compare outermost, with 82 pixels
    // kept at the left.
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
    // The readout starts 6 pixels past the 150-pixel column, so it gets the inner width less 156.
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
    // Until a block has been analysed the idle text replaces the meter, and for the input stage
    // the loudness readout as well.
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
        // The input meter lights from -60 dB and fills at -3 dB peak.
        value = normaliseDb (features.peakDb, -60.0f, -3.0f);
        colourOn = juce::Colour (theme::accent);
    }
    else
    {
        // The risk meter shows the largest of three band energies; any detected issue holds it at
        // 0.35 or more, which lights 7 of 20 segments.
        const bool anyIssue = ! processorRef.getLastIssues().empty();
        value =
            std::max ({ normaliseEnergy (features.lowMidEnergy), normaliseEnergy (features.presenceEnergy),
                        normaliseEnergy (features.sibilanceEnergy), anyIssue ? 0.35f : 0.0f });
        colourOn = juce::Colour (theme::slate);
    }

    // A 257-pixel column gives (257 − 57) / 20 = 10-pixel segments and fits exactly. At 100 pixels
    // the segment height falls to the minimum of 3, the column needs 117, and segments and gaps
    // scale by 100/117.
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

    // Truncates, so 0.5 lights 10 segments, 0.99 lights 19, and only a full 1.0 lights all 20;
    // zero or below lights none.
    const int lit =
        value > 0.0f ? static_cast<int> (std::min (value, 1.0f) * static_cast<float> (kMeterSegments)) : 0;
    const auto bottom = static_cast<float> (inner.getBottom());

    for (int i = 0; i < kMeterSegments; ++i)
    {
        // Segment 0 sits at the bottom, and each next one stacks upward by one segment plus one
        // gap.
        const float top = bottom - static_cast<float> (i + 1) * h - static_cast<float> (i) * gap;
        const auto segment = juce::Rectangle<float> (static_cast<float> (inner.getX()), top,
                                                     static_cast<float> (inner.getWidth()), h)
                                 .reduced (1.0f, 0.0f);
        if (i < lit)
        {
            g.setColour (colourOn);
            g.fillRoundedRectangle (segment, 2.0f);
            g.setColour (colourOn.withAlpha (0.22f));
            // A faint outline 1 pixel outside each lit segment gives it a glow.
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
    // Each reading is passed to loudnessText with its unit and trimmed of surrounding spaces; the
    // short-term value gets an empty unit, and the integrated value after the slash gets LUFS.
    const auto text = [] (const std::optional<double>& v, const char* unit)
    { return juce::String (loudnessText (v, unit)).trim(); };
    const auto lines = [&text] (const char* side, const LoudnessReading& r)
    {
        return juce::StringArray { juce::String (side) + " S/I " + text (r.shortTermLufs, "") + "/" +
                                       text (r.integratedLufs, "LUFS"),
                                   "LRA " + text (r.loudnessRangeLu, "LU") + " TP " + text (r.truePeakDbtp, "dBTP") };
    };
    juce::StringArray rows = lines ("In", processorRef.getInputLoudness());
    rows.addArray (lines ("Out", processorRef.getOutputLoudness()));

    auto area = loudnessArea();
    // Four rows, two for the input and two for the output, each take a quarter of the readout's
    // height and may shrink to 80 percent width to stay on one line.
    const int rowHeight = area.getHeight() / rows.size();
    g.setColour (juce::Colour (theme::accent));
    g.setFont (theme::cardDetailFont());
    for (const auto& row : rows)
        g.drawFittedText (row, area.removeFromTop (rowHeight), juce::Justification::centredLeft, 1, 0.8f);
}

// ---------------------------------------------------------------------------------------------------------

IssueCardsPanel::IssueCardsPanel (TessivoAudioProcessor& processor)
    : GlassPanel ("Detected risks"), processorRef (processor)
{
}

juce::Rectangle<int> IssueCardsPanel::getLiveArea() const
{
    // The card outlines straddle the content's edges.
    return getLocalBounds().reduced (18).withTrimmedTop (42).expanded (1);
}

void IssueCardsPanel::paintContent (juce::Graphics& g)
{
    const auto issues = processorRef.getLastIssues();
    auto content = getLocalBounds().reduced (18).withTrimmedTop (42);
    const auto titleFont = theme::cardTitleFont();
    g.setFont (titleFont);

    if (issues.empty())
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.drawText ("No active issue cards yet.", content, juce::Justification::centred, true);
        return;
    }

    // Only whole cards are drawn: a card squeezed below its full height would print its title and
    // detail over each other, and an empty one would leave a stray outline.
    const auto cards = std::min (issues.size(), static_cast<size_t> (kMaxIssueCards));
    // A content height of 130 holds three 42-pixel cards with 4 pixels left over, so a fourth
    // issue is not drawn even though four are allowed.
    for (size_t i = 0; i < cards && content.getHeight() >= kIssueCardPitch; ++i)
    {
        const auto& issue = issues[i];
        const bool first = i == 0;
        const auto card = content.removeFromTop (kIssueCardPitch).reduced (0, 3);
        const auto cardF = card.toFloat();

        // The first card gets a stronger fill and an accent border, and the rest use slate.
        g.setColour (colour (theme::slate, first ? 0.34f : 0.2f));
        g.fillRoundedRectangle (cardF, 6.0f);
        const auto border = juce::Colour (first ? theme::accent : theme::slate);
        g.setColour (border);
        g.drawRoundedRectangle (cardF, 6.0f, 1.0f);

        auto titleArea = card;
        // The title is drawn in the border colour set just above, in the card's top 18 pixels
        // inset 12 across and 4 down.
        g.drawText (fromUtf8 (std::string (issue.title)), titleArea.removeFromTop (18).reduced (12, 4),
                    juce::Justification::centredLeft, true);

        auto detailArea = card;
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::cardDetailFont());
        // Frequency shows no decimals and severity shows two, as in "2500 Hz / severity 0.73".
        g.drawText (juce::String (issue.frequencyHz, 0) + " Hz / severity " +
                        juce::String (issue.severity, 2),
                    detailArea.removeFromBottom (16).reduced (12, 4), juce::Justification::centredLeft, true);

        // Restores the title font, since the detail line switched to the smaller one and the next
        // card's title expects the font set before the loop.
        g.setFont (titleFont);
    }
}

// ---------------------------------------------------------------------------------------------------------

SystemLogPanel::SystemLogPanel() : GlassPanel ("System log")
{
    // Word-wrapped, read-only and scrolling: the box only displays the text logReport builds.
    logBox.setMultiLine (true, true);
    logBox.setReadOnly (true);
    logBox.setScrollbarsShown (true);
    logBox.setText ("Play audio through Tessivo to generate suggestions.", true);
    logBox.setColour (juce::TextEditor::backgroundColourId, juce::Colour (theme::logBackground));
    logBox.setColour (juce::TextEditor::textColourId, juce::Colour (theme::textPrimary));
    logBox.setColour (juce::TextEditor::highlightColourId, colour (theme::ember, 0.45f));
    logBox.setColour (juce::TextEditor::outlineColourId, juce::Colour (theme::slate));
    logBox.setFont (theme::logFont());
    addAndMakeVisible (logBox);
}

void SystemLogPanel::resized()
{
    // Right under the title divider: no empty band between the title and the text.
    logBox.setBounds (getLocalBounds().reduced (14).withTrimmedTop (28));
}

void SystemLogPanel::logReport (const juce::String& report)
{
    // A report equal to the one just logged is dropped; if a different report comes between them,
    // the same text is logged again.
    if (lastLogged.has_value() && *lastLogged == report)
        return;
    lastLogged = report;

    // Newest first: each report goes on top, and the cut removes the oldest text. A 300-character
    // report over 3900 stored characters makes 4201 with the newline, so the last 201 are dropped,
    // which can cut the oldest report mid-line.
    logText = report + "\n" + logText;
    if (logText.length() > kMaxLogChars)
        logText = logText.substring (0, kMaxLogChars);
    // false sends no text-change message.
    logBox.setText (logText, false);
}

} // namespace tessivo
