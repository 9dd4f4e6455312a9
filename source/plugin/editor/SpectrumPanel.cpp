/*
 * Draws the spectrum on a logarithmic 20 Hz to 20 kHz axis. A cached backdrop holds the plot and
 * its decade lines. Each repaint adds the role's normal range, the input and output levels, the
 * plan's EQ and repairs, the Tone Match target and correction, and the detections, all through
 * xForFrequency and yForDb. refreshToneTargets rebuilds the target menu from the processor's peers
 * and reference, and chooseToneTarget turns a choice back into processor calls. The constructor
 * switches the output spectrum on, and the destructor switches it off.
 */
#include "plugin/editor/SpectrumPanel.h"

#include "core/dsp/PlanResponse.h"
#include "core/spectral/SpectralBands.h"
#include "plugin/editor/AttachedControls.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

using theme::colour;

constexpr double kLowHz = 20.0;
constexpr double kHighHz = 20000.0;
constexpr float kTopDb = 0.0f;
constexpr float kBottomDb = -90.0f;
/** The EQ curve's own scale: ±12 dB across the plot's height, centred. */
constexpr float kEqRangeDb = 12.0f;
constexpr int kControlRowHeight = 22;
/** Menu ids: the reference (or the role's norm without one), forgetting the reference, then each track. */
constexpr int kOwnTargetId = 1;
constexpr int kForgetReferenceId = 2;
// Peer ids start well above the two fixed entries, so subtracting this constant turns a menu id
// back into an index into listedPeers.
constexpr int kFirstPeerId = 100;

float yForDb (juce::Rectangle<float> plot, float db) noexcept
{
    const float clamped = juce::jlimit (kBottomDb, kTopDb, db);
    // The mapping is linear in dB from 0 at the top to -90 at the bottom, clamped, so -45 dB lands
    // at mid-height.
    return plot.getY() + plot.getHeight() * (kTopDb - clamped) / (kTopDb - kBottomDb);
}

/** A level curve through the band centres below Nyquist. */
juce::Path bandPath (juce::Rectangle<float> plot, const BandLevels& levels, int usableBands,
                     float offsetDb = 0.0f)
{
    juce::Path path;
    for (int b = 0; b < usableBands; ++b)
    {
        const auto x = SpectrumPanel::xForFrequency (plot, SpectralBands::centreHz (b));
        const auto y = yForDb (plot, levels[static_cast<std::size_t> (b)] + offsetDb);
        if (b == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    return path;
}

int usableBandsAt (double sampleRate) noexcept
{
    int bands = 0;
    // Counts bands from the lowest up and stops at the first whose centre reaches Nyquist; at 44.1
    // kHz that is the first centre at or above 22050 Hz.
    while (bands < SpectralBands::kCount && SpectralBands::centreHz (bands) < 0.5 * sampleRate)
        ++bands;
    return bands;
}

} // namespace

SpectrumPanel::SpectrumPanel (TessivoAudioProcessor& processor)
    : GlassPanel ("Spectral listening"), processorRef (processor)
{
    // Turned on here and off in the destructor, so the request lasts for the panel's lifetime.
    processorRef.showOutputSpectrum (true);
    toneSwitch.setUp (*this, "Tone Match", true, processorRef.getParameters(), "toneMatch");

    learnButton.setButtonText ("Learn Reference");
    learnButton.setTooltip ("Adds what has played since the last learn to the reference");
    learnButton.onClick = [this] { processorRef.learnToneReference(); };
    styleButton (learnButton, false);
    addAndMakeVisible (learnButton);

    loadButton.setButtonText (juce::String::fromUTF8 ("Load Reference\xe2\x80\xa6"));
    loadButton.onClick = [this]
    {
        // The chooser is a member so it outlives this lambda while the dialog runs asynchronously;
        // a new click replaces it.
        chooser = std::make_unique<juce::FileChooser> ("Reference recording", juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.flac;*.ogg");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& done)
                              {
                                  if (const auto file = done.getResult(); file.existsAsFile())
                                      processorRef.loadToneReference (file);
                                  refreshToneTargets();
                              });
    };
    styleButton (loadButton, false);
    addAndMakeVisible (loadButton);

    amountSlider.setSliderStyle (juce::Slider::LinearBar);
    amountSlider.setTextValueSuffix (" %");
    amountSlider.setTooltip ("Tone Match Amount");
    addAndMakeVisible (amountSlider);
    amountAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processorRef.getParameters(), "toneMatchAmount", amountSlider);

    targetBox.setTooltip ("What Tone Match matches the track to");
    targetBox.onChange = [this] { chooseToneTarget(); };
    addAndMakeVisible (targetBox);
    refreshToneTargets();
}

