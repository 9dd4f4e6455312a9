#include "../core/LoopbackCompanionServer.h"
#include "ProcessorTestUtils.h"
#include "plugin/PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <locale>
#include <sstream>
#include <string>

namespace tessivo
{
namespace
{

using tessivo::testing::setRaw;

constexpr juce::uint32 kBackground = 0xff0d0f12;
constexpr juce::uint32 kScope = 0xff09090a;

struct Rect
{
    int x, y, w, h;
};

juce::Rectangle<int> toRect (Rect r)
{
    return { r.x, r.y, r.w, r.h };
}

// The seven painted panels at the fixed window size.
const Rect kWaveformPanel { 22, 104, 788, 208 };
const Rect kMatrixPanel { 22, 326, 788, 258 };
const Rect kGainPanel { 22, 598, 788, 200 };
const Rect kInputMeterPanel { 828, 104, 330, 114 };
const Rect kRiskMeterPanel { 828, 228, 330, 114 };
const Rect kRisksPanel { 828, 352, 330, 140 };
const Rect kLogPanel { 828, 502, 330, 296 };

juce::File outputDir()
{
    const auto dir = juce::File (TESSIVO_TEST_OUTPUT_DIR);
    dir.createDirectory();
    return dir;
}

juce::File referenceFile (const juce::String& name)
{
    return juce::File (TESSIVO_PLUGIN_TEST_DATA_DIR).getChildFile ("editor").getChildFile (name + ".png");
}

void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

bool isAccent (juce::Colour c)
{
    return c.getRed() > 150 && c.getRed() > 2 * c.getGreen() && c.getBlue() < 90;
}

/** Compares a render with its stored reference; TESSIVO_UPDATE_EDITOR_REFERENCES=1 rewrites the reference. */
void expectMatchesReference (const juce::Image& image, const juce::String& name)
{
    writePng (image, outputDir().getChildFile (name + ".png"));
    const auto reference = referenceFile (name);
    if (std::getenv ("TESSIVO_UPDATE_EDITOR_REFERENCES") != nullptr)
    {
        writePng (image, reference);
        return;
    }
    ASSERT_TRUE (reference.existsAsFile()) << reference.getFullPathName();
    const auto expected = juce::ImageFileFormat::loadFrom (reference);
    ASSERT_TRUE (expected.isValid());
    ASSERT_EQ (expected.getBounds(), image.getBounds());

    // Small anti-aliasing differences are fine; a moved panel, control or text is not.
    int off = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (channelDistance (image.getPixelAt (x, y), expected.getPixelAt (x, y)) > 12)
                ++off;
    EXPECT_LE (off, image.getWidth() * image.getHeight() / 1000)
        << name << " differs from its reference in " << off << " pixels; see "
        << outputDir().getChildFile (name + ".png").getFullPathName();
}

/** The panel body colour over the window background at a point, from its diagonal gradient. */
juce::Colour expectedPanelBody (Rect panel, int px, int py)
{
    const float dx = static_cast<float> (panel.w);
    const float dy = static_cast<float> (panel.h);
    const float t = juce::jlimit (
        0.0f, 1.0f,
        ((static_cast<float> (px - panel.x) + 0.5f) * dx + (static_cast<float> (py - panel.y) + 0.5f) * dy) /
            (dx * dx + dy * dy));
    const auto from = juce::Colour (0xff20262d).withAlpha (0.36f);
    const auto to = juce::Colour (0xff171b20).withAlpha (0.46f);
    const auto body = from.interpolatedWith (to, t);
    return juce::Colour (kBackground).overlaidWith (body);
}

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<TessivoAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    template <typename T> T* findChild (std::function<bool (T&)> matches)
    {
        for (auto* child : editor->getChildren())
            if (auto* typed = dynamic_cast<T*> (child); typed != nullptr && matches (*typed))
                return typed;
        return nullptr;
    }

    juce::Label* label (const juce::String& text)
    {
        return findChild<juce::Label> ([&] (juce::Label& l) { return l.getText() == text; });
    }

    juce::Button* button (const juce::String& text)
    {
        return findChild<juce::Button> ([&] (juce::Button& b) { return b.getButtonText() == text; });
    }

    /** The slider that follows its caption among the editor's children. */
    juce::Slider* slider (const juce::String& caption)
    {
        auto* captionLabel = label (caption);
        if (captionLabel == nullptr)
            return nullptr;
        auto& children = editor->getChildren();
        for (int i = children.indexOf (captionLabel) + 1; i < children.size(); ++i)
            if (auto* s = dynamic_cast<juce::Slider*> (children[i]))
                return s;
        return nullptr;
    }

    juce::ComboBox* roleBox()
    {
        return findChild<juce::ComboBox> ([] (juce::ComboBox&) { return true; });
    }
    juce::TextEditor* logBox()
    {
        return findChild<juce::TextEditor> ([] (juce::TextEditor&) { return true; });
    }

