/*
 * Tests TessivoAudioProcessor's editor by asking its components where they sit and what they show,
 * and by rendering the window to an image and reading its pixels. The EditorTest fixture prepares
 * the processor at 48 kHz and creates the editor. It finds controls by text or caption in a
 * depth-first list of descendants and feeds the processor constant or take-like audio. Renders are
 * checked against fixed rectangles at 100 %, against computed colours, against an earlier render
 * of the same window, or against stored PNG pictures with a per-pixel tolerance. Tests call
 * timerCallback() by hand when the window must take in what the processor analysed.
 */
#include "../core/LoopbackCompanionServer.h"
#include "ProcessorTestUtils.h"
#include "plugin/editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

using tessivo::testing::setRaw;
using Panel = EditorContent::Panel;

// Exact ARGB values that rendered pixels are compared against: the window background and the
// scope's fill.
constexpr juce::uint32 kBackground = 0xff0d0f12;
constexpr juce::uint32 kScope = 0xff09090a;

// Plain aggregate for the panel rectangles at 100 %; toRect() turns it into a juce::Rectangle.
struct Rect
{
    int x, y, w, h;
};

juce::Rectangle<int> toRect (Rect r)
{
    return { r.x, r.y, r.w, r.h };
}

// The painted panels at the fixed window size.
const Rect kWaveformPanel { 22, 104, 390, 208 };
const Rect kSpectrumPanel { 422, 104, 388, 208 };
// The waveform scope inside its panel.
const int kScopeLeft = kWaveformPanel.x + 20;
// The scope is inset 20 from each side of the waveform panel: x 42 to 392, 350 wide.
const int kScopeRight = kWaveformPanel.x + kWaveformPanel.w - 20;
const int kScopeWidth = kScopeRight - kScopeLeft;
const Rect kMatrixPanel { 22, 326, 788, 258 };
const Rect kGainPanel { 22, 598, 788, 200 };
const Rect kInputMeterPanel { 828, 104, 330, 220 };
const Rect kRisksPanel { 828, 334, 330, 198 };
const Rect kLogPanel { 828, 542, 330, 256 };

juce::File outputDir()
{
    // Created on every call, so tests may write into it in any order.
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
    // Deleted first because JUCE's FileOutputStream appends to an existing file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    // The largest difference among red, green and blue; alpha is not compared.
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

bool isAccent (juce::Colour c)
{
    // Strongly red with little green or blue: red above 150, more than twice the green, and blue
    // below 90.
    return c.getRed() > 150 && c.getRed() > 2 * c.getGreen() && c.getBlue() < 90;
}

/** Compares a render with a stored picture; TESSIVO_UPDATE_EDITOR_REFERENCES=1 rewrites the picture. */
void expectMatchesPicture (const juce::Image& image, const juce::String& name, const juce::File& reference)
{
    // The render is always written out, so a failure leaves the picture behind to look at.
    writePng (image, outputDir().getChildFile (name + ".png"));
    // With the variable set, the reference is rewritten and nothing is compared.
    if (std::getenv ("TESSIVO_UPDATE_EDITOR_REFERENCES") != nullptr)
    {
        writePng (image, reference);
        return;
    }
    ASSERT_TRUE (reference.existsAsFile()) << reference.getFullPathName();
    const auto expected = juce::ImageFileFormat::loadFrom (reference);
    ASSERT_TRUE (expected.isValid());
    // The sizes must match exactly, so a render at another scale fails here rather than in the
    // pixel count.
    ASSERT_EQ (expected.getBounds(), image.getBounds());

    // Small anti-aliasing differences are fine; a moved panel, control or text is not.
    int off = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (channelDistance (image.getPixelAt (x, y), expected.getPixelAt (x, y)) > 12)
                ++off;
    // At most one pixel in a thousand may be off, 967 at 1180 × 820.
    EXPECT_LE (off, image.getWidth() * image.getHeight() / 1000)
        << name << " differs from its reference in " << off << " pixels; see "
        << outputDir().getChildFile (name + ".png").getFullPathName();
}

/** Compares a render with its reference in the test data. */
void expectMatchesReference (const juce::Image& image, const juce::String& name)
{
    expectMatchesPicture (image, name, referenceFile (name));
}

/** The panel body colour over the window background at a point, from its diagonal gradient. */
juce::Colour expectedPanelBody (Rect panel, int px, int py)
{
    const float dx = static_cast<float> (panel.w);
    const float dy = static_cast<float> (panel.h);
    // t projects the pixel centre onto the panel's diagonal, scaled to 0 at the top-left corner
    // and 1 at the bottom-right; the panel's centre gives 0.5.
    const float t = juce::jlimit (
        0.0f, 1.0f,
        ((static_cast<float> (px - panel.x) + 0.5f) * dx + (static_cast<float> (py - panel.y) + 0.5f) * dy) /
            (dx * dx + dy * dy));
    const auto from = juce::Colour (0xff20262d).withAlpha (0.36f);
    const auto to = juce::Colour (0xff171b20).withAlpha (0.46f);
    const auto body = from.interpolatedWith (to, t);
    // The translucent body blended along t is laid over the opaque background, as the window
    // paints it.
    return juce::Colour (kBackground).overlaidWith (body);
}

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The processor is prepared before the editor exists; an editor of another type makes the
        // cast null and stops the test.
        processor.prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<TessivoAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    // Snapshot of the whole editor at its current size, children included, so at scale 2 the image
    // is twice as large.
    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    /** Every component in the window, depth first in child order. */
    std::vector<juce::Component*> descendants() const
    {
        // Rebuilt on each call in pre-order: a component comes before its children, and they come
        // before its next sibling.
        std::vector<juce::Component*> all;
        std::function<void (juce::Component&)> collect = [&] (juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
            {
                all.push_back (child);
                collect (*child);
            }
        };
        collect (*editor);
        return all;
    }

    // The first match in descendant order, or nullptr.
    template <typename T> T* findChild (std::function<bool (T&)> matches)
    {
        for (auto* child : descendants())
            if (auto* typed = dynamic_cast<T*> (child); typed != nullptr && matches (*typed))
                return typed;
        return nullptr;
    }

    /** Where a component shows in the window, in window pixels. */
    juce::Rectangle<int> inWindow (juce::Component& c)
    {
        // Maps the component's own bounds into the editor's coordinates.
        return editor->getLocalArea (&c, c.getLocalBounds());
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
        // Relies on each caption label coming before its slider in descendant order; gives nullptr
        // when the caption or a slider after it is missing.
        auto* captionLabel = label (caption);
        if (captionLabel == nullptr)
            return nullptr;
        const auto children = descendants();
        for (auto it = std::find (children.begin(), children.end(), captionLabel); it != children.end(); ++it)
            if (auto* s = dynamic_cast<juce::Slider*> (*it))
                return s;
        return nullptr;
    }

    juce::ComboBox* roleBox()
    {
        // The first combo box in descendant order.
        return findChild<juce::ComboBox> ([] (juce::ComboBox&) { return true; });
    }
    juce::TextEditor* logBox()
    {
        // The first text editor in descendant order.
        return findChild<juce::TextEditor> ([] (juce::TextEditor&) { return true; });
    }

    /** Plays blocks of a constant level; the waveform ring keeps one value in four of a 512-sample block. */
    void playConstant (float value, int blocks)
    {
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // Both channels carry the same constant.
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
        // takeBlock carries on across calls, so the click, noise and burst pattern continues where
        // the last call stopped.
        for (int b = 0; b < blocks; ++b, ++takeBlock)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            // With clicks, the block index mod 5 picks the kind: 4 is a click, 2 is noise,
            // anything else the tone. Bursts fall on index mod 3 == 2, in tone blocks only. Block
            // 14 is a click, block 17 noise, block 5 a tone with a burst.
            const bool click = withClicks && takeBlock % 5 == 4;
            const bool noise = withClicks && takeBlock % 5 == 2;
            const bool burst = takeBlock % 3 == 2;
            for (int i = 0; i < 512; ++i)
            {
                float value = 0.0f;
                if (click)
                {
                    // One 0.9 spike at sample 100 over a ±0.01 bed.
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
                // The phase advances on every sample, click and noise blocks included, so the tone
                // resumes where it would have been; it is never wrapped.
                takePhase += 2.0f * juce::MathConstants<float>::pi * 220.0f / 48000.0f;
                buffer.setSample (0, i, value);
                buffer.setSample (1, i, value);
            }
            processor.processBlock (buffer, midi);
        }
    }

    TessivoAudioProcessor processor;
    std::unique_ptr<TessivoAudioProcessorEditor> editor;
    // Seeded, so every run of a test plays the same take.
    juce::Random takeRandom { 7 };
    float takePhase = 0.0f;
    int takeBlock = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Layout

enum class Kind
{
    // Which lookup a case uses; Combo and Log ignore the case's text.
    Label,
    Button,
    Slider,
    Combo,
    Log,
};

struct BoundsCase
{
    Kind kind;
    const char* text;
    // Expected bounds in window pixels at 100 %.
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
    }
    ASSERT_NE (component, nullptr) << c.text;
    // The control must be visible and sit at exactly these pixels.
    EXPECT_TRUE (component->isVisible());
    EXPECT_EQ (inWindow (*component), toRect (c.bounds)) << c.text;
}