void SpectrumPanel::resized()
{
    // The bottom row, inside the 18-pixel margin, holds the switch and the Learn button at fixed
    // widths, and Load takes whatever is left.
    auto row = getLocalBounds().reduced (18).removeFromBottom (kControlRowHeight);
    toneSwitch.button.setBounds (takeLeft (row, 104, 6));
    learnButton.setBounds (takeLeft (row, 108, 6));
    loadButton.setBounds (row);
    // Beside the title: the target and the amount.
    auto header = getLocalBounds().reduced (18).removeFromTop (22).removeFromRight (200);
    targetBox.setBounds (takeLeft (header, 130, 6));
    amountSlider.setBounds (header);
}

void SpectrumPanel::refreshToneTargets()
{
    const auto peers = processorRef.getTonePeers();
    const bool hasReference = ! processorRef.getToneReference().empty();
    const bool samePeers = std::equal (peers.begin(), peers.end(), listedPeers.begin(), listedPeers.end(),
                                       [] (const TonePeer& a, const TonePeer& b)
                                       { return a.id == b.id && a.name == b.name; });
    // The menu is rebuilt only when the peers (compared in order by id and name), the presence of
    // a reference, or an empty box call for it. The timer's calls therefore leave an unchanged
    // menu and its selection alone, and the rebuild sends no notification back to
    // chooseToneTarget.
    if (samePeers && hasReference == listedReference && targetBox.getNumItems() > 0)
        return;
    listedPeers = peers;
    listedReference = hasReference;
    targetBox.clear (juce::dontSendNotification);
    targetBox.addItem (hasReference ? "Reference" : "Role norm", kOwnTargetId);
    if (hasReference)
        targetBox.addItem ("No reference", kForgetReferenceId);
    // The followed peer is selected if it is still listed; otherwise the first entry is.
    int selected = kOwnTargetId;
    for (std::size_t i = 0; i < peers.size(); ++i)
    {
        const int id = kFirstPeerId + static_cast<int> (i);
        targetBox.addItem (fromUtf8 (peers[i].name), id);
        if (peers[i].id == processorRef.followedTonePeer())
            selected = id;
    }
    targetBox.setSelectedId (selected, juce::dontSendNotification);
}

void SpectrumPanel::chooseToneTarget()
{
    const int id = targetBox.getSelectedId();
    // The forget entry is an action rather than a target: it clears the reference, follows peer 0
    // and rebuilds the menu from the processor's state.
    if (id == kForgetReferenceId)
    {
        processorRef.setToneReference ({});
        processorRef.followTonePeer (0);
        listedReference = true;
        refreshToneTargets();
        return;
    }
    const auto index = static_cast<std::size_t> (id - kFirstPeerId);
    // Any other id becomes a listed peer's id, or 0 for the first entry or an id past the list.
    // The id test comes first because a smaller id would wrap the unsigned index.
    processorRef.followTonePeer (id >= kFirstPeerId && index < listedPeers.size() ? listedPeers[index].id : 0);
}

SpectrumPanel::~SpectrumPanel()
{
    processorRef.showOutputSpectrum (false);
}

float SpectrumPanel::xForFrequency (juce::Rectangle<float> plot, double hz) noexcept
{
    // The position is the frequency's log distance from 20 Hz over three decades: 200 Hz sits a
    // third of the way across, and about 632 Hz sits in the middle.
    const double position =
        std::log (juce::jlimit (kLowHz, kHighHz, hz) / kLowHz) / std::log (kHighHz / kLowHz);
    return plot.getX() + static_cast<float> (position) * plot.getWidth();
}

juce::Rectangle<int> SpectrumPanel::plotArea() const
{
    // The plot lies below the 30-pixel title band and above the control row and its 4-pixel gap.
    return getLocalBounds().reduced (18).withTrimmedTop (30).withTrimmedBottom (kControlRowHeight + 4);
}

void SpectrumPanel::paintBackdrop (juce::Graphics& g)
{
    const auto plot = plotArea().toFloat();
    g.setColour (juce::Colour (theme::scope));
    g.fillRoundedRectangle (plot, 5.0f);
    g.setFont (theme::cardDetailFont());
    // The decade lines and their labels never change with the audio, so they are drawn into the
    // cached backdrop.
    for (const double hz : { 100.0, 1000.0, 10000.0 })
    {
        const auto x = xForFrequency (plot, hz);
        g.setColour (colour (theme::slate, 0.55f));
        g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());
        g.setColour (juce::Colour (theme::textMuted));
        g.drawText (hz < 1000.0 ? "100 Hz" : (hz < 10000.0 ? "1 kHz" : "10 kHz"),
                    juce::Rectangle<float> (x + 3.0f, plot.getBottom() - 14.0f, 48.0f, 12.0f),
                    juce::Justification::centredLeft, false);
    }
}