    juce::Label* statusLabel (const juce::String& prefix)
    {
        return findChild<juce::Label> ([&] (juce::Label& l) { return l.getText().startsWith (prefix); });
    }

    /** Plays blocks of a constant level; the waveform ring keeps one value in four of a 512-sample block. */
    void playConstant (float value, int blocks)
    {
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, 512);
            processor.processBlock (buffer, midi);
        }
    }

    /** A sung-like take: a hot 220 Hz tone with bursts of noise every third block; with clicks, one block
        in five is loud noise (sharp transients) and another a lone click over a quiet bed (high crest). */
    void playTake (int blocks, bool withClicks = false, float level = 0.5f)
    {
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b, ++takeBlock)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            const bool click = withClicks && takeBlock % 5 == 4;
            const bool noise = withClicks && takeBlock % 5 == 2;
            const bool burst = takeBlock % 3 == 2;
            for (int i = 0; i < 512; ++i)
            {
                float value = 0.0f;
                if (click)
                {
                    value = (i == 100 ? 0.9f : 0.0f) + 0.01f * (takeRandom.nextFloat() * 2.0f - 1.0f);
                }
                else if (noise)
                {
                    value = 0.6f * (takeRandom.nextFloat() * 2.0f - 1.0f);
                }
                else
                {
                    value = level * std::sin (takePhase);
                    if (burst)
                        value += 0.25f * (takeRandom.nextFloat() * 2.0f - 1.0f);
                }
                takePhase += 2.0f * juce::MathConstants<float>::pi * 220.0f / 48000.0f;
                buffer.setSample (0, i, value);
                buffer.setSample (1, i, value);
            }
            processor.processBlock (buffer, midi);
        }
    }

    TessivoAudioProcessor processor;
    std::unique_ptr<TessivoAudioProcessorEditor> editor;
    juce::Random takeRandom { 7 };
    float takePhase = 0.0f;
    int takeBlock = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Layout

enum class Kind
{
    Label,
    Button,
    Slider,
    Combo,
    Log,
    Status,
};

struct BoundsCase
{
    Kind kind;
    const char* text;
    Rect bounds;
    friend void PrintTo (const BoundsCase& c, std::ostream* os) { *os << c.text; }
};

class EditorLayout : public EditorTest, public ::testing::WithParamInterface<BoundsCase>
{
};

TEST_P (EditorLayout, ControlSitsWhereTheLayoutPutsIt)
{
    const auto c = GetParam();
    juce::Component* component = nullptr;
    switch (c.kind)
    {
    case Kind::Label:
        component = label (c.text);
        break;
    case Kind::Button:
        component = button (c.text);
        break;
    case Kind::Slider:
        component = slider (c.text);
        break;
    case Kind::Combo:
        component = roleBox();
        break;
    case Kind::Log:
        component = logBox();
        break;
    case Kind::Status:
        component = statusLabel (c.text);
        break;
    }
    ASSERT_NE (component, nullptr) << c.text;
    EXPECT_TRUE (component->isVisible());
    EXPECT_EQ (component->getBounds(), toRect (c.bounds)) << c.text;
}

INSTANTIATE_TEST_SUITE_P (
    FixedWindow, EditorLayout,
    ::testing::Values (BoundsCase { Kind::Label, "TESSIVO", { 22, 22, 260, 34 } },
                       BoundsCase { Kind::Label, "Engineering Assistant", { 22, 50, 240, 18 } },
                       BoundsCase { Kind::Slider, "Wave Zoom", { 540, 130, 165, 38 } },
                       BoundsCase { Kind::Label, "Wave Zoom", { 705, 130, 85, 38 } },
                       BoundsCase { Kind::Label, "Role", { 42, 394, 42, 42 } },
                       BoundsCase { Kind::Combo, "role box", { 84, 394, 155, 42 } },
                       BoundsCase { Kind::Button, "Analyze Track", { 253, 394, 150, 42 } },
                       BoundsCase { Kind::Button, "Apply Tessivo", { 415, 394, 145, 42 } },
                       BoundsCase { Kind::Button, "Reset Analysis", { 572, 394, 145, 42 } },
                       BoundsCase { Kind::Button, "EQ", { 42, 446, 112, 28 } },
                       BoundsCase { Kind::Button, "Gate", { 154, 446, 112, 28 } },
                       BoundsCase { Kind::Button, "De-esser", { 266, 446, 130, 28 } },
                       BoundsCase { Kind::Button, "Comp", { 396, 446, 112, 28 } },
                       BoundsCase { Kind::Button, "Sat", { 508, 446, 112, 28 } },
                       BoundsCase { Kind::Label, "EQ Amt", { 42, 482, 132, 20 } },
                       BoundsCase { Kind::Slider, "EQ Amt", { 42, 502, 132, 68 } },
                       BoundsCase { Kind::Label, "Gate Amt", { 174, 482, 132, 20 } },
                       BoundsCase { Kind::Slider, "Gate Amt", { 174, 502, 132, 68 } },
                       BoundsCase { Kind::Label, "De-ess Amt", { 306, 482, 132, 20 } },
                       BoundsCase { Kind::Slider, "De-ess Amt", { 306, 502, 132, 68 } },
                       BoundsCase { Kind::Label, "Comp Amt", { 438, 482, 132, 20 } },
                       BoundsCase { Kind::Slider, "Comp Amt", { 438, 502, 132, 68 } },
                       BoundsCase { Kind::Label, "Sat Amt", { 570, 482, 132, 20 } },
                       BoundsCase { Kind::Slider, "Sat Amt", { 570, 502, 132, 68 } },
                       BoundsCase { Kind::Label, "Input", { 42, 666, 145, 22 } },
                       BoundsCase { Kind::Slider, "Input", { 42, 688, 145, 90 } },
                       BoundsCase { Kind::Label, "Cleanup", { 187, 666, 145, 22 } },
                       BoundsCase { Kind::Slider, "Cleanup", { 187, 688, 145, 90 } },
                       BoundsCase { Kind::Label, "Output", { 332, 666, 145, 22 } },
                       BoundsCase { Kind::Slider, "Output", { 332, 688, 145, 90 } },
                       BoundsCase { Kind::Status, "Meter:", { 42, 778, 748, 0 } },
                       BoundsCase { Kind::Status, "Issues", { 42, 778, 748, 0 } },
                       BoundsCase { Kind::Log, "system log", { 842, 606, 302, 178 } }));