// At 100 %: each panel places its own controls below its title; the delay takes the right of Gain staging.
INSTANTIATE_TEST_SUITE_P (
    FullSize, EditorLayout,
    ::testing::Values (BoundsCase { Kind::Label, "TESSIVO", { 22, 22, 260, 34 } },
                       BoundsCase { Kind::Label, "Engineering Assistant", { 22, 50, 240, 18 } },
                       BoundsCase { Kind::Slider, "Wave Zoom", { 202, 130, 100, 38 } },
                       BoundsCase { Kind::Label, "Wave Zoom", { 302, 130, 90, 38 } },
                       BoundsCase { Kind::Label, "Role", { 42, 378, 42, 40 } },
                       BoundsCase { Kind::Combo, "role box", { 84, 378, 116, 40 } },
                       BoundsCase { Kind::Button, "Analyze Track", { 396, 378, 126, 40 } },
                       BoundsCase { Kind::Button, "Apply Tessivo", { 530, 378, 124, 40 } },
                       BoundsCase { Kind::Button, "Reset Analysis", { 662, 378, 128, 40 } },
                       BoundsCase { Kind::Button, "EQ", { 42, 426, 112, 26 } },
                       BoundsCase { Kind::Button, "Gate", { 154, 426, 112, 26 } },
                       BoundsCase { Kind::Button, "De-esser", { 266, 426, 130, 26 } },
                       BoundsCase { Kind::Button, "Comp", { 396, 426, 112, 26 } },
                       BoundsCase { Kind::Button, "Sat", { 508, 426, 112, 26 } },
                       BoundsCase { Kind::Label, "EQ Amt", { 42, 460, 124, 18 } },
                       BoundsCase { Kind::Slider, "EQ Amt", { 42, 478, 124, 92 } },
                       BoundsCase { Kind::Label, "Gate Amt", { 166, 460, 124, 18 } },
                       BoundsCase { Kind::Slider, "Gate Amt", { 166, 478, 124, 92 } },
                       BoundsCase { Kind::Label, "De-ess Amt", { 290, 460, 124, 18 } },
                       BoundsCase { Kind::Slider, "De-ess Amt", { 290, 478, 124, 92 } },
                       BoundsCase { Kind::Label, "Comp Amt", { 414, 460, 124, 18 } },
                       BoundsCase { Kind::Slider, "Comp Amt", { 414, 478, 124, 92 } },
                       BoundsCase { Kind::Label, "Sat Amt", { 538, 460, 124, 18 } },
                       BoundsCase { Kind::Slider, "Sat Amt", { 538, 478, 124, 92 } },
                       BoundsCase { Kind::Label, "Repair Amt", { 662, 460, 124, 18 } },
                       BoundsCase { Kind::Slider, "Repair Amt", { 662, 478, 124, 92 } },
                       BoundsCase { Kind::Button, "Hear Defects", { 944, 352, 116, 22 } },
                       BoundsCase { Kind::Button, "Repair", { 1060, 352, 80, 22 } },
                       BoundsCase { Kind::Label, "Input", { 42, 666, 145, 22 } },
                       BoundsCase { Kind::Slider, "Input", { 42, 688, 145, 90 } },
                       BoundsCase { Kind::Label, "Cleanup", { 187, 666, 145, 22 } },
                       BoundsCase { Kind::Slider, "Cleanup", { 187, 688, 145, 90 } },
                       BoundsCase { Kind::Label, "Output", { 332, 666, 145, 22 } },
                       BoundsCase { Kind::Slider, "Output", { 332, 688, 145, 90 } },
                       BoundsCase { Kind::Button, "Delay", { 492, 642, 120, 24 } },
                       BoundsCase { Kind::Label, "Time", { 492, 666, 99, 22 } },
                       BoundsCase { Kind::Slider, "Time", { 492, 688, 99, 90 } },
                       BoundsCase { Kind::Label, "Feedback", { 591, 666, 99, 22 } },
                       BoundsCase { Kind::Slider, "Feedback", { 591, 688, 99, 90 } },
                       BoundsCase { Kind::Label, "Mix", { 690, 666, 99, 22 } },
                       BoundsCase { Kind::Slider, "Mix", { 690, 688, 99, 90 } },
                       BoundsCase { Kind::Log, "system log", { 842, 584, 302, 200 } }));

// ---------------------------------------------------------------------------------------------------------
// Parameter bindings

struct BindingCase
{
    Kind kind;
    const char* control;
    const char* parameterId;
    // In the parameter's own units, e.g. dB or %, as setRaw takes them.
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

    // Set through setRaw, so the control has to follow the parameter.
    setRaw (processor, c.parameterId, c.rawValue);
    if (c.kind == Kind::Slider)
    {
        auto* s = slider (c.control);
        ASSERT_NE (s, nullptr);
        EXPECT_NEAR (s->getValue(), c.rawValue, 1e-4);
        // Synchronous notification lets the attachment write the parameter before it is checked.
        s->setValue (s->getMinimum(), juce::sendNotificationSync);
        EXPECT_NEAR (processor.getParameters().getRawParameterValue (c.parameterId)->load(), s->getMinimum(),
                     1e-4);
    }
    else
    {
        auto* b = button (c.control);
        ASSERT_NE (b, nullptr);
        // A toggle is on for raw values above 0.5; it is then flipped the other way and must carry
        // the parameter with it.
        EXPECT_EQ (b->getToggleState(), c.rawValue > 0.5f);
        b->setToggleState (c.rawValue < 0.5f, juce::sendNotificationSync);
        EXPECT_EQ (processor.getParameters().getRawParameterValue (c.parameterId)->load() > 0.5f,
                   c.rawValue < 0.5f);
    }
}

// What a wrapper hands the parameter for a host's NaN or infinity (LV2 patch:Set, VST3 automation) leaves
// the parameter and its control as they were; a knob at NaN kept the editor's message loop from returning.
TEST_P (EditorBinding, NonFiniteHostValueLeavesParameterAndControl)
{
    const auto c = GetParam();
    auto* param = processor.getParameters().getParameter (c.parameterId);
    ASSERT_NE (param, nullptr);
    setRaw (processor, c.parameterId, c.rawValue);
    // The normalised value that the non-finite inputs must leave alone.
    const auto before = param->getValue();

    for (const auto value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() })
    {
        // Non-finite normalised values, as a wrapper may pass them on.
        param->setValueNotifyingHost (value);
        ASSERT_EQ (param->getValue(), before) << value;
        // 20 ms of message loop lets any asynchronous control update arrive before the control is
        // read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        if (c.kind == Kind::Slider)
        {
            auto* s = slider (c.control);
            ASSERT_NE (s, nullptr);
            EXPECT_NEAR (s->getValue(), c.rawValue, 1e-4) << value;
        }
        else
        {
            auto* b = button (c.control);
            ASSERT_NE (b, nullptr);
            EXPECT_EQ (b->getToggleState(), c.rawValue > 0.5f) << value;
        }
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
                       BindingCase { Kind::Slider, "Sat Amt", "saturationAmount", 99.0f },
                       BindingCase { Kind::Button, "Delay", "delayEnabled", 1.0f },
                       BindingCase { Kind::Slider, "Time", "delayTimeMs", 480.0f },
                       BindingCase { Kind::Slider, "Feedback", "delayFeedback", 45.0f },
                       BindingCase { Kind::Slider, "Mix", "delayMix", 60.0f }));

TEST_F (EditorTest, RoleBoxListsTheNineRolesAndMapsChoiceToItemId)
{
    auto* box = roleBox();
    ASSERT_NE (box, nullptr);
    const juce::StringArray roles { "Auto", "Vocal", "Drums",  "Bass",  "Guitar",
                                    "Keys", "Synth", "AdLibs", "Master" };
    // Nine items with ids 1 to 9, each one more than its list index.
    ASSERT_EQ (box->getNumItems(), roles.size());
    for (int i = 0; i < roles.size(); ++i)
    {
        EXPECT_EQ (box->getItemText (i), roles[i]);
        EXPECT_EQ (box->getItemId (i), i + 1);
    }

    // Raw choice 7 selects id 8, "AdLibs"; in the other direction, id 2 selects the Vocal choice.
    setRaw (processor, "trackRole", 7.0f);
    EXPECT_EQ (box->getSelectedId(), 8);
    box->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor.getSelectedRole(), TrackRole::Vocal);
}

TEST_F (EditorTest, ReopenedEditorShowsTheStoredRoleAndStartsZoomAtOne)
{
    setRaw (processor, "trackRole", 3.0f);
    // The zoom lives only in the editor: after recreation it starts at 1, while the stored role 3
    // shows as id 4, "Bass".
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
    // 40 clamps to the maximum, and 3.4 snaps to the whole step 3.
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
        // The embedded face of the requested weight; the font's name and style must both match it.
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
        // Equal to the font a newly made juce::Label starts with; the case's height is unused.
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

TEST_F (EditorTest, TimerRefreshesTheWindowOnItsOwn)
{
    // Three ticks at 8 Hz fit comfortably in 600 ms of message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (600);
    // No tick is forced: 600 ms of the message loop must produce the same text a tick would.
    EXPECT_EQ (logBox()->getText(), "Play audio to analyze this track.\nSystem log ready.\n");
}

TEST_F (EditorTest, FirstTickReplacesThePlaceholderAndAnUnchangedReportIsLoggedOnce)
{
    auto* log = logBox();
    ASSERT_NE (log, nullptr);
    // Before the first tick the log shows its placeholder.
    EXPECT_EQ (log->getText(), "Play audio through Tessivo to generate suggestions.");
    EXPECT_TRUE (log->isReadOnly());
    EXPECT_TRUE (log->isMultiLine());

    editor->timerCallback();
    const juce::String expected = "Play audio to analyze this track.\nSystem log ready.\n";
    EXPECT_EQ (log->getText(), expected);

    // Twenty more ticks with the same report add no line.
    for (int i = 0; i < 20; ++i)
        editor->timerCallback();
    EXPECT_EQ (log->getText(), expected);
}

// ---------------------------------------------------------------------------------------------------------
// Painting

TEST_F (EditorTest, FreshWindowMatchesItsReference)
{
    // A tick first, so the log shows the tick's text and not the placeholder.
    editor->timerCallback();
    expectMatchesReference (render(), "fresh");
}

TEST_F (EditorTest, BackgroundShowsBetweenPanels)
{
    const auto image = render();
    // Points in the gaps between panels and along the window's edges; each must be exactly the
    // background.
    const juce::Point<int> gaps[] = { { 5, 5 },     { 816, 200 }, { 1170, 400 }, { 1000, 329 }, { 1000, 537 },
                                      { 400, 319 }, { 400, 591 }, { 400, 810 },  { 1000, 810 }, { 600, 90 } };
    for (const auto p : gaps)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), kBackground) << p.x << "," << p.y;
}