void SpectrumPanel::paintContent (juce::Graphics& g)
{
    const auto plot = plotArea().toFloat().reduced (2.0f);
    const auto view = processorRef.getSpectrumView();
    const auto tone = processorRef.getToneMatchView();
    if (! view.listening)
    {
        g.setColour (juce::Colour (theme::textMuted));
        g.setFont (theme::cardDetailFont());
        g.drawText ("Switch on Spectral Listening to hear the track's spectrum.", plot,
                    juce::Justification::centred, true);
        // Without listening, an enabled Tone Match still shows its correction curve;
        // paintToneMatch skips the target, which needs the listening view.
        if (tone.enabled)
            paintToneMatch (g, plot, view, tone);
        return;
    }
    const int usable = usableBandsAt (view.sampleRate);

    // The role's normal range, placed at the input's own level: norms hold shape, not loudness.
    const auto& norm = spectralNorm (view.norm).level;
    // The offset is the mean difference between the input's long-term level and the norm's mean
    // over the usable bands: if the input averages 6 dB above the norm, the whole range moves up 6
    // dB. The max guards a band count of zero.
    double offset = 0.0;
    for (int b = 0; b < usable; ++b)
        offset +=
            view.inputLongTermDb[static_cast<std::size_t> (b)] - norm.mean[static_cast<std::size_t> (b)];
    offset /= std::max (1, usable);
    BandLevels upper {}, lower {};
    for (std::size_t b = 0; b < upper.size(); ++b)
    {
        upper[b] = norm.mean[b] + norm.spread[b];
        lower[b] = norm.mean[b] - norm.spread[b];
    }
    auto range = bandPath (plot, upper, usable, static_cast<float> (offset));
    // Walking back down the lower edge from the highest band joins the upper and lower curves into
    // one closed, filled band.
    for (int b = usable - 1; b >= 0; --b)
        range.lineTo (xForFrequency (plot, SpectralBands::centreHz (b)),
                      yForDb (plot, lower[static_cast<std::size_t> (b)] + static_cast<float> (offset)));
    range.closeSubPath();
    g.setColour (colour (theme::slate, 0.45f));
    g.fillPath (range);

    g.setColour (colour (theme::textMuted, 0.9f));
    g.strokePath (bandPath (plot, view.inputDb, usable), juce::PathStrokeType (1.2f));
    g.setColour (juce::Colour (theme::accent));
    g.strokePath (bandPath (plot, view.outputDb, usable), juce::PathStrokeType (1.6f));

    // The EQ the chain runs, on its own ±12 dB scale around the plot's middle.
    const auto plan = processorRef.getLastPlan();
    juce::Path eq;
    for (int i = 0; i <= 120; ++i)
    {
        // 121 points spaced evenly in log frequency from 20 Hz to 20 kHz.
        const double hz = kLowHz * std::pow (kHighHz / kLowHz, i / 120.0);
        // The plan's response is used only below Nyquist, and Tone Match's only below 0.45 of the
        // sample rate; elsewhere each adds nothing.
        auto db = hz < 0.5 * view.sampleRate ? planEqResponseDb (plan, view.sampleRate, hz) : 0.0f;
        if (tone.enabled && hz < 0.45 * view.sampleRate)
            db += static_cast<float> (toneResponseDb (tone.filters, view.sampleRate, hz)) * tone.scale;
        // ±12 dB spans half the plot's height each way, so a +6 dB boost sits a quarter of the
        // height above the centre.
        const auto y =
            plot.getCentreY() - plot.getHeight() * 0.5f * juce::jlimit (-1.0f, 1.0f, db / kEqRangeDb);
        const auto x = xForFrequency (plot, hz);
        if (i == 0)
            eq.startNewSubPath (x, y);
        else
            eq.lineTo (x, y);
    }
    g.setColour (colour (theme::white, 0.55f));
    g.strokePath (eq, juce::PathStrokeType (1.0f));

    // The repairs on the same curve: the hum's subtraction as a dip at each harmonic it takes (as deep as its
    // amount, on the EQ's scale), the noise reduction as a line at its deepest cut.
    const auto repairHeard = processorRef.getRepairHearing();
    for (const auto& action : plan.actions)
    {
        if (action.processor != PlanStage::Repair)
            continue;
        // No new colour is set, so the repair marks keep the EQ curve's translucent white. The
        // amount, clamped to 0 to 1, sets how far a dip reaches below the centre, up to half the
        // height.
        const float depth = plot.getHeight() * 0.5f * juce::jlimit (0.0f, 1.0f, action.amount);
        if (action.move == PlanMove::HumRemoval)
        {
            for (int h = 1; h <= kMaxHumHarmonics; ++h)
            {
                // Only harmonics whose bit is set in the heard hum mask are marked: bit 0 is the
                // fundamental, so bit 2 of a 50 Hz hum marks 150 Hz.
                if (((repairHeard.hum.harmonicMask >> (h - 1)) & 1u) == 0)
                    continue;
                const auto x = juce::roundToInt (xForFrequency (plot, h * action.frequency_hz));
                g.drawVerticalLine (x, plot.getCentreY(), plot.getCentreY() + depth);
            }
        }
        else if (action.move == PlanMove::NoiseReduction)
        {
            // Only cuts are drawn: gain times amount is clamped to between 0 and -12 dB, so -6 dB
            // at full amount sits a quarter of the height below the centre.
            const float y = plot.getCentreY() - plot.getHeight() * 0.5f *
                                                    juce::jlimit (-1.0f, 0.0f, action.gain_db * action.amount / kEqRangeDb);
            g.drawHorizontalLine (juce::roundToInt (y), plot.getX(), plot.getRight());
        }
    }

    if (tone.enabled)
        paintToneMatch (g, plot, view, tone);

    g.setFont (theme::cardDetailFont());
    for (const auto& detection : processorRef.getSpectralHearing().detections)
    {
        const auto x = xForFrequency (plot, detection.frequencyHz);
        g.setColour (juce::Colour (theme::accent));
        g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());
        g.drawText (spectralKindTitle (detection.kind),
                    juce::Rectangle<float> (x + 3.0f, plot.getY() + 2.0f, 110.0f, 12.0f),
                    juce::Justification::centredLeft, false);
    }
}