TEST_F (EditorTest, WindowIsFixedAt1180By820)
{
    EXPECT_EQ (editor->getWidth(), 1180);
    EXPECT_EQ (editor->getHeight(), 820);
    EXPECT_FALSE (editor->isResizable());
}

// ---------------------------------------------------------------------------------------------------------
// Parameter bindings

struct BindingCase
{
    Kind kind;
    const char* control;
    const char* parameterId;
    float rawValue;
    friend void PrintTo (const BindingCase& c, std::ostream* os)
    {
        *os << c.control << " <-> " << c.parameterId;
    }
};

class EditorBinding : public EditorTest, public ::testing::WithParamInterface<BindingCase>
{
};

TEST_P (EditorBinding, ControlFollowsItsParameterAndDrivesIt)
{
    const auto c = GetParam();
    auto* param = processor.getParameters().getParameter (c.parameterId);
    ASSERT_NE (param, nullptr);

    setRaw (processor, c.parameterId, c.rawValue);
    if (c.kind == Kind::Slider)
    {
        auto* s = slider (c.control);
        ASSERT_NE (s, nullptr);
        EXPECT_NEAR (s->getValue(), c.rawValue, 1e-4);
        s->setValue (s->getMinimum(), juce::sendNotificationSync);
        EXPECT_NEAR (processor.getParameters().getRawParameterValue (c.parameterId)->load(), s->getMinimum(),
                     1e-4);
    }
    else
    {
        auto* b = button (c.control);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->getToggleState(), c.rawValue > 0.5f);
        b->setToggleState (c.rawValue < 0.5f, juce::sendNotificationSync);
        EXPECT_EQ (processor.getParameters().getRawParameterValue (c.parameterId)->load() > 0.5f,
                   c.rawValue < 0.5f);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Attachments, EditorBinding,
    ::testing::Values (BindingCase { Kind::Slider, "Input", "inputGainDb", 6.5f },
                       BindingCase { Kind::Slider, "Cleanup", "cleanupAmount", 37.0f },
                       BindingCase { Kind::Slider, "Output", "outputGainDb", -12.0f },
                       BindingCase { Kind::Button, "Apply Tessivo", "applyPlan", 0.0f },
                       BindingCase { Kind::Button, "EQ", "eqEnabled", 0.0f },
                       BindingCase { Kind::Button, "Gate", "gateEnabled", 1.0f },
                       BindingCase { Kind::Button, "De-esser", "deEsserEnabled", 0.0f },
                       BindingCase { Kind::Button, "Comp", "compressorEnabled", 0.0f },
                       BindingCase { Kind::Button, "Sat", "saturationEnabled", 1.0f },
                       BindingCase { Kind::Slider, "EQ Amt", "eqAmount", 12.0f },
                       BindingCase { Kind::Slider, "Gate Amt", "gateAmount", 25.0f },
                       BindingCase { Kind::Slider, "De-ess Amt", "deEsserAmount", 50.0f },
                       BindingCase { Kind::Slider, "Comp Amt", "compressorAmount", 75.0f },
                       BindingCase { Kind::Slider, "Sat Amt", "saturationAmount", 99.0f }));

