#pragma once

// Lets the JUCE 8 font API build on JUCE 7: juce::FontOptions and juce::Font (FontOptions).

#include <juce_graphics/juce_graphics.h>

#if JUCE_MAJOR_VERSION < 8

namespace juce
{

/** The subset of JUCE 8's FontOptions that Tessivo uses; converts to a Font like JUCE 8's constructor. */
class FontOptions
{
public:
    explicit FontOptions (float fontHeight) : height (fontHeight) {}
    FontOptions (float fontHeight, int fontStyleFlags) : height (fontHeight), styleFlags (fontStyleFlags) {}

    [[nodiscard]] FontOptions withTypeface (Typeface::Ptr t) const
    {
        auto o = *this;
        o.typeface = std::move (t);
        return o;
    }

    /** JUCE 8 spells this `juce::Font (options)`; on JUCE 7 the conversion does the same job. */
    operator Font() const
    {
        // Without a typeface this is the default sans-serif face, as in JUCE 8.
        Font f = typeface != nullptr ? Font (typeface) : Font (height, styleFlags);
        f.setHeight (height);
        return f;
    }

private:
    Typeface::Ptr typeface;
    float height;
    int styleFlags = Font::plain;
};

} // namespace juce

#endif