void SpectrumPanel::paintToneMatch (juce::Graphics& g, juce::Rectangle<float> plot, const SpectrumView& view,
                                    const ToneMatchView& tone) const
{
    // The target at the input's own level, as the norm is placed: both hold shape, not loudness.
    if (view.listening && ! tone.target.empty() && ! tone.track.empty())
    {
        double offset = 0.0;
        int counted = 0;
        // The shift is the mean gap between the input's long-term level and the tone track's level
        // over the bands the correction uses, which places the target at the input's level. With
        // no such band the shift is 0.
        for (int b = 0; b < tone.target.usableBands; ++b)
            if (tone.curve.used[static_cast<std::size_t> (b)])
            {
                offset += view.inputLongTermDb[static_cast<std::size_t> (b)] - tone.track.levelDb[static_cast<std::size_t> (b)];
                ++counted;
            }
        auto target = tone.target.levelDb;
        const auto shift = static_cast<float> (counted > 0 ? offset / counted : 0.0);
        juce::Path path = bandPath (plot, target, std::min (tone.target.usableBands, usableBandsAt (view.sampleRate)), shift);
        g.setColour (colour (theme::white, 0.35f));
        const float dashes[] = { 4.0f, 3.0f };
        // The dashed outline replaces the path and is then filled, because a dashed stroke comes
        // back as a shape.
        juce::PathStrokeType (1.0f).createDashedStroke (path, path, dashes, 2);
        g.fillPath (path);
    }
    // The correction in force, on the EQ's scale: only the bands it compares.
    juce::Path curve;
    bool drawing = false;
    for (int b = 0; b < SpectralBands::kCount; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        // An unused band ends the current segment, so the curve breaks instead of bridging bands
        // it does not compare.
        if (! tone.curve.used[i])
        {
            drawing = false;
            continue;
        }
        const auto x = xForFrequency (plot, SpectralBands::centreHz (b));
        // The correction is scaled by tone.scale and clamped to the same ±12 dB half-height scale
        // as the EQ curve.
        const auto y = plot.getCentreY()
                       - plot.getHeight() * 0.5f * juce::jlimit (-1.0f, 1.0f, tone.curve.db[i] * tone.scale / kEqRangeDb);
        if (drawing)
            curve.lineTo (x, y);
        else
            curve.startNewSubPath (x, y);
        drawing = true;
    }
    g.setColour (colour (theme::accent, 0.6f));
    g.strokePath (curve, juce::PathStrokeType (1.4f));
}

} // namespace tessivo