TEST_F (EditorTest, RoleBoxListsTheNineRolesAndMapsChoiceToItemId)
{
    auto* box = roleBox();
    ASSERT_NE (box, nullptr);
    const juce::StringArray roles { "Auto", "Vocal", "Drums",  "Bass",  "Guitar",
                                    "Keys", "Synth", "AdLibs", "Master" };
    ASSERT_EQ (box->getNumItems(), roles.size());
    for (int i = 0; i < roles.size(); ++i)
    {
        EXPECT_EQ (box->getItemText (i), roles[i]);
        EXPECT_EQ (box->getItemId (i), i + 1);
    }

    setRaw (processor, "trackRole", 7.0f);
    EXPECT_EQ (box->getSelectedId(), 8);
    box->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor.getSelectedRole(), TrackRole::Vocal);
}

TEST_F (EditorTest, ReopenedEditorShowsTheStoredRoleAndStartsZoomAtOne)
{
    setRaw (processor, "trackRole", 3.0f);
    slider ("Wave Zoom")->setValue (9.0);
    editor.reset (dynamic_cast<TessivoAudioProcessorEditor*> (processor.createEditor()));
    EXPECT_EQ (roleBox()->getSelectedId(), 4);
    EXPECT_EQ (slider ("Wave Zoom")->getValue(), 1.0);
}

TEST_F (EditorTest, WaveZoomRunsFromOneToSixteenInWholeSteps)
{
    auto* zoom = slider ("Wave Zoom");
    ASSERT_NE (zoom, nullptr);
    EXPECT_EQ (zoom->getMinimum(), 1.0);
    EXPECT_EQ (zoom->getMaximum(), 16.0);
    EXPECT_EQ (zoom->getInterval(), 1.0);
    zoom->setValue (40.0);
    EXPECT_EQ (zoom->getValue(), 16.0);
    zoom->setValue (3.4);
    EXPECT_EQ (zoom->getValue(), 3.0);
}

enum class Face
{
    EmbeddedBold,
    EmbeddedRegular,
    System,
    LabelDefault,
};

struct FontCase
{
    Kind kind;
    const char* text;
    Face face;
    float height;
    bool bold;
    friend void PrintTo (const FontCase& c, std::ostream* os) { *os << c.text; }
};

class EditorFonts : public EditorTest, public ::testing::WithParamInterface<FontCase>
{
};

// Header labels use the embedded faces, captions and the log the system face, "Role" and "Wave Zoom"
// keep whatever a label starts with.
TEST_P (EditorFonts, EachTextUsesItsOwnFace)
{
    const auto c = GetParam();
    juce::Font font;
    if (c.kind == Kind::Log)
    {
        ASSERT_NE (logBox(), nullptr);
        font = logBox()->getFont();
    }
    else
    {
        ASSERT_NE (label (c.text), nullptr) << c.text;
        font = label (c.text)->getFont();
    }

    switch (c.face)
    {
    case Face::EmbeddedBold:
    case Face::EmbeddedRegular:
    {
        const auto embedded = TessivoAudioProcessorEditor::loadCyberTypeface (c.face == Face::EmbeddedBold);
        EXPECT_EQ (font.getTypefaceName(), embedded->getName());
        EXPECT_EQ (font.getTypefaceStyle(), embedded->getStyle());
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        break;
    }
    case Face::System:
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_EQ (font.isBold(), c.bold);
        break;
    case Face::LabelDefault:
        EXPECT_EQ (font, juce::Label().getFont());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Captions, EditorFonts,
    ::testing::Values (FontCase { Kind::Label, "TESSIVO", Face::EmbeddedBold, 34.0f, true },
                       FontCase { Kind::Label, "Engineering Assistant", Face::EmbeddedRegular, 14.0f, false },
                       FontCase { Kind::Label, "Input", Face::System, 13.0f, true },
                       FontCase { Kind::Label, "De-ess Amt", Face::System, 13.0f, true },
                       FontCase { Kind::Log, "system log", Face::System, 13.0f, false },
                       FontCase { Kind::Label, "Role", Face::LabelDefault, 0.0f, false },
                       FontCase { Kind::Label, "Wave Zoom", Face::LabelDefault, 0.0f, false }));

// ---------------------------------------------------------------------------------------------------------
// Refresh: status lines and system log

TEST_F (EditorTest, StatusLinesWaitUntilTheFirstTickThenReportTheFeatures)
{
    EXPECT_NE (label ("Meter: waiting for audio..."), nullptr);
    EXPECT_NE (label ("Issues: waiting for analysis..."), nullptr);

    editor->timerCallback();
    EXPECT_NE (label ("Meter: RMS -120 dB | Peak -120 dB | Width 0"), nullptr);
    EXPECT_NE (label ("Issues detected: 0 | Low-mid 0 | Presence 0 | Sibilance 0"), nullptr);
}

TEST_F (EditorTest, TimerRefreshesTheWindowOnItsOwn)
{
    // Three ticks at 8 Hz fit comfortably in 600 ms of message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (600);
    EXPECT_EQ (label ("Meter: waiting for audio..."), nullptr);
    EXPECT_NE (label ("Meter: RMS -120 dB | Peak -120 dB | Width 0"), nullptr);
    EXPECT_EQ (logBox()->getText(), "Play audio to analyze this track.\nSystem log ready.\n");
}

TEST_F (EditorTest, FirstTickReplacesThePlaceholderAndAnUnchangedReportIsLoggedOnce)
{
    auto* log = logBox();
    ASSERT_NE (log, nullptr);
    EXPECT_EQ (log->getText(), "Play audio through Tessivo to generate suggestions.");
    EXPECT_TRUE (log->isReadOnly());
    EXPECT_TRUE (log->isMultiLine());

    editor->timerCallback();
    const juce::String expected = "Play audio to analyze this track.\nSystem log ready.\n";
    EXPECT_EQ (log->getText(), expected);

    for (int i = 0; i < 20; ++i)
        editor->timerCallback();
    EXPECT_EQ (log->getText(), expected);
}

// ---------------------------------------------------------------------------------------------------------
// Painting

TEST_F (EditorTest, FreshWindowMatchesItsReference)
{
    editor->timerCallback();
    expectMatchesReference (render(), "fresh");
}

TEST_F (EditorTest, BackgroundShowsBetweenPanels)
{
    const auto image = render();
    const juce::Point<int> gaps[] = { { 5, 5 },      { 816, 200 },  { 1170, 400 }, { 1000, 223 },
                                      { 1000, 347 }, { 1000, 497 }, { 400, 319 },  { 400, 591 },
                                      { 400, 810 },  { 600, 90 } };
    for (const auto p : gaps)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), kBackground) << p.x << "," << p.y;
}

