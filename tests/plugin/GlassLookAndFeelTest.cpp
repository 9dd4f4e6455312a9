/*
 * Renders GlassLookAndFeel's rotary and linear slider drawing into transparent ARGB images and
 * checks the geometry by sampling pixels. It then checks the embedded font resources and the
 * editor's typeface loader. GlassDrawing holds one look-and-feel and one 0..1 rotary slider, whose
 * rotary parameters supply the start and end angles; rotary and linear each draw once into a fresh
 * image. isAccent marks a pixel as part of the orange fill when its alpha is over 100, its red is
 * over 150 and its red is more than twice its green.
 */
#include "plugin/editor/GlassLookAndFeel.h"
#include "plugin/editor/PluginEditor.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tessivo
{
namespace
{

bool isAccent (juce::Colour c)
{
    return c.getAlpha() > 100 && c.getRed() > 150 && c.getRed() > 2 * c.getGreen();
}

class GlassDrawing : public ::testing::Test
{
protected:
    GlassDrawing()
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setRange (0.0, 1.0);
    }

    juce::Image rotary (int width, int height, float position)
    {
        // true clears the image to transparent, so any pixel with alpha 0 was never drawn.
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        const auto params = slider.getRotaryParameters();
        look.drawRotarySlider (g, 0, 0, width, height, position, params.startAngleRadians,
                               params.endAngleRadians, slider);
        return image;
    }

    juce::Image linear (float sliderPos)
    {
        // The image is 300 wide but the slider gets only 200, with the track from x = 8 to 192. A
        // thumb placed past the track's end is therefore still inside the image.
        juce::Image image (juce::Image::ARGB, 300, 40, true);
        juce::Graphics g (image);
        look.drawLinearSlider (g, 0, 0, 200, 40, sliderPos, 8.0f, 192.0f, juce::Slider::LinearHorizontal,
                               slider);
        return image;
    }

    GlassLookAndFeel look;
    juce::Slider slider;
};

TEST_F (GlassDrawing, KnobSizeDependsOnTheShorterSideOnly)
{
    // Both knobs use the same value, 0.4; only the width differs.
    const auto square = rotary (100, 100, 0.4f);
    const auto wide = rotary (300, 100, 0.4f);
    // The wide knob is the square one moved right by 100 pixels (up to rounding in the edge blending).
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
        {
            const auto a = square.getPixelAt (x, y);
            const auto b = wide.getPixelAt (x + 100, y);
            ASSERT_LE (std::abs (a.getAlpha() - b.getAlpha()) + std::abs (a.getRed() - b.getRed()) +
                           std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()),
                       6)
                << x << "," << y;
        }
    // The first check puts the wide knob's centre at x = 150, with a size fixed by the 100-pixel
    // height, so the first 80 columns stay empty.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ (wide.getPixelAt (x, y).getAlpha(), 0) << "nothing at the far left " << x << "," << y;
}

TEST_F (GlassDrawing, ArcGrowsFromTheStartAngleWithTheValue)
{
    // With JUCE's default rotary range a half value points straight up, so the arc passes the nine
    // o'clock position; at the minimum only the pointer is orange.
    const auto half = rotary (100, 100, 0.5f);
    const auto minimum = rotary (100, 100, 0.0f);
    const auto full = rotary (100, 100, 1.0f);
    // Arc radius: (84 / 2) less 0.08 r, with r = 42.
    const int arcX = 50 - static_cast<int> (std::lround (42.0 - 0.08 * 42.0));
    // Looks at arcX − 1 to arcX + 1, so a one-pixel rounding of the arc's position still matches.
    auto accentNear = [] (const juce::Image& image, int x, int y)
    {
        for (int dx = -1; dx <= 1; ++dx)
            if (isAccent (image.getPixelAt (x + dx, y)))
                return true;
        return false;
    };
    // JUCE's default rotary range starts at 1.2π (216° clockwise from twelve o'clock) and spans
    // 288°. Nine o'clock (270°) is therefore reached at value 0.1875 and three o'clock (450°) at
    // 0.8125.
    EXPECT_TRUE (accentNear (half, arcX, 50));
    EXPECT_FALSE (accentNear (minimum, arcX, 50));
    EXPECT_TRUE (accentNear (full, 100 - arcX, 50)) << "three o'clock is reached only near the end";
    EXPECT_FALSE (accentNear (half, 100 - arcX, 50));
}

TEST_F (GlassDrawing, TrackFillStaysInsideTheTrack)
{
    // Thumb beyond the right end: between the track's end (192) and the thumb (254..266) nothing is drawn.
    const auto beyond = linear (260.0f);
    // Columns 194 to 249 lie after the track's end (192) plus a margin and before the thumb's left
    // edge (254).
    for (int x = 194; x < 250; ++x)
        EXPECT_EQ (beyond.getPixelAt (x, 20).getAlpha(), 0) << x;
    EXPECT_TRUE (isAccent (beyond.getPixelAt (260, 20)));

    // Thumb before the left end: the whole track shows its dark background, no orange fill.
    const auto before = linear (-50.0f);
    for (int x = 12; x < 188; ++x)
        ASSERT_FALSE (isAccent (before.getPixelAt (x, 20))) << x;
    // Alpha over 150 in the middle shows the dark track background is drawn even when there is no
    // fill.
    EXPECT_GT (before.getPixelAt (100, 20).getAlpha(), 150);

    // In range, the fill runs from the left end to the thumb.
    const auto middle = linear (100.0f);
    // At sliderPos 100 the fill covers x = 50 (red over 100) but not x = 150 (red under 40).
    EXPECT_GT (middle.getPixelAt (50, 20).getRed(), 100);
    EXPECT_LT (middle.getPixelAt (150, 20).getRed(), 40);
}

TEST (EmbeddedFonts, ResourcesAreFoundByName)
{
    int size = -1;
    // getNamedResource returns the data pointer and writes the byte count into size.
    EXPECT_EQ (BinaryData::getNamedResource ("Cyber_ttf", size), BinaryData::Cyber_ttf);
    EXPECT_EQ (size, BinaryData::Cyber_ttfSize);
    EXPECT_EQ (BinaryData::getNamedResource ("CyberBold_ttf", size), BinaryData::CyberBold_ttf);
    EXPECT_EQ (size, BinaryData::CyberBold_ttfSize);
    // A name without the _ttf suffix is unknown: the result is a null pointer and size is set to
    // 0.
    EXPECT_EQ (BinaryData::getNamedResource ("Cyber", size), nullptr);
    EXPECT_EQ (size, 0);

    // There are exactly two embedded resources, listed in this order.
    ASSERT_EQ (BinaryData::namedResourceListSize, 2);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "Cyber_ttf");
    EXPECT_STREQ (BinaryData::namedResourceList[1], "CyberBold_ttf");
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("Cyber_ttf"), "Cyber.ttf");
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("CyberBold_ttf"), "Cyber-Bold.ttf");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("nothing"), nullptr);
}

TEST (EmbeddedFonts, TypefacesComeFromTheEmbeddedRegularAndBoldFaces)
{
    // false selects the regular face and true the bold one.
    const auto regular = TessivoAudioProcessorEditor::loadCyberTypeface (false);
    const auto bold = TessivoAudioProcessorEditor::loadCyberTypeface (true);
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (regular->getName(), "Play");
    EXPECT_EQ (bold->getName(), "Play");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (bold->getStyle(), "Bold");
    // This compares pointers: two calls must not return the same object.
    EXPECT_NE (TessivoAudioProcessorEditor::loadCyberTypeface (false), regular)
        << "a new typeface on each call";
}

} // namespace
} // namespace tessivo
