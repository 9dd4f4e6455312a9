/*
 * Draws the editor's sliders by hand. Rotary knobs are layered ellipses with a value arc and a
 * pointer. Horizontal linear sliders are a rounded track with an accent fill and a round thumb.
 * Both check whether the mouse is over or dragging the slider, and then brighten the accent and
 * add a glow. Any other linear style falls back to LookAndFeel_V4. The colours come from theme
 * constants with alphas fixed here, and two local helpers shorten the accent and white cases.
 */
#include "plugin/editor/GlassLookAndFeel.h"

#include "plugin/editor/EditorTheme.h"

#include <algorithm>

namespace tessivo
{
namespace
{

juce::Colour accent (float alpha)
{
    return juce::Colour (theme::accent).withAlpha (alpha);
}
juce::Colour white (float alpha)
{
    return juce::Colour (theme::white).withAlpha (alpha);
}

} // namespace

void GlassLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPosProportional, float rotaryStartAngle,
                                         float rotaryEndAngle, juce::Slider& slider)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (8.0f);
    // The knob is a circle sized to the shorter side of the 8-pixel-inset box. For a 100x80 box
    // the radius is 32, centred in the box.
    const float radius = std::min (bounds.getWidth(), bounds.getHeight()) * 0.5f;
    const auto centre = bounds.getCentre();
    // This maps the 0-to-1 position linearly onto the angle range, so at 0.5 the angle is the
    // midpoint of start and end.
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const auto knob = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);
    const bool hover = slider.isMouseOverOrDragging (false);

    // The five shadow rings are drawn widest first and shifted 7 pixels down. Ring i grows by
    // 2.4*i pixels and has alpha 0.045*i, so the overlapping layers darken toward the knob.
    for (int i = 5; i >= 1; --i)
    {
        const auto spread = static_cast<float> (i);
        g.setColour (juce::Colour (theme::knobShadow).withAlpha (0.045f * spread));
        g.fillEllipse (knob.translated (0.0f, 7.0f).expanded (2.4f * spread));
    }

    juce::ColourGradient body (white (0.2f), knob.getTopLeft(),
                               juce::Colour (theme::knobBodyDark).withAlpha (0.8f), knob.getBottomRight(),
                               false);
    body.addColour (0.45, juce::Colour (theme::knobBodyMid).withAlpha (0.36f));
    g.setGradientFill (body);
    g.fillEllipse (knob);

    const auto face = knob.reduced (0.15f * radius);
    juce::ColourGradient faceFill (white (0.18f), face.getTopLeft(),
                                   juce::Colour (theme::knobFaceDark).withAlpha (0.64f),
                                   face.getBottomRight(), false);
    faceFill.addColour (0.32, juce::Colour (theme::knobFaceTeal).withAlpha (0.44f));
    faceFill.addColour (0.7, juce::Colour (theme::knobFaceDeep).withAlpha (0.7f));
    g.setGradientFill (faceFill);
    g.fillEllipse (face);

    g.setColour (white (0.16f));
    // The sheen is the face reduced by 18% of the radius, with 52% of the face's height cut from
    // its bottom, which leaves a highlight on the upper part.
    g.fillEllipse (face.reduced (0.18f * radius).withTrimmedBottom (0.52f * face.getHeight()));

    // The arc sits at 92% of the radius and runs from the start angle to the current angle, so at
    // the minimum it has no length.
    const auto arcBounds = knob.reduced (0.08f * radius);
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, arcBounds.getWidth() * 0.5f, arcBounds.getHeight() * 0.5f, 0.0f,
                       rotaryStartAngle, angle, true);

    // The hover glow is three faint strokes under the main arc: widths 3.05, 2.5 and 1.95 pixels
    // at alpha 0.18, 0.12 and 0.06.
    if (hover)
    {
        for (int i = 3; i >= 1; --i)
        {
            const auto layer = static_cast<float> (i);
            g.setColour (accent (0.06f * layer));
            g.strokePath (arc, juce::PathStrokeType (1.4f + 0.55f * layer, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
        }
    }

    g.setColour (accent (hover ? 0.98f : 0.78f));
    g.strokePath (arc,
                  juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const float pointerLength = 0.58f * radius;
    juce::Path pointer;
    // The pointer is built pointing up from the origin, reaching from about 0.26 to 0.58 of the
    // radius above the centre. It is then rotated by the same angle the arc ends at and moved to
    // the centre, so it lines up with the arc's end.
    pointer.addRoundedRectangle (-1.5f, -pointerLength, 3.0f, 0.55f * pointerLength, 1.5f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (centre));
    g.setColour (accent (hover ? 1.0f : 0.92f));
    g.fillPath (pointer);

    g.setColour (white (0.22f));
    g.drawEllipse (face.reduced (1.0f), 1.0f);
}

void GlassLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float minSliderPos, float maxSliderPos,
                                         juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only horizontal bars are drawn here. Vertical and all other linear styles get the stock
    // LookAndFeel_V4 drawing.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                style, slider);
        return;
    }

    const bool hover = slider.isMouseOverOrDragging (false);
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat();
    // The track is the full width less 8 pixels each side, and 16% of the height, since 42% is
    // taken off both top and bottom. The corner is half that height, which makes a pill shape.
    const auto track = area.reduced (8.0f, 0.42f * area.getHeight());
    const float corner = track.getHeight() * 0.5f;
    const float centreY = track.getCentreY();

    g.setColour (juce::Colour (theme::trackBackground).withAlpha (0.8f));
    g.fillRoundedRectangle (track, corner);

    // The fill is clamped so it never draws past either end of the track. The thumb below is still
    // drawn at the unclamped position.
    const float fillEnd = juce::jlimit (track.getX(), track.getRight(), sliderPos);
    g.setColour (accent (hover ? 0.9f : 0.5f));
    g.fillRoundedRectangle (track.withRight (fillEnd), corner);

    g.setColour (juce::Colour (theme::accent));
    g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre ({ sliderPos, centreY }));

    if (hover)
    {
        g.setColour (accent (0.1f));
        g.fillEllipse (juce::Rectangle<float> (30.0f, 30.0f).withCentre ({ sliderPos, centreY }));
    }

    g.setColour (white (0.28f));
    // This small ellipse sits just above and left of the thumb's centre and acts as its highlight.
    g.fillEllipse (sliderPos - 3.0f, centreY - 5.0f, 4.5f, 4.5f);
}

} // namespace tessivo