struct PanelCase
{
    const char* title;
    Rect panel;
    juce::Point<int> sample;
    friend void PrintTo (const PanelCase& c, std::ostream* os) { *os << c.title; }
};

class EditorPanels : public EditorTest, public ::testing::WithParamInterface<PanelCase>
{
};

// Each panel's glass body lies over the background inside its rectangle, and the background
// shows right outside its left and bottom edges.
TEST_P (EditorPanels, PanelBodyFillsItsRectangle)
{
    const auto c = GetParam();
    const auto image = render();
    const auto expected = expectedPanelBody (c.panel, c.sample.x, c.sample.y);
    const auto actual = image.getPixelAt (c.sample.x, c.sample.y);
    EXPECT_LE (channelDistance (actual, expected), 3)
        << c.title << ": " << actual.toDisplayString (false) << " vs " << expected.toDisplayString (false);
    EXPECT_NE (actual.getARGB(), kBackground);

    const int midY = c.panel.y + c.panel.h / 2;
    const int midX = c.panel.x + c.panel.w / 2;
    EXPECT_EQ (image.getPixelAt (c.panel.x - 1, midY).getARGB(), kBackground) << c.title;
    EXPECT_EQ (image.getPixelAt (midX, c.panel.y + c.panel.h).getARGB(), kBackground) << c.title;
    EXPECT_NE (image.getPixelAt (c.panel.x, midY).getARGB(), kBackground) << c.title << " border";
}

INSTANTIATE_TEST_SUITE_P (SevenPanels, EditorPanels,
                          ::testing::Values (PanelCase { "waveform", kWaveformPanel, { 30, 260 } },
                                             PanelCase { "control matrix", kMatrixPanel, { 780, 554 } },
                                             PanelCase { "gain staging", kGainPanel, { 780, 770 } },
                                             PanelCase { "input stage", kInputMeterPanel, { 836, 190 } },
                                             PanelCase { "risk energy", kRiskMeterPanel, { 836, 314 } },
                                             PanelCase { "detected risks", kRisksPanel, { 836, 470 } },
                                             PanelCase { "system log", kLogPanel, { 836, 700 } }));

TEST_F (EditorTest, FreshScopeIsEmptyAndCardsSayNothingIsActive)
{
    const auto image = render();
    // Scope background away from the grid and the placeholder text.
    EXPECT_EQ (image.getPixelAt (60, 180).getARGB(), kScope);
    EXPECT_EQ (image.getPixelAt (780, 280).getARGB(), kScope);

    // No trace anywhere in the scope.
    for (int y = 166; y < 292; ++y)
        for (int x = 42; x < 790; ++x)
            ASSERT_FALSE (isAccent (image.getPixelAt (x, y))) << x << "," << y;

    // Placeholder texts are drawn in the muted colour: some pixel near the centres of the scope and of
    // the card area carries it.
    auto hasMutedText = [&] (juce::Rectangle<int> r)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (channelDistance (image.getPixelAt (x, y), juce::Colour (0xff92a1aa)) < 40)
                    return true;
        return false;
    };
    EXPECT_TRUE (hasMutedText ({ 300, 220, 180, 18 }));
    EXPECT_TRUE (hasMutedText ({ 900, 434, 190, 18 }));
    EXPECT_FALSE (hasMutedText ({ 60, 170, 200, 40 }));
}

