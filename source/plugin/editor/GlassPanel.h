#pragma once

#include "plugin/editor/EditorTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessivo
{

/** Paints a glass panel: body, sheen, border, highlight, title divider and the upper-case title. */
void drawGlassPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title);

/** A glass panel with a title; subclasses lay out their own children and paint their own content.
    The glass and whatever a panel draws under its content never change, so they are drawn once per
    size and scale into an image at the screen's resolution; a refresh then copies that image. */
class GlassPanel : public juce::Component
{
public:
    explicit GlassPanel (juce::String panelTitle);

    const juce::String& getTitle() const { return title; }
    /** The part that follows the audio, which a refresh repaints; the rest changes only on resize. */
    virtual juce::Rectangle<int> getLiveArea() const { return getLocalBounds(); }
    void paint (juce::Graphics& g) override;

protected:
    /** Still drawings under the content, such as a grid; painted into the cached backdrop. */
    virtual void paintBackdrop (juce::Graphics&) {}
    virtual void paintContent (juce::Graphics&) {}

private:
    juce::String title;
    juce::Image backdrop;
    float backdropScale = 0.0f;
};

} // namespace tessivo
