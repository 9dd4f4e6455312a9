/*
 * Builds the theme's colours and fonts: colour takes an ARGB constant and replaces its alpha,
 * headerFont pairs the embedded regular or bold face with the matching style, and systemFont uses
 * only a height and style flags.
 */
#include "plugin/editor/EditorTheme.h"

#include "BinaryData.h"

namespace tessivo::theme
{

juce::Colour colour (juce::uint32 argb, float alpha)
{
    return juce::Colour (argb).withAlpha (alpha);
}

juce::Typeface::Ptr cyberTypeface (bool bold)
{
    if (bold)
        return juce::Typeface::createSystemTypefaceFor (BinaryData::CyberBold_ttf,
                                                        static_cast<size_t> (BinaryData::CyberBold_ttfSize));
    return juce::Typeface::createSystemTypefaceFor (BinaryData::Cyber_ttf,
                                                    static_cast<size_t> (BinaryData::Cyber_ttfSize));
}

juce::Font headerFont (float height, bool bold)
{
    // The one bold flag picks both the style and the embedded face, so the two always agree.
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain)
                           .withTypeface (cyberTypeface (bold)));
}

juce::Font systemFont (float height, int styleFlags)
{
    return juce::Font (juce::FontOptions (height, styleFlags));
}

} // namespace tessivo::theme