TEST_F (EditorTest, BrandPlateSitsTopRightWithFourScrews)
{
    const auto image = render();
    for (const auto screw : { juce::Point<int> { 1009, 35 }, { 1149, 35 }, { 1009, 51 }, { 1149, 51 } })
        EXPECT_LE (channelDistance (image.getPixelAt (screw.x, screw.y), juce::Colour (0xff09090a)), 6)
            << screw.x << "," << screw.y;
    // The edge is a light grey line; just outside it the window background shows.
    EXPECT_GT (image.getPixelAt (1079, 26).getBrightness(), 0.3f);
    EXPECT_EQ (image.getPixelAt (1079, 24).getARGB(), kBackground);
    EXPECT_EQ (image.getPixelAt (1079, 61).getARGB(), kBackground);
    EXPECT_EQ (image.getPixelAt (998, 43).getARGB(), kBackground);
}

// ---------------------------------------------------------------------------------------------------------
// Waveform monitor

/** Rows in a scope column where the trace is drawn. */
std::pair<int, int> traceRows (const juce::Image& image, int x)
{
    int top = -1, bottom = -1;
    for (int y = 166; y < 292; ++y)
        if (isAccent (image.getPixelAt (x, y)) && image.getPixelAt (x, y).getRed() > 170)
        {
            if (top < 0)
                top = y;
            bottom = y;
        }
    return { top, bottom };
}

struct ZoomCase
{
    int zoom;
    float newestFraction; // share of the scope width, from the right, that shows the newest audio
    friend void PrintTo (const ZoomCase& c, std::ostream* os) { *os << "zoom " << c.zoom; }
};

class WaveformZoom : public EditorTest, public ::testing::WithParamInterface<ZoomCase>
{
};

// 28 blocks at +0.8 then 4 blocks (the newest 512 ring values) at -0.8: the newest audio is at the right
// edge and zoom widens it.
TEST_P (WaveformZoom, NewestAudioIsAtTheRightAndZoomWidensIt)
{
    setRaw (processor, "applyPlan", 0.0f);
    playConstant (0.8f, 28);
    playConstant (-0.8f, 4);
    slider ("Wave Zoom")->setValue (GetParam().zoom);
    const auto image = render();
    writePng (image, outputDir().getChildFile ("zoom-" + juce::String (GetParam().zoom) + ".png"));

    const int positiveY = 229 - static_cast<int> (0.8f * 126.0f * 0.43f); // 186
    const int negativeY = 229 + static_cast<int> (0.8f * 126.0f * 0.43f); // 272
    const int boundary = 42 + static_cast<int> (748.0f * (1.0f - GetParam().newestFraction));
    for (const int x : { 44, 150, 300, 450, 600, 700, 788 })
    {
        if (std::abs (x - boundary) < 6)
            continue;
        const auto [top, bottom] = traceRows (image, x);
        ASSERT_GE (top, 0) << "no trace at x " << x;
        const int expectedY = x > boundary ? negativeY : positiveY;
        EXPECT_NEAR (top, expectedY, 2) << "x " << x;
        EXPECT_NEAR (bottom, expectedY, 2) << "x " << x;
    }
}

INSTANTIATE_TEST_SUITE_P (Zooms, WaveformZoom,
                          ::testing::Values (ZoomCase { 1, 0.125f }, ZoomCase { 2, 0.25f },
                                             ZoomCase { 4, 0.5f }, ZoomCase { 8, 1.0f },
                                             ZoomCase { 16, 1.0f }));

TEST_F (EditorTest, LatestShortBlockReachesTheRightEdge)
{
    // A 16-sample block stores 16 values; the ring is 4096 long from its first push, so zoom 16 shows the
    // last 256 values, ending in the 16 just played.
    setRaw (processor, "applyPlan", 0.0f);
    juce::AudioBuffer<float> buffer (2, 16);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 16);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    slider ("Wave Zoom")->setValue (16.0);
    const auto image = render();
    writePng (image, outputDir().getChildFile ("short-block.png"));

    EXPECT_NEAR (traceRows (image, 100).first, 229, 2);
    EXPECT_NEAR (traceRows (image, 785).first, 229 - static_cast<int> (0.5f * 126.0f * 0.43f), 2);
}

// ---------------------------------------------------------------------------------------------------------
// Windows with detected issues

/** Pixels of two renders that differ inside a region. */
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;
    return count;
}

int accentPixels (const juce::Image& image, juce::Rectangle<int> region)
{
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (isAccent (image.getPixelAt (x, y)))
                ++count;
    return count;
}

juce::Rectangle<int> meterInner (Rect panel)
{
    return toRect (panel).reduced (18).withTrimmedTop (44);
}

