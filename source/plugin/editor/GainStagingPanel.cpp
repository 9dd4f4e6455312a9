/*
 * Builds the gain-staging panel from three gain knobs and a delay group, each bound to a processor
 * parameter by ID. resized lays them out with fixed pixel sizes.
 */
#include "plugin/editor/GainStagingPanel.h"

namespace tessivo
{

GainStagingPanel::GainStagingPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look)
    : GlassPanel ("Gain staging")
{
    auto& tree = processor.getParameters();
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
    // The 48-pixel trim keeps the title row and divider clear. Each gain cell is 145 pixels wide
    // with a 22-pixel caption.
    auto area = getLocalBounds().reduced (20).withTrimmedTop (48);
    auto gain = area.removeFromLeft (3 * 145);
    for (auto& knob : gainKnobs)
        knob.place (gain.removeFromLeft (145), 22);

    // The delay takes the free right-hand part: its switch on top, its three knobs in a row below.
    area.removeFromLeft (15);
    // This starts only 24 pixels lower. The switch's 24-pixel row fills the rest, so the delay
    // knobs begin 68 pixels down, the same as the gain knobs.
    auto delay = getLocalBounds().reduced (20).withTrimmedTop (24).withLeft (area.getX());
    delaySwitch.button.setBounds (delay.removeFromTop (24).withWidth (120));
    // For a 900-pixel panel the delay part runs from x 470 to 880, which gives three 136-pixel
    // cells. The 2 pixels left over by the division stay empty.
    const int cellWidth = delay.getWidth() / 3;
    for (auto& knob : delayKnobs)
        knob.place (delay.removeFromLeft (cellWidth), 22);
}

} // namespace tessivo
