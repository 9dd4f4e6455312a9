/*
 * Paints the header band. Two labels at fixed offsets carry the brand word and subtitle. paint
 * draws a metal plate in the right-hand slot given by plateArea, with a screw head near each
 * corner and the maker's word spelled letter by letter. The letter advances come from
 * brandLetterWidth, so paint first sums them to centre the word on the plate, then walks the same
 * string again to draw it.
 */
#include "plugin/editor/BrandPanel.h"

#include "plugin/editor/EditorTheme.h"

namespace tessivo
{
namespace
{

using theme::colour;

// Unscaled advance per letter; paint multiplies it by 0.41, so the default 16 becomes 6.56 and the
// 21 of M or W becomes 8.61.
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

} // namespace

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
    // A 158-pixel slot at the right of the band, inset 22 across and 14 down; a 158 by 38 box
    // centred in it then loses 2 pixels top and bottom, leaving a 158 by 34 plate.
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
        // Left and top corners step 9 pixels in and right and bottom ones 9 back, so on a 158 by
        // 34 plate the screw centres sit 9 and 149 across and 9 and 25 down.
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

    // O, B, R, A, V and X give 6.56 each, M gives 8.61 and E 5.33, plus 0.1 per letter, so the
    // total is 54.1 and drawing starts 27.05 left of the plate centre.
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
            // The E is built from bars rather than a glyph, so it advances a fixed 6 pixels
            // instead of its scaled width.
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

} // namespace tessivo