/** Segments lit in a meter column, read from the pixel rows at the segments' centres. */
int litSegments (const juce::Image& image, Rect panel, std::function<bool (juce::Colour)> isLit)
{
    const auto inner = meterInner (panel);
    const float pitch = static_cast<float> (inner.getHeight()) / 39.0f; // 20 segments and 19 equal gaps
    int lit = 0;
    for (int i = 0; i < 20; ++i)
    {
        const auto row = static_cast<int> (static_cast<float> (inner.getBottom()) -
                                           (2.0f * static_cast<float> (i) + 0.5f) * pitch);
        if (isLit (image.getPixelAt (inner.getCentreX(), row)))
            lit = i + 1;
    }
    return lit;
}

bool isAccentSegment (juce::Colour c)
{
    return c.getRed() > 110 && c.getRed() > 2 * c.getGreen();
}
bool isSlateSegment (juce::Colour c)
{
    return c.getBlue() - c.getRed() > 8;
}

class EditorWithIssues : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        fresh = render();
    }

    /** Compares with the stored reference, leaving out the log box: its text is checked as text. */
    void expectMatchesReferenceOutsideLog (const juce::String& name)
    {
        auto image = render();
        writePng (image, outputDir().getChildFile (name + "-full.png"));
        juce::Graphics g (image);
        g.setColour (juce::Colours::magenta);
        g.fillRect (logBox()->getBounds());
        expectMatchesReference (image, name);
    }

    juce::Image fresh;
};

// The first detected issue gets the highlighted card; the panel holds one whole card, and a card that
// would be squeezed below its height is left out rather than drawn with overlapping texts.
TEST_F (EditorWithIssues, VocalTakeHighlightsTheFirstCardAndDrawsOnlyWholeCards)
{
    setRaw (processor, "trackRole", 1.0f);
    playTake (120);
    editor->timerCallback();
    const auto issues = processor.getLastIssues();
    ASSERT_GE (issues.size(), 2u);
    const auto image = render();

    const juce::Rectangle<int> firstCard { 846, 415, 294, 36 };
    EXPECT_GT (accentPixels (image, { 858, 419, 200, 10 }), 20) << "orange title";
    EXPECT_TRUE (isAccentSegment (image.getPixelAt (firstCard.getX(), firstCard.getCentreY())))
        << "orange border";
    EXPECT_EQ (accentPixels (image, { 858, 437, 200, 12 }), 0) << "muted detail line";
    EXPECT_EQ (differingPixels (image, fresh, { 840, 453, 306, 30 }), 0) << "nothing below the first card";
    EXPECT_NE (label ("Issues detected: " + juce::String (static_cast<int> (issues.size())) + " | Low-mid " +
                      juce::String (processor.getLastFeatures().lowMidEnergy, 0) + " | Presence " +
                      juce::String (processor.getLastFeatures().presenceEnergy, 0) + " | Sibilance " +
                      juce::String (processor.getLastFeatures().sibilanceEnergy, 0)),
               nullptr);

    expectMatchesReferenceOutsideLog ("vocal-issues");
}

TEST_F (EditorWithIssues, MoreThanFourIssuesStillShowTheFirstOnTheHighlightedCard)
{
    setRaw (processor, "trackRole", 0.0f);
    playTake (60, true);
    editor->timerCallback();
    ASSERT_GT (processor.getLastIssues().size(), 4u);
    EXPECT_EQ (processor.getLastIssues().front().title, "Low-mid buildup");
    const auto image = render();
    EXPECT_GT (accentPixels (image, { 858, 419, 200, 10 }), 20);
    EXPECT_EQ (differingPixels (image, fresh, { 840, 453, 306, 30 }), 0);

    expectMatchesReferenceOutsideLog ("five-issues");
}

struct MeterTake
{
    const char* name;
    float role;
    bool withClicks;
    friend void PrintTo (const MeterTake& c, std::ostream* os) { *os << c.name; }
};

class MeterPlacement : public EditorWithIssues, public ::testing::WithParamInterface<MeterTake>
{
};

// Both columns of 20 segments fit under their panel titles: outside the inner rectangle the meter panels
// look exactly as in a fresh window, and the lit counts follow the peak and the risk energies.
TEST_P (MeterPlacement, MetersStayInsideTheirPanelsAndLightTheirValue)
{
    setRaw (processor, "trackRole", GetParam().role);
    playTake (60, GetParam().withClicks);
    editor->timerCallback();
    const auto image = render();
    writePng (image, outputDir().getChildFile (juce::String ("meters-") + GetParam().name + ".png"));

    for (const auto panel : { kInputMeterPanel, kRiskMeterPanel })
    {
        const auto around = meterInner (panel).expanded (2);
        const auto area = toRect (panel).expanded (5);
        int changedOutside = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! around.contains (x, y) && image.getPixelAt (x, y) != fresh.getPixelAt (x, y))
                    ++changedOutside;
        EXPECT_EQ (changedOutside, 0) << "panel at y " << panel.y;
    }

    const auto features = processor.getLastFeatures();
    const int inputLit =
        static_cast<int> (juce::jlimit (0.0f, 1.0f, (features.peakDb + 60.0f) / 57.0f) * 20.0f);
    EXPECT_NEAR (litSegments (image, kInputMeterPanel, isAccentSegment), inputLit, 1)
        << features.peakDb << " dB";

    const float energy =
        8.0f * std::max ({ features.lowMidEnergy, features.presenceEnergy, features.sibilanceEnergy });
    const float risk =
        std::max (juce::jlimit (0.0f, 1.0f, energy), processor.getLastIssues().empty() ? 0.0f : 0.35f);
    EXPECT_NEAR (litSegments (image, kRiskMeterPanel, isSlateSegment), static_cast<int> (risk * 20.0f), 1);
    EXPECT_GE (litSegments (image, kRiskMeterPanel, isSlateSegment), 6)
        << "an active issue lights at least 7";
}