// sample is the window point whose colour is compared with the computed body.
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
    // Within 3 per channel of the computed body colour.
    const auto expected = expectedPanelBody (c.panel, c.sample.x, c.sample.y);
    const auto actual = image.getPixelAt (c.sample.x, c.sample.y);
    EXPECT_LE (channelDistance (actual, expected), 3)
        << c.title << ": " << actual.toDisplayString (false) << " vs " << expected.toDisplayString (false);
    EXPECT_NE (actual.getARGB(), kBackground);

    const int midY = c.panel.y + c.panel.h / 2;
    const int midX = c.panel.x + c.panel.w / 2;
    // The rectangle's bottom is exclusive, so panel.y + h is the first row below it, and panel.x -
    // 1 is the first column to its left; panel.x itself carries the border.
    EXPECT_EQ (image.getPixelAt (c.panel.x - 1, midY).getARGB(), kBackground) << c.title;
    EXPECT_EQ (image.getPixelAt (midX, c.panel.y + c.panel.h).getARGB(), kBackground) << c.title;
    EXPECT_NE (image.getPixelAt (c.panel.x, midY).getARGB(), kBackground) << c.title << " border";
}

INSTANTIATE_TEST_SUITE_P (EveryPanel, EditorPanels,
                          ::testing::Values (PanelCase { "waveform", kWaveformPanel, { 30, 260 } },
                                             PanelCase { "control matrix", kMatrixPanel, { 780, 554 } },
                                             PanelCase { "gain staging", kGainPanel, { 780, 770 } },
                                             PanelCase { "input stage", kInputMeterPanel, { 836, 300 } },
                                             PanelCase { "detected risks", kRisksPanel, { 836, 510 } },
                                             PanelCase { "system log", kLogPanel, { 836, 700 } },
                                             PanelCase { "spectral listening", kSpectrumPanel, { 430, 300 } }));

TEST_F (EditorTest, FreshScopeIsEmptyAndCardsSayNothingIsActive)
{
    const auto image = render();
    // Scope background away from the grid and the placeholder text.
    EXPECT_EQ (image.getPixelAt (60, 180).getARGB(), kScope);
    EXPECT_EQ (image.getPixelAt (kScopeRight - 10, 280).getARGB(), kScope);

    // No trace anywhere in the scope.
    for (int y = 166; y < 292; ++y)
        for (int x = kScopeLeft; x < kScopeRight; ++x)
            ASSERT_FALSE (isAccent (image.getPixelAt (x, y))) << x << "," << y;

    // Placeholder texts are drawn in the muted colour: some pixel near the centres of the scope and of
    // the card area carries it.
    auto hasMutedText = [&] (juce::Rectangle<int> r)
    {
        // True as soon as any pixel in the rectangle lies within 40 of the muted colour.
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (channelDistance (image.getPixelAt (x, y), juce::Colour (0xff92a1aa)) < 40)
                    return true;
        return false;
    };
    EXPECT_TRUE (hasMutedText ({ kScopeLeft + 40, 220, kScopeWidth - 80, 18 }));
    EXPECT_TRUE (hasMutedText ({ 900, 445, 190, 18 }));
    // The scope's top-left corner holds no muted text, so the placeholder sits away from it.
    EXPECT_FALSE (hasMutedText ({ 60, 170, 200, 40 }));
}

TEST_F (EditorTest, BrandPlateSitsTopRightWithFourScrews)
{
    const auto image = render();
    // Each screw centre lies within 6 of the dark screw colour.
    for (const auto screw : { juce::Point<int> { 1009, 35 }, { 1149, 35 }, { 1009, 51 }, { 1149, 51 } })
        EXPECT_LE (channelDistance (image.getPixelAt (screw.x, screw.y), juce::Colour (0xff09090a)), 6)
            << screw.x << "," << screw.y;
    // The edge is a light grey line; just outside it the window background shows.
    EXPECT_GT (image.getPixelAt (1079, 26).getBrightness(), 0.3f);
    // One row above the plate, one row below it and one column to its left all show the
    // background.
    EXPECT_EQ (image.getPixelAt (1079, 24).getARGB(), kBackground);
    EXPECT_EQ (image.getPixelAt (1079, 61).getARGB(), kBackground);
    EXPECT_EQ (image.getPixelAt (998, 43).getARGB(), kBackground);
}

// ---------------------------------------------------------------------------------------------------------
// Waveform monitor

/** Rows in a scope column where the trace is drawn. */
std::pair<int, int> traceRows (const juce::Image& image, int x)
{
    // First and last rows of the column, within the scope's rows 166 to 291, whose pixel is accent
    // with red above 170; both are -1 when the column has no trace.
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
    // 28 blocks of 128 stored values plus 4 more fill the 4096-value ring exactly, the last 512
    // being the negative ones.
    playConstant (0.8f, 28);
    playConstant (-0.8f, 4);
    slider ("Wave Zoom")->setValue (GetParam().zoom);
    const auto image = render();
    writePng (image, outputDir().getChildFile ("zoom-" + juce::String (GetParam().zoom) + ".png"));

    // 126 is the scope's height in rows (166 to 291), scaled by 0.43 per unit level: 0.8 × 126 ×
    // 0.43 = 43.3, so 43 rows either side of the centre row 229.
    const int positiveY = 229 - static_cast<int> (0.8f * 126.0f * 0.43f); // 186
    const int negativeY = 229 + static_cast<int> (0.8f * 126.0f * 0.43f); // 272
    // Zoom z shows the newest 4096 / z values, and the 512 negative ones take z / 8 of the width,
    // capped at all of it: zoom 4 puts the boundary halfway.
    const int boundary = kScopeLeft + static_cast<int> (static_cast<float> (kScopeWidth) * (1.0f - GetParam().newestFraction));
    for (const float across : { 0.003f, 0.145f, 0.345f, 0.545f, 0.745f, 0.88f, 0.997f })
    {
        const int x = kScopeLeft + static_cast<int> (across * static_cast<float> (kScopeWidth));
        // Columns within 5 pixels of the boundary, where the trace crosses from one level to the
        // other, are skipped.
        if (std::abs (x - boundary) < 6)
            continue;
        const auto [top, bottom] = traceRows (image, x);
        ASSERT_GE (top, 0) << "no trace at x " << x;
        const int expectedY = x > boundary ? negativeY : positiveY;
        // Top and bottom both lie near the level, so the trace is flat there.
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

    // Column 100 shows ring slots not yet written, at level 0 on the centre row; near the right
    // edge the trace sits 0.5 × 126 × 0.43 = 27 rows above it.
    EXPECT_NEAR (traceRows (image, 100).first, 229, 2);
    EXPECT_NEAR (traceRows (image, kScopeRight - 5).first, 229 - static_cast<int> (0.5f * 126.0f * 0.43f), 2);
}

// ---------------------------------------------------------------------------------------------------------
// Windows with detected issues

/** Pixels of two renders that differ inside a region. */
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    // Exact comparison: a difference in any channel counts.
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

/** Segments lit in a meter column, read from the pixel rows at the segments' centres: 20 segments of at
    least 3 pixels with gaps of 3, lit from the bottom. */
int litSegments (const juce::Image& image, juce::Rectangle<int> column,
                 std::function<bool (juce::Colour)> isLit)
{
    // Segment height fills the column after 19 gaps of 3, with at least 3: a column 200 high gives
    // (200 − 57) / 20 = 7.
    const int segment = std::max (3, (column.getHeight() - 19 * 3) / 20);
    int lit = 0;
    for (int i = 0; i < 20; ++i)
    {
        // Centre row of segment i, counted up from the bottom. lit ends as the highest lit segment
        // plus one, so an unlit segment below it does not lower the count.
        const int row = column.getBottom() - i * (segment + 3) - segment / 2 - 1;
        if (isLit (image.getPixelAt (column.getCentreX(), row)))
            lit = i + 1;
    }
    return lit;
}

bool isAccentSegment (juce::Colour c)
{
    // Looser than isAccent: blue is not checked and the red threshold is lower.
    return c.getRed() > 110 && c.getRed() > 2 * c.getGreen();
}
// Keeps a render of the untouched window, so tests can find what audio and analysis changed.
class EditorWithIssues : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // The window before any audio, for comparison with later renders.
        fresh = render();
    }

    /** Compares with the stored reference, leaving out the log box: its text is checked as text. */
    void expectMatchesReferenceOutsideLog (const juce::String& name)
    {
        // The full render is kept first; then the log box area is painted magenta so its text
        // takes no part in the picture comparison.
        auto image = render();
        writePng (image, outputDir().getChildFile (name + "-full.png"));
        juce::Graphics g (image);
        g.setColour (juce::Colours::magenta);
        g.fillRect (inWindow (*logBox()));
        expectMatchesReference (image, name);
    }

    juce::Image fresh;
};

