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
    FontOptions() = default;
    explicit FontOptions (float fontHeight) : height (fontHeight) {}
    FontOptions (float fontHeight, int fontStyleFlags) : height (fontHeight), styleFlags (fontStyleFlags) {}
    FontOptions (const String& typefaceName, float fontHeight, int fontStyleFlags)
        : name (typefaceName), height (fontHeight), styleFlags (fontStyleFlags)
    {
    }
    explicit FontOptions (Typeface::Ptr face) : typeface (std::move (face)) {}

    [[nodiscard]] FontOptions withHeight (float h) const { auto o = *this; o.height = h; return o; }
    [[nodiscard]] FontOptions withName (const String& n) const { auto o = *this; o.name = n; return o; }
    [[nodiscard]] FontOptions withStyle (const String& s) const { auto o = *this; o.style = s; return o; }
    [[nodiscard]] FontOptions withTypeface (Typeface::Ptr t) const { auto o = *this; o.typeface = std::move (t); return o; }
    [[nodiscard]] FontOptions withKerningFactor (float k) const { auto o = *this; o.kerning = k; return o; }

    float getHeight() const noexcept { return height; }
    Typeface::Ptr getTypeface() const { return typeface; }

    /** JUCE 8 spells this `juce::Font (options)`; on JUCE 7 the conversion does the same job. */
    operator Font() const
    {
        // No name means the default sans-serif face, as in JUCE 8.
        Font f = typeface != nullptr ? Font (typeface)
                 : name.isEmpty()    ? Font (height, styleFlags)
                                     : Font (name, height, styleFlags);
        f.setHeight (height);
        if (style.isNotEmpty())
            f.setTypefaceStyle (style);
        if (kerning != 0.0f)
            f.setExtraKerningFactor (kerning);
        return f;
    }

private:
    String name;
    String style;
    Typeface::Ptr typeface;
    float height = 14.0f;
    float kerning = 0.0f;
    int styleFlags = Font::plain;
};

} // namespace juce

#endif
