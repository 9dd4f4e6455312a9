/*
 * Holds the editor's fixed palette as opaque ARGB constants, plus font helpers for each text role.
 * Every palette constant has 0xff alpha, so callers set the real alpha when drawing, through
 * colour() or withAlpha. All the inline font helpers go through systemFont, which sets no
 * typeface. Only headerFont uses the embedded faces.
 */
#pragma once

#include "plugin/JuceCompat.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessivo::theme
{

// Palette, as ARGB values; the look-and-feel and every panel read their colours from here.
constexpr juce::uint32 accent = 0xffff541f;
constexpr juce::uint32 textPrimary = 0xffeceff1;
constexpr juce::uint32 textMuted = 0xff92a1aa;
constexpr juce::uint32 textSecondary = 0xffb9b9bb;
constexpr juce::uint32 slate = 0xff34414a;
constexpr juce::uint32 ember = 0xff7a2a16;
constexpr juce::uint32 background = 0xff0d0f12;
constexpr juce::uint32 white = 0xffffffff;

// These are the two ends of the diagonal body gradient in drawGlassPanel, which draws them at
// alpha 0.36 and 0.46.
constexpr juce::uint32 panelBodyFrom = 0xff20262d;
constexpr juce::uint32 panelBodyTo = 0xff171b20;
constexpr juce::uint32 scope = 0xff09090a;
constexpr juce::uint32 logBackground = 0xff111820;
constexpr juce::uint32 textBoxBackground = 0xff0c1014;
constexpr juce::uint32 knobOutline = 0xff102128;

constexpr juce::uint32 buttonPrimary = 0xff141416;
constexpr juce::uint32 buttonSecondary = 0xff0e0f10;
constexpr juce::uint32 buttonOnPrimary = 0xff2c120c;
constexpr juce::uint32 buttonOnSecondary = 0xff23110d;

constexpr juce::uint32 plateDark = 0xff050505;
constexpr juce::uint32 plateLight = 0xff17171a;
constexpr juce::uint32 plateStop1 = 0xff252528;
constexpr juce::uint32 plateStop2 = 0xff0c0c0d;
constexpr juce::uint32 plateStop3 = 0xff2b2b2f;
constexpr juce::uint32 plateEdge = 0xff8a8b90;
constexpr juce::uint32 plateScrewRim = 0xffc8c9cc;
constexpr juce::uint32 plateText = 0xffd7d8db;

// The knob shadow is opaque black here, but the rotary knob draws it in five layers with alpha
// from 0.045 to 0.225, so only the overlaps look dark.
constexpr juce::uint32 knobShadow = 0xff000000;
constexpr juce::uint32 knobBodyDark = 0xff050505;
constexpr juce::uint32 knobBodyMid = 0xff1f1f22;
constexpr juce::uint32 knobFaceDark = 0xff03080b;
constexpr juce::uint32 knobFaceTeal = 0xff143541;
constexpr juce::uint32 knobFaceDeep = 0xff05080c;
// This is the linear slider's empty track, drawn at alpha 0.8 under the accent fill.
constexpr juce::uint32 trackBackground = 0xff111114;
constexpr juce::uint32 meterInput = 0xff5fb3d4;

/** The ARGB value with its alpha replaced. */
juce::Colour colour (juce::uint32 argb, float alpha = 1.0f);

/** A fresh typeface from the embedded regular or bold font. */
juce::Typeface::Ptr cyberTypeface (bool bold);

// Fonts. Header labels use the embedded faces; everything else the system sans-serif face.
juce::Font headerFont (float height, bool bold);
// styleFlags are juce::Font flags such as bold or plain, passed straight to FontOptions. With no
// typeface given, the default sans-serif face is used.
juce::Font systemFont (float height, int styleFlags);
// drawGlassPanel uses this for the upper-case panel title.
inline juce::Font panelTitleFont()
{
    return systemFont (11.0f, juce::Font::bold);
}
inline juce::Font captionFont()
{
    return systemFont (13.0f, juce::Font::bold);
}
inline juce::Font placeholderFont()
{
    return systemFont (13.0f, juce::Font::plain);
}
// This has the same 13-pixel bold as captionFont and meterLabelFont, but each is its own function,
// so changing one leaves the others alone.
inline juce::Font cardTitleFont()
{
    return systemFont (13.0f, juce::Font::bold);
}
inline juce::Font cardDetailFont()
{
    return systemFont (12.0f, juce::Font::plain);
}
inline juce::Font logFont()
{
    return systemFont (13.0f, juce::Font::plain);
}
inline juce::Font meterLabelFont()
{
    return systemFont (13.0f, juce::Font::bold);
}
inline juce::Font meterValueFont()
{
    return systemFont (20.0f, juce::Font::bold);
}
inline juce::Font meterTextFont()
{
    return systemFont (13.0f, juce::Font::plain);
}
inline juce::Font makerFont()
{
    return systemFont (9.0f, juce::Font::bold);
}

} // namespace tessivo::theme
