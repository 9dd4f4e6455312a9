/*
 * Paints the glass look and caches it. drawGlassPanel draws the body, sheen, border, top
 * highlight, divider and title into any Graphics. GlassPanel::paint renders that, plus
 * paintBackdrop, into an image sized in physical pixels and keeps it until the size or scale
 * changes. Each paint then copies the image and draws paintContent on top.
 */
#include "plugin/editor/GlassPanel.h"

#include <algorithm>
#include <utility>

namespace tessivo
{
namespace
{

using theme::colour;

} // namespace

void drawGlassPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    const auto r = area.toFloat();

    g.setGradientFill (juce::ColourGradient (colour (theme::panelBodyFrom, 0.36f), r.getTopLeft(),
                                             colour (theme::panelBodyTo, 0.46f), r.getBottomRight(), false));
    g.fillRoundedRectangle (r, 10.0f);

    g.setColour (colour (theme::white, 0.018f));
    // The sheen covers roughly the top 42% of the panel, because 58% of the height is trimmed from
    // its bottom.
    g.fillRoundedRectangle (r.reduced (1.0f).withTrimmedBottom (0.58f * r.getHeight()), 10.0f);

    g.setColour (colour (theme::slate, 0.48f));
    g.drawRoundedRectangle (r.reduced (0.5f), 10.0f, 1.0f);

    g.setColour (colour (theme::white, 0.06f));
    g.drawLine (r.getX() + 14.0f, r.getY() + 1.0f, r.getRight() - 14.0f, r.getY() + 1.0f, 0.8f);

    g.setColour (colour (theme::slate, 0.16f));
    // The divider sits 38 pixels below the panel top and 18 pixels in from each side. The title
    // fills the 24-pixel row that starts 18 pixels down, above the divider.
    const auto dividerY = static_cast<float> (area.getY() + 38);
    g.drawLine (static_cast<float> (area.getX() + 18), dividerY, static_cast<float> (area.getRight() - 18),
                dividerY, 1.0f);

    g.setFont (theme::panelTitleFont());
    g.setColour (juce::Colour (theme::textMuted));
    g.drawText (title.toUpperCase(), area.reduced (18).removeFromTop (24), juce::Justification::centredLeft,
                true);
}

GlassPanel::GlassPanel (juce::String panelTitle) : title (std::move (panelTitle))
{
    // The backdrop carries the window background in its rounded corners, so nothing behind shows.
    setOpaque (true);
}

void GlassPanel::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = std::max (1, juce::roundToInt (static_cast<float> (getWidth()) * scale));
    const int height = std::max (1, juce::roundToInt (static_cast<float> (getHeight()) * scale));
    // The image is rebuilt only when the physical size or scale differs. A 300x200 panel at scale
    // 2 gets a 600x400 image, and std::max keeps a zero-sized panel from asking for an empty
    // image.
    if (backdrop.getWidth() != width || backdrop.getHeight() != height || backdropScale != scale)
    {
        // The image is made without clearing and has no alpha channel, so the background fill has
        // to cover it before anything else is drawn.
        backdrop = juce::Image (juce::Image::RGB, width, height, false);
        juce::Graphics bg (backdrop);
        // Drawing in logical coordinates under this scale keeps drawGlassPanel and paintBackdrop
        // unaware of pixel density. The copy below scales back by 1/scale.
        bg.addTransform (juce::AffineTransform::scale (scale));
        bg.fillAll (juce::Colour (theme::background));
        drawGlassPanel (bg, getLocalBounds(), title);
        paintBackdrop (bg);
        backdropScale = scale;
    }
    g.drawImageTransformed (backdrop, juce::AffineTransform::scale (1.0f / scale));
    // The content is painted fresh on every call rather than cached, so it can follow the
    // processor's state.
    paintContent (g);
}

} // namespace tessivo