/** A detected-risks card in window pixels. */
juce::Rectangle<int> cardInWindow (IssueCardsPanel& panel, int index, int count)
{
    // Card bounds are relative to the panel; adding the panel's position in its parent gives the
    // window pixels the tests use.
    return panel.cardBounds (index, count) + panel.getBoundsInParent().getPosition();
}

// Every detected issue has its own card, the first highlighted with an orange title and border, the others
// with light titles; nothing is drawn below the last card.
TEST_F (EditorWithIssues, VocalTakeShowsEveryIssueOnItsOwnCardTheFirstHighlighted)
{
    setRaw (processor, "trackRole", 1.0f);
    playTake (120);
    editor->timerCallback();
    const auto issues = processor.getLastIssues();
    // A vocal take of 120 blocks leaves three issues.
    ASSERT_EQ (issues.size(), 3u);
    const auto image = render();
    auto& panel = dynamic_cast<IssueCardsPanel&> (editor->getContent().getPanel (Panel::issueCards));
    const int count = static_cast<int> (issues.size());

    for (int i = 0; i < count; ++i)
    {
        const auto card = cardInWindow (panel, i, count);
        // Every card is one pitch high, less its 3-pixel gap.
        EXPECT_EQ (card.getHeight(), IssueCardsPanel::cardPitch - 3) << "full height with room to spare";
        EXPECT_TRUE (toRect (kRisksPanel).reduced (17).contains (card)) << i;
        // The title strip: inset 10 across and 4 down, its first 100 pixels.
        const auto title = card.reduced (10, 4).withWidth (100);
        if (i == 0)
            EXPECT_GT (accentPixels (image, title), 20) << "orange title";
        else
            EXPECT_EQ (accentPixels (image, title), 0) << i;
        // More than 60 pixels of the title differ from the empty panel, so text is drawn there.
        EXPECT_GT (differingPixels (image, fresh, title), 60) << "title of card " << i;
        // The pixel on the card's left edge at its middle is accent only on the first card.
        EXPECT_EQ (isAccentSegment (image.getPixelAt (card.getX(), card.getCentreY())), i == 0)
            << "border " << i;
    }
    const auto last = cardInWindow (panel, count - 1, count);
    // From 2 below the last card to 17 above the panel's bottom, one pixel wider on each side, the
    // render equals the fresh window.
    EXPECT_EQ (differingPixels (image, fresh,
                                juce::Rectangle<int>::leftTopRightBottom (
                                    last.getX() - 1, last.getBottom() + 2, last.getRight() + 1,
                                    kRisksPanel.y + kRisksPanel.h - 17)),
               0)
        << "nothing below the last card";

    expectMatchesReferenceOutsideLog ("vocal-issues");
}

// Listening, the spectrum panel draws the spectra over the role's range; with role Auto the window says what
// the take sounds like beside the role menu, and only a click on Use changes the role.
TEST_F (EditorWithIssues, SpectralListeningShowsTheSpectraAndOffersTheSuggestedRole)
{
    setRaw (processor, "trackRole", 0.0f);
    setRaw (processor, "spectralListening", 1.0f);
    // 600 blocks of 512 samples is 6.4 s of audio at 48 kHz.
    playTake (600);
    editor->timerCallback();

    const auto suggestion = processor.getSpectralHearing().suggestion;
    ASSERT_TRUE (suggestion.valid);
    // The text is built the way the window shows it; a confidence of 0.834 would read 83 %.
    const juce::String text = "Sounds like " + juce::String (trackRoleText (suggestion.role)) + " ("
                              + juce::String (juce::roundToInt (suggestion.confidence * 100.0f)) + " %)";
    auto* shown = label (text);
    ASSERT_NE (shown, nullptr) << text;
    EXPECT_TRUE (shown->isVisible());
    // Offering a role does not change the selected one.
    EXPECT_EQ (processor.getSelectedRole(), TrackRole::Auto);

    auto& panel = editor->getContent().getPanel (Panel::spectrum);
    EXPECT_GT (accentPixels (render(), inWindow (panel).reduced (20, 40)), 50) << "the output spectrum";
    expectMatchesReferenceOutsideLog ("spectral");

    button ("Use")->triggerClick();
    // triggerClick() posts its click, so 50 ms of message loop lets it take effect.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (processor.getSelectedRole(), suggestion.role);
    editor->timerCallback();
    EXPECT_FALSE (shown->isVisible()) << "a role is set: nothing to suggest";
}

// The detector's largest list (an Auto take) fits at full card height; a hand-made longer list shares the
// height, and every card keeps room for its text.
TEST_F (EditorWithIssues, EveryIssueOfTheLargestListHasAWholeCard)
{
    setRaw (processor, "trackRole", 0.0f);
    // 60 blocks with clicks on role Auto give five issues.
    playTake (60, true);
    editor->timerCallback();
    const auto issues = processor.getLastIssues();
    ASSERT_EQ (issues.size(), 5u);
    EXPECT_EQ (issues.front().title, "Low-mid buildup");
    const auto image = render();
    auto& panel = dynamic_cast<IssueCardsPanel&> (editor->getContent().getPanel (Panel::issueCards));
    EXPECT_GT (accentPixels (image, cardInWindow (panel, 0, 5).reduced (10, 4).withWidth (100)), 20);
    for (int i = 0; i < 5; ++i)
    {
        const auto card = cardInWindow (panel, i, 5);
        EXPECT_EQ (card.getHeight(), IssueCardsPanel::cardPitch - 3) << i;
        EXPECT_GT (differingPixels (image, fresh, card.reduced (10, 4)), 100) << "card " << i;
        if (i > 0)
        {
            // At least 2 pixels lie between consecutive cards.
            EXPECT_GE (card.getY(), cardInWindow (panel, i - 1, 5).getBottom() + 2) << "cards apart";
        }
    }

    const auto area = panel.cardArea();
    for (int issueCount = 1; issueCount <= static_cast<int> (kMaxIssues); ++issueCount)
    {
        // For 1 to kMaxIssues issues the panel must offer at least min(n, 5) places, with the last
        // card inside the card area and every card at least as tall as the title font.
        const int count = panel.cardPlaces (issueCount);
        EXPECT_GE (count, std::min (issueCount, 5)) << "the detector's largest list shows whole";
        const auto lastCard = panel.cardBounds (count - 1, count);
        EXPECT_LE (lastCard.getBottom(), area.getBottom()) << count;
        EXPECT_GE (static_cast<float> (lastCard.getHeight()), theme::cardTitleFont().getHeight()) << count;
    }

    expectMatchesReferenceOutsideLog ("five-issues");
}

// q and excessDb default to 0 for cases that name neither.
struct DetailCase
{
    const char* name;
    float frequencyHz;
    float severity;
    const char* text;
    float q = 0.0f;
    float excessDb = 0.0f;
};

class IssueDetail : public ::testing::TestWithParam<DetailCase>
{
};

