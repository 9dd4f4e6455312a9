// Creates and destroys the built plug-in many times in one process through JUCE's hosting, as a DAW does
// when sessions are opened and closed: with the editor open, and while another instance keeps processing on
// an audio thread. Meant to run under the address sanitizer (TESSIVO_SANITIZE=address) as well.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace
{

constexpr int kCycles = 200;
constexpr int kBlock = 256;

std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat& format, const juce::PluginDescription& d)
{
    juce::String error;
    auto plugin = format.createInstanceFromDescription (d, 48000.0, kBlock, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

void process (juce::AudioPluginInstance& plugin, int blocks, int offset)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample (c, i, 0.3f * std::sin (0.01f * static_cast<float> (offset + b * kBlock + i)));
        plugin.processBlock (buffer, midi);
    }
}

// A DAW installs its own X error handler; without one Xlib exits on the first error, such as a window
// property a bare virtual display without a window manager does not know.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

// Lets queued messages (async updates, timers' first ticks, deferred deletes) run, as a host's loop would.
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

enum class Format
{
    vst3,
    lv2
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

class Lifetime : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Format::vst3)
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            format->findAllTypesForFile (descriptions, TESSIVO_VST3_PATH);
        }
        else
        {
            format = std::make_unique<juce::LV2PluginFormat>();
            format->searchPathsForPlugins (
                juce::FileSearchPath (juce::File (TESSIVO_LV2_PATH).getParentDirectory().getFullPathName()), true);
            format->findAllTypesForFile (descriptions, TESSIVO_LV2_URI);
        }
        ASSERT_EQ (descriptions.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

TEST_P (Lifetime, TwoHundredCreateDestroyCyclesBesideARunningInstance)
{
    // Editors need a display; without one (plain CTest run) the editor cycles are left out.
    const bool withEditors = std::getenv ("DISPLAY") != nullptr;
    if (withEditors)
        XSetErrorHandler (ignoreXError);

    // One instance plays throughout on its own thread, as other tracks of a session keep playing while a
    // plug-in is inserted or removed.
    auto resident = create (*format, *descriptions[0]);
    ASSERT_NE (resident, nullptr);
    resident->prepareToPlay (48000.0, kBlock);
    std::atomic<bool> stop { false };
    std::atomic<int> residentBlocks { 0 };
    std::thread audio ([&]
    {
        for (int offset = 0; ! stop.load(); offset += kBlock)
        {
            process (*resident, 1, offset);
            residentBlocks.fetch_add (1);
        }
    });

    // JUCE starts some shared threads lazily on first use; count after cycles with and without an editor.
    int baseline = -1;
    for (int cycle = 0; cycle < kCycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        auto plugin = create (*format, *descriptions[0]);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, kBlock);

        // Every third cycle opens the editor and closes it before the plug-in goes.
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        if (withEditors && cycle % 3 == 1)
        {
            editor.reset (plugin->createEditorIfNeeded());
            EXPECT_NE (editor, nullptr);
            if (editor != nullptr)
            {
                editor->setVisible (true);
                editor->addToDesktop (0);
            }
        }

        // Its own audio thread processes it while the message thread works, and stops before it is released.
        std::thread own ([&plugin, cycle] { process (*plugin, 8, cycle * 8 * kBlock); });
        pumpMessages (cycle % 10 == 0 ? 20 : 1);
        own.join();

        editor.reset();
        plugin->releaseResources();
        plugin.reset();
        pumpMessages (1);
        if (cycle == 3)
            baseline = threadCount();
    }

    stop = true;
    audio.join();
    EXPECT_GT (residentBlocks.load(), 0);
    resident->releaseResources();
    resident.reset();
    pumpMessages (50);

    // No instance remains, so no thread started by one may remain either (the resident's audio thread was
    // joined above).
    EXPECT_LE (threadCount(), baseline - 1) << "threads left behind by destroyed instances";
}

INSTANTIATE_TEST_SUITE_P (Formats, Lifetime, ::testing::Values (Format::vst3, Format::lv2), formatName);

} // namespace