INSTANTIATE_TEST_SUITE_P (Takes, MeterPlacement,
                          ::testing::Values (MeterTake { "vocal", 1.0f, false },
                                             MeterTake { "auto-clicks", 0.0f, true }));

TEST_F (EditorWithIssues, FreshMetersAreDark)
{
    EXPECT_EQ (litSegments (fresh, kInputMeterPanel, isAccentSegment), 0);
    EXPECT_EQ (litSegments (fresh, kRiskMeterPanel, isSlateSegment), 0);
}

TEST_F (EditorWithIssues, AnalyzeTrackPutsTheFrozenReportOnTopOfTheLog)
{
    const testing::NoCompanionService noService;
    if (! noService.ready())
        GTEST_SKIP() << "port 8788 is taken";

    setRaw (processor, "trackRole", 1.0f);
    playTake (120);
    editor->timerCallback();
    const auto live = juce::String::fromUTF8 (processor.getSuggestionText().c_str());

    button ("Analyze Track")->onClick();
    const auto frozen = juce::String::fromUTF8 (processor.getSuggestionText().c_str());
    ASSERT_NE (frozen, live);
    EXPECT_TRUE (frozen.startsWith ("Tessivo frozen track analysis"));
    EXPECT_EQ (logBox()->getText(), (live + "\nSystem log ready.\n").substring (0, 4000))
        << "logged on the tick";

    editor->timerCallback();
    EXPECT_EQ (logBox()->getText(), (frozen + "\n" + live + "\nSystem log ready.\n").substring (0, 4000));

    expectMatchesReferenceOutsideLog ("analyzed");
}

TEST_F (EditorWithIssues, ResetAnalysisClearsTheCards)
{
    setRaw (processor, "trackRole", 1.0f);
    playTake (30);
    editor->timerCallback();
    ASSERT_FALSE (processor.getLastIssues().empty());

    button ("Reset Analysis")->onClick();
    EXPECT_TRUE (processor.getLastIssues().empty());
    editor->timerCallback();
    EXPECT_EQ (differingPixels (render(), fresh, toRect (kRisksPanel)), 0);
}

TEST_F (EditorWithIssues, LogKeepsNewestFirstAndCutsAt4000Characters)
{
    setRaw (processor, "trackRole", 1.0f);
    juce::StringArray logged { "System log ready." };
    for (int tick = 0; tick < 60 && logged.joinIntoString ("\n").length() < 9000; ++tick)
    {
        // A louder block each time raises the track memory, so every tick brings a new report.
        playTake (1, false, 0.1f + 0.01f * static_cast<float> (tick));
        editor->timerCallback();
        logged.insert (0, juce::String::fromUTF8 (processor.getSuggestionText().c_str()));
        const auto expected = (logged.joinIntoString ("\n") + "\n").substring (0, 4000);
        ASSERT_EQ (logBox()->getText(), expected) << "tick " << tick;
    }
    EXPECT_EQ (logBox()->getText().length(), 4000);
    EXPECT_TRUE (logBox()->getText().startsWith (logged[0] + "\n" + logged[1] + "\n"));
}

TEST_F (EditorWithIssues, StatusLinesKeepTheirDecimalPointUnderACommaLocale)
{
    setRaw (processor, "trackRole", 1.0f);
    playTake (20);
    std::locale previous;
    try
    {
        previous = std::locale::global (std::locale ("de_DE.UTF-8"));
    }
    catch (const std::runtime_error&)
    {
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    }
    editor->timerCallback();
    std::locale::global (previous);

    const auto features = processor.getLastFeatures();
    ASSERT_NE (features.rmsDb, std::round (features.rmsDb));
    std::ostringstream expected;
    expected.imbue (std::locale::classic());
    expected << "Meter: RMS " << features.rmsDb << " dB | Peak " << features.peakDb << " dB | Width "
             << features.stereoWidth;
    auto* meter = statusLabel ("Meter:");
    ASSERT_NE (meter, nullptr);
    EXPECT_EQ (meter->getText().toStdString(), expected.str());
    EXPECT_TRUE (meter->getText().contains ("."));
    EXPECT_FALSE (meter->getText().contains (","));
}

} // namespace
} // namespace tessivo