// Issues of the whole signal carry no frequency; their card names none rather than "0 Hz".
TEST_P (IssueDetail, NamesTheFrequencyOnlyWhereTheIssueHasOne)
{
    MixIssue issue;
    issue.frequencyHz = GetParam().frequencyHz;
    issue.severity = GetParam().severity;
    issue.q = GetParam().q;
    issue.excessDb = GetParam().excessDb;
    // Frequency in whole Hz, Q with one decimal, excess with a sign and one decimal, severity with
    // two: 1870.4 Hz, Q 7.94 and 10.46 dB read "1870 Hz, Q 7.9, +10.5 dB". A frequency of 0 or NaN
    // leaves the frequency out.
    EXPECT_EQ (IssueCardsPanel::detailText (issue), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (Issues, IssueDetail,
                          ::testing::Values (DetailCase { "Presence", 4200.0f, 0.62f,
                                                          "4200 Hz, severity 0.62" },
                                             DetailCase { "LowEnd", 80.0f, 1.0f, "80 Hz, severity 1.00" },
                                             DetailCase { "Headroom", 0.0f, 0.9f, "severity 0.90" },
                                             DetailCase { "Resonance", 1870.4f, 0.8f,
                                                          "1870 Hz, Q 7.9, +10.5 dB, severity 0.80", 7.94f,
                                                          10.46f },
                                             DetailCase { "NoNumber", std::numeric_limits<float>::quiet_NaN(),
                                                          0.75f, "severity 0.75" }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

struct MeterTake
{
    const char* name;
    // The raw trackRole value for the take.
    float role;
    bool withClicks;
    friend void PrintTo (const MeterTake& c, std::ostream* os) { *os << c.name; }
};

class MeterPlacement : public EditorWithIssues, public ::testing::WithParamInterface<MeterTake>
{
};

// The input stage draws only inside its body: outside it the panel looks exactly as in a fresh window. The
// peak column lights the block's peak; each loudness bar ends at its short-term loudness on the -60 to
// 0 LUFS scale, input in blue, output in orange, with the integrated loudness as a white mark.
TEST_P (MeterPlacement, MeterStaysInsideItsPanelAndShowsItsValues)
{
    setRaw (processor, "trackRole", GetParam().role);
    playTake (200, GetParam().withClicks);
    editor->timerCallback();
    const auto image = render();
    writePng (image, outputDir().getChildFile (juce::String ("meters-") + GetParam().name + ".png"));
    auto& meter = dynamic_cast<MeterPanel&> (editor->getContent().getPanel (Panel::inputMeter));
    const auto offset = meter.getBoundsInParent().getPosition();

    // The body plus 2 pixels, in window pixels; everywhere else within 5 of the panel must equal
    // the fresh render.
    const auto around = meter.bodyArea().expanded (2) + offset;
    const auto area = toRect (kInputMeterPanel).expanded (5);
    int changedOutside = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! around.contains (x, y) && image.getPixelAt (x, y) != fresh.getPixelAt (x, y))
                ++changedOutside;
    EXPECT_EQ (changedOutside, 0);

    const auto features = processor.getLastFeatures();
    // The peak runs over -60 to -3 dB across 20 segments: -18 dB gives 42 / 57 × 20 = 14.7, so 14,
    // checked to within one.
    const int inputLit =
        static_cast<int> (juce::jlimit (0.0f, 1.0f, (features.peakDb + 60.0f) / 57.0f) * 20.0f);
    EXPECT_NEAR (litSegments (image, meter.meterArea() + offset, isAccentSegment), inputLit, 1)
        << features.peakDb << " dB";

    // Clearly blue: blue above 150 and at least 60 over red.
    auto isBlue = [] (juce::Colour c) { return c.getBlue() > 150 && c.getBlue() > c.getRed() + 60; };
    for (const bool output : { false, true })
    {
        const auto reading = output ? processor.getOutputLoudness() : processor.getInputLoudness();
        ASSERT_TRUE (reading.shortTermLufs.has_value() && reading.integratedLufs.has_value());
        const auto bar = meter.loudnessBar (output) + offset;
        const auto isLit = [&] (juce::Colour c) { return output ? isAccentSegment (c) : isBlue (c); };
        // Read along the bar's lower quarter, below the integrated mark's reach into it.
        const int y = bar.getBottom() - 2;
        // One past the last lit column, or the bar's left edge when no column is lit.
        int litEnd = bar.getX();
        for (int x = bar.getX(); x < bar.getRight(); ++x)
            if (isLit (image.getPixelAt (x, y)))
                litEnd = x + 1;
        // Short-term loudness on -60 to 0 LUFS: -15 LUFS ends the bar three quarters of the way
        // across.
        const double expectedEnd =
            bar.getX() + juce::jlimit (0.0, 1.0, (*reading.shortTermLufs + 60.0) / 60.0) * bar.getWidth();
        EXPECT_NEAR (litEnd, expectedEnd, 2.0) << (output ? "output " : "input ") << *reading.shortTermLufs;

        const double markX =
            bar.getX() + juce::jlimit (0.0, 1.0, (*reading.integratedLufs + 60.0) / 60.0) * bar.getWidth();
        // The mark is read one row above the bar and one column left of its rounded position,
        // where it must be nearly white.
        const auto mark = image.getPixelAt (juce::roundToInt (markX) - 1, bar.getY() - 1);
        EXPECT_GT (mark.getBrightness(), 0.9f) << "integrated mark above the bar at " << markX;
    }
}

INSTANTIATE_TEST_SUITE_P (Takes, MeterPlacement,
                          ::testing::Values (MeterTake { "vocal", 1.0f, false },
                                             MeterTake { "auto-clicks", 0.0f, true }));

// Before the first block the meter shows its idle text and not a single lit segment or bar.
TEST_F (EditorWithIssues, FreshMeterIsDark)
{
    auto& meter = dynamic_cast<MeterPanel&> (editor->getContent().getPanel (Panel::inputMeter));
    const auto body = meter.bodyArea().expanded (2) + meter.getBoundsInParent().getPosition();
    // No accent pixel lies in the meter body before the first block.
    EXPECT_EQ (accentPixels (fresh, body), 0);
}

// At 75 % the loudness texts are still 9.75 pixels high, as the controls' captions, and the longest value
// each row can show fits its row beside its neighbour.
TEST_F (EditorTest, LoudnessTextsReadAtThreeQuartersAndFitTheirRows)
{
    const float smallest = TessivoAudioProcessorEditor::minScale;
    // At the smallest scale the meter text is at least as tall as the captions.
    EXPECT_GE (theme::meterTextFont().getHeight() * smallest, theme::captionFont().getHeight() * smallest);
    EXPECT_GE (theme::meterValueFont().getHeight() * smallest, 15.0f);

    auto& meter = dynamic_cast<MeterPanel&> (editor->getContent().getPanel (Panel::inputMeter));
    const auto block = meter.loudnessArea (false);
    EXPECT_FALSE (block.intersects (meter.loudnessArea (true)));
    EXPECT_FALSE (block.intersects (meter.meterArea()));
    const auto width = [] (const juce::Font& f, const char* text) { return f.getStringWidthFloat (text); };
    // The widest label and value of a row, with 6 pixels between them, fit the block's width.
    EXPECT_LE (width (theme::meterLabelFont(), "Output short-term") +
                   width (theme::meterValueFont(), "-70.0 LUFS") + 6,
               static_cast<float> (block.getWidth()));
    EXPECT_LE (width (theme::meterTextFont(), "Range 99.9 LU") +
                   width (theme::meterTextFont(), "True peak -99.9 dBTP") + 6,
               static_cast<float> (block.getWidth()));
    // The height left below the bar, less 4, must hold two rows of meter text.
    const auto rows = block.getHeight() - meter.loudnessBar (false).getBottom() + block.getY() - 4;
    EXPECT_GE (static_cast<float> (rows) / 2.0f, theme::meterTextFont().getHeight());
}

TEST_F (EditorWithIssues, AnalyzeTrackPutsTheFrozenReportOnTopOfTheLog)
{
    const testing::NoCompanionService noService;
    // Runs only when the no-companion service reports ready; otherwise the test is skipped.
    if (! noService.ready())
        GTEST_SKIP() << "port 8788 is taken";

    setRaw (processor, "trackRole", 1.0f);
    playTake (120);
    editor->timerCallback();
    const auto live = juce::String::fromUTF8 (processor.getSuggestionText().c_str());

    // onClick runs at once, so the frozen report is in place by the next line.
    button ("Analyze Track")->onClick();
    const auto frozen = juce::String::fromUTF8 (processor.getSuggestionText().c_str());
    ASSERT_NE (frozen, live);
    EXPECT_TRUE (frozen.startsWith ("Tessivo frozen track analysis"));
    // Until the next tick the log still shows the live report, cut to 4000 characters.
    EXPECT_EQ (logBox()->getText(), (live + "\nSystem log ready.\n").substring (0, 4000))
        << "logged on the tick";

    editor->timerCallback();
    // After the tick the frozen report sits on top, above the live one.
    EXPECT_EQ (logBox()->getText(), (frozen + "\n" + live + "\nSystem log ready.\n").substring (0, 4000));

    expectMatchesReferenceOutsideLog ("analyzed");
}

// A refresh repaints only the live areas: whatever playing and analysing changes in the window lies in
// them or in the log box, which repaints itself, even when the input runs hotter than full scale.
TEST_F (EditorWithIssues, EverythingThatFollowsTheAudioIsInsideTheLiveArea)
{
    setRaw (processor, "trackRole", 1.0f);
    // Rendered with the role set but before any audio, so only changes driven by the audio differ.
    const auto before = render();
    playTake (120);
    playConstant (2.5f, 2); // hotter than full scale: the trace leaves the scope's height
    editor->timerCallback();
    const auto played = render();
    // The log box repaints itself, so it counts as repainted.
    auto repainted = editor->liveArea();
    repainted.add (inWindow (*logBox()));

    int changed = 0, outside = 0;
    for (int y = 0; y < played.getHeight(); ++y)
        for (int x = 0; x < played.getWidth(); ++x)
            if (played.getPixelAt (x, y) != before.getPixelAt (x, y))
            {
                ++changed;
                if (! repainted.containsPoint ({ x, y }))
                    ADD_FAILURE() << "changed outside the live areas at " << x << "," << y << " ("
                                  << ++outside << ")";
                // Stops after the sixth stray pixel to keep the output short.
                if (outside > 5)
                    return;
            }
    // More than 10 000 changed pixels show that the audio really changed the window.
    EXPECT_GT (changed, 10000);
    int liveArea = 0;
    for (const auto& r : editor->liveArea())
        liveArea += r.getWidth() * r.getHeight();
    // 788 × 208 spans the waveform and spectrum row; with the input stage and risks panels the
    // bound is 301 844 pixels.
    EXPECT_LT (liveArea, 788 * 208 + 330 * 220 + 330 * 198) << "titles and the zoom are left out";
}

/** The scrolling view inside the log box. */
juce::Viewport* scrollerOf (juce::TextEditor& box)
{
    // The first viewport among the box's children, or nullptr.
    for (auto* child : box.getChildren())
        if (auto* view = dynamic_cast<juce::Viewport*> (child))
            return view;
    return nullptr;
}

/** The log line at the top of the visible text, its numbers left out: they change from report to report. */
juce::String firstVisibleLine (juce::TextEditor& box)
{
    const auto text = box.getText();
    // The character under a point 6 pixels into the box; its line is then cut out around it.
    const auto index = box.getTextIndexAt (6, 6);
    const auto start = text.substring (0, index).lastIndexOfChar ('\n') + 1;
    const auto end = text.indexOfChar (index, '\n');
    // Digits, dots and minus signs are removed, so a line is still recognised after its values
    // change.
    return text.substring (start, end < 0 ? text.length() : end).removeCharacters ("0123456789.-");
}

// A reader who scrolled down keeps the line they are reading while audio plays and new reports arrive; a
// reader at the top follows the newest report.
TEST_F (EditorWithIssues, LogKeepsTheReadersPlaceWhileAudioPlays)
{
    setRaw (processor, "trackRole", 1.0f);
    playTake (30);
    editor->timerCallback();
    auto* log = logBox();
    auto* view = scrollerOf (*log);
    ASSERT_NE (view, nullptr);
    // The text is more than three views tall, so it can be scrolled.
    ASSERT_GT (view->getViewedComponent()->getHeight(), 3 * view->getHeight());

    // Five log lines down from the top.
    view->setViewPosition (0, 5 * juce::roundToInt (theme::logFont().getHeight()));
    const auto position = view->getViewPosition();
    ASSERT_GT (position.y, 0);
    const auto line = firstVisibleLine (*log);
    ASSERT_TRUE (line.trim().isNotEmpty());

    for (int tick = 0; tick < 6; ++tick)
    {
        const auto before = log->getText();
        playTake (6);
        editor->timerCallback();
        // Each tick must bring a new report, or the check below would prove nothing.
        ASSERT_NE (log->getText(), before) << "a new report on tick " << tick;
        EXPECT_EQ (view->getViewPosition(), position) << "tick " << tick;
        EXPECT_EQ (firstVisibleLine (*log), line) << "tick " << tick;
    }

    // Back at the top, the view follows the newest report: the point read falls within its first
    // line.
    view->setViewPosition (0, 0);
    playTake (6);
    editor->timerCallback();
    EXPECT_EQ (view->getViewPosition().y, 0);
    EXPECT_LE (log->getTextIndexAt (6, 6), log->getText().indexOfChar ('\n'))
        << "the newest report's first line";
}

// docs/editor.png is this window after the vocal take; scripts/update-docs-picture.sh renders it anew.
TEST_F (EditorWithIssues, ReadmePictureShowsTheCurrentEditor)
{
    setRaw (processor, "trackRole", 1.0f);
    playTake (200);
    editor->timerCallback();
    // Compared like the references; TESSIVO_UPDATE_EDITOR_REFERENCES rewrites this picture too.
    expectMatchesPicture (render(), "readme",
                          juce::File (TESSIVO_SOURCE_DIR).getChildFile ("docs/editor.png"));
}

TEST_F (EditorWithIssues, ResetAnalysisClearsTheCards)
{
    setRaw (processor, "trackRole", 1.0f);
    playTake (30);
    editor->timerCallback();
    ASSERT_FALSE (processor.getLastIssues().empty());

    // onClick runs at once, so the issues are gone before the tick; after it the risks panel
    // equals the fresh window exactly.
    button ("Reset Analysis")->onClick();
    EXPECT_TRUE (processor.getLastIssues().empty());
    editor->timerCallback();
    EXPECT_EQ (differingPixels (render(), fresh, toRect (kRisksPanel)), 0);
}

TEST_F (EditorWithIssues, LogKeepsNewestFirstAndCutsAt4000Characters)
{
    setRaw (processor, "trackRole", 1.0f);
    juce::StringArray logged { "System log ready." };
    // Runs until the joined reports pass 9000 characters or 60 ticks have gone by, well past the
    // 4000-character cut.
    for (int tick = 0; tick < 60 && logged.joinIntoString ("\n").length() < 9000; ++tick)
    {
        // A louder block each time raises the track memory, so every tick brings a new report.
        playTake (1, false, 0.1f + 0.01f * static_cast<float> (tick));
        editor->timerCallback();
        // Each report goes on top, matching the log's newest-first order.
        logged.insert (0, juce::String::fromUTF8 (processor.getSuggestionText().c_str()));
        // The expected log: all reports newest first, then the ready line, each ended by a
        // newline, cut to 4000 characters.
        const auto expected = (logged.joinIntoString ("\n") + "\n").substring (0, 4000);
        ASSERT_EQ (logBox()->getText(), expected) << "tick " << tick;
    }
    // Once the reports pass the cut, the log is exactly 4000 characters long.
    EXPECT_EQ (logBox()->getText().length(), 4000);
    EXPECT_TRUE (logBox()->getText().startsWith (logged[0] + "\n" + logged[1] + "\n"));
}

// ---------------------------------------------------------------------------------------------------------
// Meters before the first block, and the log under its title

TEST_F (EditorTest, MetersShowAnIdleTextUntilTheFirstBlockIsAnalysed)
{
    auto mutedTextPixels = [] (const juce::Image& image, Rect panel)
    {
        int count = 0;
        // Inside the panel, less 18 on each side and the 44-pixel title band.
        const auto inner = toRect (panel).reduced (18).withTrimmedTop (44);
        for (int y = inner.getY(); y < inner.getBottom(); ++y)
            for (int x = inner.getX(); x < inner.getRight(); ++x)
                if (channelDistance (image.getPixelAt (x, y), juce::Colour (0xff92a1aa)) < 40)
                    ++count;
        return count;
    };

    // Nothing has been analysed yet.
    ASSERT_EQ (processor.getAnalyzedBlockCount(), 0);
    const auto fresh = render();
    EXPECT_GT (mutedTextPixels (fresh, kInputMeterPanel), 20);

    playConstant (0.5f, 4);
    ASSERT_GT (processor.getAnalyzedBlockCount(), 0);
    editor->timerCallback();
    const auto playing = render();
    EXPECT_EQ (mutedTextPixels (playing, kInputMeterPanel), 0);

    // After a reset the idle text returns.
    button ("Reset Analysis")->onClick();
    EXPECT_GT (mutedTextPixels (render(), kInputMeterPanel), 20) << "idle again after a reset";
}

TEST_F (EditorTest, LogBoxStartsRightUnderItsPanelTitle)
{
    const auto box = inWindow (*logBox());
    const auto panel = toRect (kLogPanel);
    // The title divider is 38 below the panel top; the box starts just under it and keeps the side margins.
    EXPECT_GE (box.getY() - panel.getY(), 39);
    EXPECT_LE (box.getY() - panel.getY(), 46);
    // The left and right margins are equal.
    EXPECT_EQ (box.getX() - panel.getX(), panel.getRight() - box.getRight());
    EXPECT_LE (panel.getBottom() - box.getBottom(), 16);
}

// ---------------------------------------------------------------------------------------------------------
// Relations that hold for every panel and at every scale

/** The panel's children must lie inside it, keep clear of each other and show their whole text. */
void expectControlsFitTheirPanel (juce::Component& panel, const juce::String& name)
{
    // Visible direct children must lie 8 pixels inside the panel and not overlap each other;
    // hidden ones are skipped.
    const auto inside = panel.getLocalBounds().reduced (8);
    const auto& children = panel.getChildren();
    for (int i = 0; i < children.size(); ++i)
    {
        auto& c = *children[i];
        if (! c.isVisible())
            continue;
        EXPECT_TRUE (inside.contains (c.getBounds()))
            << name << ": " << c.getName() << " at " << c.getBounds().toString() << " leaves the panel";
        for (int j = i + 1; j < children.size(); ++j)
        {
            if (children[j]->isVisible())
            {
                EXPECT_FALSE (c.getBounds().intersects (children[j]->getBounds()))
                    << name << ": " << c.getBounds().toString() << " overlaps "
                    << children[j]->getBounds().toString();
            }
        }
    }
}

/** Every text of a component and its children fits its box without squeezing or ellipsis. */
void expectTextsFit (juce::Component& c)
{
    auto fitsLabel = [] (juce::Label& label, const juce::String& text)
    {
        // The label's text area is its bounds less its border, in the font its look and feel gives
        // it.
        const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        const auto font = label.getLookAndFeel().getLabelFont (label);
        EXPECT_LE (font.getStringWidthFloat (text), static_cast<float> (area.getWidth()))
            << "\"" << text << "\" in " << area.getWidth() << " px";
        EXPECT_LE (font.getHeight(), static_cast<float> (label.getHeight()) + 0.5f) << "\"" << text << "\"";
    };

    // A slider's value box must hold the texts of both its minimum and its maximum.
    if (auto* slider = dynamic_cast<juce::Slider*> (&c))
    {
        for (auto* child : slider->getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                for (const auto value : { slider->getMinimum(), slider->getMaximum() })
                    fitsLabel (*box, slider->getTextFromValue (value));
        return;
    }
    if (auto* label = dynamic_cast<juce::Label*> (&c))
    {
        fitsLabel (*label, label->getText());
        return;
    }
    if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c))
    {
        // LookAndFeel_V4's toggle: a tick of 1.1 font heights, the text after it.
        const float fontSize = std::min (15.0f, static_cast<float> (toggle->getHeight()) * 0.75f);
        // E.g. a toggle 112 × 26: font 15, tick round(16.5) = 17 plus 10, so the room is 112 − 27
        // − 2 = 83 pixels.
        const float room =
            static_cast<float> (toggle->getWidth()) - (std::round (fontSize * 1.1f) + 10.0f) - 2.0f;
        EXPECT_LE (juce::Font (fontSize).getStringWidthFloat (toggle->getButtonText()), room)
            << toggle->getButtonText();
        return;
    }
    if (auto* button = dynamic_cast<juce::TextButton*> (&c))
    {
        const auto font = button->getLookAndFeel().getTextButtonFont (*button, button->getHeight());
        // A text button's inset on each side: 0.6 font heights or 2 plus a quarter of its smaller
        // side, whichever is less.
        const auto indent = std::min (juce::roundToInt (font.getHeight() * 0.6f),
                                      2 + std::min (button->getWidth(), button->getHeight()) / 4);
        EXPECT_LE (font.getStringWidthFloat (button->getButtonText()),
                   static_cast<float> (button->getWidth() - 2 * indent))
            << button->getButtonText();
        return;
    }
    if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
    {
        const auto font = box->getLookAndFeel().getComboBoxFont (*box);
        for (int i = 0; i < box->getNumItems(); ++i)
            EXPECT_LE (font.getStringWidthFloat (box->getItemText (i)),
                       static_cast<float> (box->getWidth() - 40))
                << box->getItemText (i);
        return;
    }
    // Any other component passes the check on to its children; the kinds above end it.
    for (auto* child : c.getChildren())
        expectTextsFit (*child);
}

void expectPanelTitleFits (juce::Component& component)
{
    if (auto* panel = dynamic_cast<GlassPanel*> (&component))
    {
        // The title in capitals, with 18 pixels free on each side.
        EXPECT_LE (theme::panelTitleFont().getStringWidthFloat (panel->getTitle().toUpperCase()),
                   static_cast<float> (panel->getWidth() - 36));
    }
    if (auto* meter = dynamic_cast<MeterPanel*> (&component))
    {
        // The meter's idle text fits within its body.
        EXPECT_LE (theme::placeholderFont().getStringWidthFloat (meter->getIdleText()),
                   static_cast<float> (meter->bodyArea().getWidth()));
    }
}

std::unique_ptr<juce::Component> makePanel (Panel panel, TessivoAudioProcessor& processor,
                                            juce::LookAndFeel& look)
{
    // systemLog leaves the switch for the last return, so every Panel value gets a panel.
    switch (panel)
    {
    case Panel::brand:
        return std::make_unique<BrandPanel>();
    case Panel::waveform:
        return std::make_unique<WaveformPanel> (processor, look);
    case Panel::controlMatrix:
        return std::make_unique<ControlMatrixPanel> (processor, look);
    case Panel::gainStaging:
        return std::make_unique<GainStagingPanel> (processor, look);
    case Panel::inputMeter:
        return std::make_unique<MeterPanel> (processor);
    case Panel::issueCards:
        return std::make_unique<IssueCardsPanel> (processor);
    case Panel::spectrum:
        return std::make_unique<SpectrumPanel> (processor);
    case Panel::systemLog:
        break;
    }
    return std::make_unique<SystemLogPanel>();
}

class PanelAlone : public EditorTest, public ::testing::WithParamInterface<Panel>
{
};

// A panel built on its own lays out and paints exactly as it does in the window: nothing it shows depends
// on its neighbours.
TEST_P (PanelAlone, RendersAsInTheWindowWithItsControlsInsideAndTextsWhole)
{
    const auto where = EditorContent::panelBounds (GetParam());
    setRaw (processor, "trackRole", 1.0f);
    playTake (40);

    // A separate GlassLookAndFeel for the lone panel.
    GlassLookAndFeel look;
    auto panel = makePanel (GetParam(), processor, look);
    // At the size it has in the window, placed at the origin.
    panel->setBounds (where.withZeroOrigin());
    const auto name = juce::String (static_cast<int> (GetParam()));

    juce::Image alone (juce::Image::ARGB, where.getWidth(), where.getHeight(), true);
    {
        juce::Graphics g (alone);
        // Background first, as the window paints it behind every panel.
        g.fillAll (juce::Colour (kBackground));
        panel->paintEntireComponent (g, true);
    }
    // The same rectangle, cut from a full render.
    const auto window = render().getClippedImage (where);
    writePng (alone, outputDir().getChildFile ("panel-" + name + ".png"));
    int off = 0;
    for (int y = 0; y < where.getHeight(); ++y)
        for (int x = 0; x < where.getWidth(); ++x)
            if (channelDistance (alone.getPixelAt (x, y), window.getPixelAt (x, y)) > 12)
                ++off;
    // No pixel may differ by more than 12.
    EXPECT_EQ (off, 0) << "panel " << name;

    // The brand panel is left out of the children check.
    if (GetParam() != Panel::brand)
        expectControlsFitTheirPanel (*panel, name);
    expectTextsFit (*panel);
    expectPanelTitleFits (*panel);
}

INSTANTIATE_TEST_SUITE_P (EveryPanel, PanelAlone,
                          ::testing::Values (Panel::brand, Panel::waveform, Panel::controlMatrix,
                                             Panel::gainStaging, Panel::inputMeter, Panel::issueCards,
                                             Panel::systemLog, Panel::spectrum));

TEST_F (EditorTest, PanelsTileTheWindowWithoutOverlapping)
{
    // The window at 100 %.
    const juce::Rectangle<int> window (0, 0, EditorContent::width, EditorContent::height);
    for (int i = 0; i < EditorContent::numPanels; ++i)
    {
        const auto a = EditorContent::panelBounds (static_cast<Panel> (i));
        EXPECT_TRUE (window.contains (a));
        // Each panel sits exactly at its layout rectangle.
        EXPECT_EQ (inWindow (editor->getContent().getPanel (static_cast<Panel> (i))), a);
        for (int j = i + 1; j < EditorContent::numPanels; ++j)
            EXPECT_FALSE (a.intersects (EditorContent::panelBounds (static_cast<Panel> (j))))
                << i << " and " << j;
    }
}

class EditorScale : public EditorTest, public ::testing::WithParamInterface<float>
{
};

// The window scales as a whole: every control sits at its 100 % place times the scale, the panels show
// whole inside the window with the background between them, and no text is squeezed.
TEST_P (EditorScale, ContentScalesWholeAndEveryTextFits)
{
    const float scale = GetParam();
    // Everything inside the content; the corner resizer sits on the window itself.
    std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> atFullSize;
    // Positions at 100 %, taken only for the content's components, since the resizer on the window
    // itself does not scale with them.
    for (auto* c : descendants())
        if (editor->getContent().isParentOf (c))
            atFullSize.emplace_back (c, inWindow (*c));

    editor->setScale (scale);
    // 0.75 gives 885 × 615, and 1.5 gives 1770 × 1230.
    EXPECT_EQ (editor->getWidth(), juce::roundToInt (1180.0f * scale));
    EXPECT_EQ (editor->getHeight(), juce::roundToInt (820.0f * scale));
    EXPECT_FLOAT_EQ (editor->getScale(), scale);

    for (const auto& [c, full] : atFullSize)
    {
        const auto now = inWindow (*c);
        // Every edge within 1 pixel of its 100 % value times the scale.
        EXPECT_NEAR (now.getX(), full.getX() * scale, 1.0);
        EXPECT_NEAR (now.getY(), full.getY() * scale, 1.0);
        EXPECT_NEAR (now.getRight(), full.getRight() * scale, 1.0);
        EXPECT_NEAR (now.getBottom(), full.getBottom() * scale, 1.0);
        EXPECT_TRUE (editor->getLocalBounds().contains (now)) << now.toString();
    }

    auto& content = editor->getContent();
    for (int i = 0; i < EditorContent::numPanels; ++i)
    {
        auto& panel = content.getPanel (static_cast<Panel> (i));
        if (static_cast<Panel> (i) != Panel::brand)
            expectControlsFitTheirPanel (panel, juce::String (i));
        expectPanelTitleFits (panel);
    }
    expectTextsFit (content);

    editor->timerCallback();
    const auto image = render();
    ASSERT_EQ (image.getWidth(), editor->getWidth());
    auto at = [&] (int x, int y)
    {
        // Maps a 100 % coordinate to its pixel at this scale.
        return image.getPixelAt (juce::roundToInt (static_cast<float> (x) * scale),
                                 juce::roundToInt (static_cast<float> (y) * scale));
    };
    for (const auto panel :
         { kWaveformPanel, kMatrixPanel, kGainPanel, kInputMeterPanel, kRisksPanel, kLogPanel, kSpectrumPanel })
    {
        // A point 6 inside the panel's bottom-left corner is panel body; 5 pixels left of the
        // panel and 5 below it is background.
        EXPECT_NE (at (panel.x + 6, panel.y + panel.h - 6).getARGB(), kBackground)
            << panel.x << "," << panel.y;
        EXPECT_EQ (at (panel.x - 5, panel.y + panel.h / 2).getARGB(), kBackground)
            << panel.x << "," << panel.y;
        EXPECT_EQ (at (panel.x + panel.w / 2, panel.y + panel.h + 5).getARGB(), kBackground);
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, EditorScale, ::testing::Values (0.75f, 1.0f, 1.5f, 2.0f));

TEST_F (EditorTest, FreshWindowAtTwiceTheSizeMatchesItsReference)
{
    // 2360 × 1640, checked against its own reference.
    editor->setScale (2.0f);
    editor->timerCallback();
    expectMatchesReference (render(), "fresh-200");
}

// ---------------------------------------------------------------------------------------------------------
// Every parameter has exactly one control, and every value box shows its unit

/** A comparable reading of every control that holds a value. */
std::vector<double> controlReadings (const std::vector<juce::Component*>& controls)
{
    // One reading per component, in the same order, so two readings compare position by position;
    // components without a value read 0.
    std::vector<double> readings;
    for (auto* c : controls)
    {
        if (auto* s = dynamic_cast<juce::Slider*> (c))
            readings.push_back (s->getValue());
        else if (auto* b = dynamic_cast<juce::ToggleButton*> (c))
            readings.push_back (b->getToggleState() ? 1.0 : 0.0);
        else if (auto* box = dynamic_cast<juce::ComboBox*> (c))
            readings.push_back (box->getSelectedId());
        else
            readings.push_back (0.0);
    }
    return readings;
}

TEST_F (EditorTest, EveryParameterIsReachableFromExactlyOneVisibleControl)
{
    const auto controls = descendants();
    const auto& parameters = static_cast<juce::AudioProcessor&> (processor).getParameters();
    ASSERT_EQ (parameters.size(), static_cast<int> (kParameterCount));
    for (auto* parameter : parameters)
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto before = controlReadings (controls);
        // Sends the parameter to the far end: above 0.5 goes to 0, anything else to 1, so every
        // parameter moves.
        parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.0f : 1.0f);
        const auto after = controlReadings (controls);

        std::vector<juce::Component*> following;
        for (size_t i = 0; i < controls.size(); ++i)
            if (before[i] != after[i])
                following.push_back (controls[i]);
        // Exactly one component's reading changes.
        ASSERT_EQ (following.size(), 1u) << ranged->paramID;
        // The control and each parent up to the editor are visible.
        for (auto* c = following.front(); c != editor.get(); c = c->getParentComponent())
            EXPECT_TRUE (c->isVisible()) << ranged->paramID;
        EXPECT_TRUE (editor->getLocalBounds().contains (inWindow (*following.front()))) << ranged->paramID;
    }
}

TEST_F (EditorTest, EveryValueBoxShowsItsUnit)
{
    struct Expected
    {
        const char* caption;
        const char* text;
    };
    // Default values as their boxes show them.
    for (const auto& e :
         { Expected { "Input", "0.0 dB" }, Expected { "Output", "0.0 dB" }, Expected { "Cleanup", "100 %" },
           Expected { "EQ Amt", "100 %" }, Expected { "Sat Amt", "100 %" }, Expected { "Time", "250 ms" },
           Expected { "Feedback", "20 %" }, Expected { "Mix", "15 %" }, Expected { "Wave Zoom", "1x" } })
    {
        auto* s = slider (e.caption);
        ASSERT_NE (s, nullptr) << e.caption;
        EXPECT_EQ (s->getTextFromValue (s->getValue()), e.text);
    }

    // Every rotary's box carries the unit of its parameter, and typing a value with its unit sets it.
    for (auto* c : descendants())
        if (auto* s = dynamic_cast<juce::Slider*> (c))
        {
            EXPECT_TRUE (s->getTextValueSuffix().isNotEmpty()) << s->getTextFromValue (s->getValue());
            // The maximum's text reads back as the maximum.
            EXPECT_NEAR (s->getValueFromText (s->getTextFromValue (s->getMaximum())), s->getMaximum(), 1e-6);
        }
    auto* time = slider ("Time");
    // Typed text with its unit is parsed: "480 ms" sets 480.
    time->setValue (time->getValueFromText ("480 ms"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.getParameters().getRawParameterValue ("delayTimeMs")->load(), 480.0f);
}

TEST_F (EditorTest, AmountKnobsAreAsLargeAsTheGainKnobs)
{
    // The knob is drawn in the slider's area above its value box, less 8 on each side.
    auto knobDiameter = [] (juce::Slider& s)
    { return std::min (s.getWidth(), s.getHeight() - s.getTextBoxHeight()) - 16; };
    // The gain knob's diameter is the measure for the others.
    const int gain = knobDiameter (*slider ("Input"));
    for (const auto* caption :
         { "EQ Amt", "Gate Amt", "De-ess Amt", "Comp Amt", "Sat Amt", "Time", "Feedback", "Mix" })
    {
        // At least 48 pixels, and no more than 10 below the gain knob.
        EXPECT_GE (knobDiameter (*slider (caption)), 48) << caption;
        EXPECT_GE (knobDiameter (*slider (caption)), gain - 10) << caption;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Window scale kept in the plug-in's state

juce::MemoryBlock stateOf (TessivoAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

TEST_F (EditorTest, ScaleSurvivesSavingAndReopeningWithoutBeingAParameter)
{
    // Every normalised value before the resize, to show the resize changes none.
    std::vector<float> values;
    for (auto* parameter : static_cast<juce::AudioProcessor&> (processor).getParameters())
        values.push_back (parameter->getValue());

    editor->setScale (1.5f);
    // 1.5 × 1180 = 1770 and 1.5 × 820 = 1230.
    EXPECT_EQ (editor->getWidth(), 1770);
    EXPECT_EQ (editor->getHeight(), 1230);
    const auto& parameters = static_cast<juce::AudioProcessor&> (processor).getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ (parameters[i]->getValue(), values[static_cast<size_t> (i)])
            << "a resize automates nothing";

    const auto saved = stateOf (processor);
    TessivoAudioProcessor reopened;
    // A new processor takes the saved state, and its editor opens at the saved scale.
    reopened.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    std::unique_ptr<juce::AudioProcessorEditor> window (reopened.createEditor());
    EXPECT_EQ (window->getWidth(), 1770);
    EXPECT_EQ (window->getHeight(), 1230);
    EXPECT_EQ (static_cast<juce::AudioProcessor&> (reopened).getParameters().size(),
               static_cast<int> (kParameterCount));
}

TEST_F (EditorTest, StateSavedBeforeTheScaleExistedOpensAtFullSizeWithItsValues)
{
    // The state format of earlier versions: the parameter tree's XML, nineteen PARAM values, nothing more.
    const std::pair<const char*, float> values[] = {
        { "trackRole", 3.0f },         { "inputGainDb", -6.5f },      { "outputGainDb", 2.0f },
        { "cleanupAmount", 40.0f },    { "applyPlan", 0.0f },         { "eqEnabled", 1.0f },
        { "gateEnabled", 1.0f },       { "deEsserEnabled", 0.0f },    { "compressorEnabled", 1.0f },
        { "saturationEnabled", 1.0f }, { "eqAmount", 80.0f },         { "gateAmount", 30.0f },
        { "deEsserAmount", 55.0f },    { "compressorAmount", 65.0f }, { "saturationAmount", 20.0f },
        { "delayEnabled", 1.0f },      { "delayTimeMs", 375.0f },     { "delayFeedback", 35.0f },
        { "delayMix", 25.0f },
    };
    // The tree's XML: a PARAMETERS element with one PARAM child per value, packed with
    // copyXmlToBinary as a saved state would be.
    juce::XmlElement xml ("PARAMETERS");
    for (const auto& [id, value] : values)
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (xml, old);

    TessivoAudioProcessor restored;
    restored.setStateInformation (old.getData(), static_cast<int> (old.getSize()));
    for (const auto& [id, value] : values)
        EXPECT_FLOAT_EQ (restored.getParameters().getRawParameterValue (id)->load(), value) << id;

    std::unique_ptr<juce::AudioProcessorEditor> window (restored.createEditor());
    // 1180 × 820, i.e. 100 %.
    EXPECT_EQ (window->getWidth(), 1180);
    EXPECT_EQ (window->getHeight(), 820);
    // Opening at 100 % stores no scale property.
    EXPECT_FALSE (restored.getParameters().state.hasProperty (TessivoAudioProcessorEditor::scaleProperty))
        << "opening at 100 % writes nothing";
}

struct StoredScale
{
    // A number or a string, since a state may hold either.
    juce::var stored;
    int expectedWidth;
    friend void PrintTo (const StoredScale& c, std::ostream* os)
    {
        *os << c.stored.toString() << " -> " << c.expectedWidth;
    }
};

class StoredScales : public EditorTest, public ::testing::WithParamInterface<StoredScale>
{
};

// Whatever a state holds, the window opens within 75 % to 200 %; what is not a number opens at 100 %.
TEST_P (StoredScales, OpenWithinTheAllowedRange)
{
    // Set straight on the state tree, then saved and restored into a new processor.
    processor.getParameters().state.setProperty (TessivoAudioProcessorEditor::scaleProperty,
                                                 GetParam().stored, nullptr);
    const auto saved = stateOf (processor);
    TessivoAudioProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    std::unique_ptr<juce::AudioProcessorEditor> window (restored.createEditor());
    EXPECT_EQ (window->getWidth(), GetParam().expectedWidth);
    // The height follows the width at 820 / 1180.
    EXPECT_NEAR (window->getHeight(), GetParam().expectedWidth * 820.0 / 1180.0, 1.0);
}

// Numbers clamp to 0.75 .. 2.0: 0.1 and -1 open at 885, 9 at 2360, 1.25 at 1475; the string values
// open at 100 %.
INSTANTIATE_TEST_SUITE_P (Values, StoredScales,
                          ::testing::Values (StoredScale { 1.25, 1475 }, StoredScale { 0.75, 885 },
                                             StoredScale { 2.0, 2360 }, StoredScale { 0.1, 885 },
                                             StoredScale { 9.0, 2360 }, StoredScale { -1.0, 885 },
                                             StoredScale { "nan", 1180 }, StoredScale { "inf", 1180 },
                                             StoredScale { "wide", 1180 }, StoredScale { "", 1180 },
                                             StoredScale { "1e999", 1180 }));

TEST_F (EditorTest, HostResizesKeepTheAspectRatioAndTheLimits)
{
    ASSERT_TRUE (editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    struct Request
    {
        int width, height;
    };
    for (const auto r :
         { Request { 1000, 1000 }, Request { 5000, 5000 }, Request { 100, 80 }, Request { 1600, 700 } })
    {
        auto bounds = juce::Rectangle<int> (r.width, r.height);
        // Checked as a drag from the bottom-right corner, within 10000 × 10000: the last four
        // flags keep the top and left edges fixed and stretch the bottom and right.
        constrainer->checkBounds (bounds, editor->getBounds(), { 0, 0, 10000, 10000 }, false, false, true,
                                  true);
        editor->setSize (bounds.getWidth(), bounds.getHeight());
        // The width stays within 885 .. 2360 (75 % to 200 %), the aspect ratio within 0.01, and
        // the scale within 0.002 of width / 1180; a 5000 × 5000 request stops at 2360 wide.
        EXPECT_GE (editor->getWidth(), 885);
        EXPECT_LE (editor->getWidth(), 2360);
        EXPECT_NEAR (static_cast<double> (editor->getWidth()) / editor->getHeight(), 1180.0 / 820.0, 0.01);
        EXPECT_NEAR (editor->getScale(), editor->getWidth() / 1180.0f, 0.002f);
    }
}

} // namespace
} // namespace tessivo
