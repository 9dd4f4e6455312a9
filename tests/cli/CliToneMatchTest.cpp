/*
 * Checks the tool's tone matching end to end: a take with a broad 300 Hz boost is processed
 * against a reference without that boost, and the output's band levels are compared with those of
 * a plain run. SetUp writes both noise files into a fresh folder. process() builds the command
 * line with the compressor and de-esser turned off, and can add tone matching with a JSON report
 * and an optional reference. bandDb decodes an output and measures one band with the project's
 * SpectralAnalyzer.
 */
#include "CliTestSupport.h"

#include "core/spectral/SpectralAnalyzer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

namespace tessivo::clitest
{
namespace
{

constexpr double kRate = 44100.0;

/** Four seconds of noise falling about 3 dB an octave; a broad +8 dB bump at 300 Hz when asked. */
juce::AudioBuffer<float> material (unsigned seed, bool bump)
{
    // A fixed seed makes each file's noise repeatable. Seeds 1 and 2 give reference and take
    // different samples with the same spectral shape.
    std::mt19937 random (seed);
    std::normal_distribution<double> white (0.0, 0.05);
    juce::AudioBuffer<float> audio (1, static_cast<int> (4 * kRate));
    double low = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // Each sample is a one-pole low-pass of white noise with coefficient 0.97, whose cut-off
        // is near 0.03 × 44100 / 2π ≈ 210 Hz. It is scaled by 4 and mixed with direct white noise
        // at 0.5.
        low = 0.97 * low + 0.03 * white (random);
        audio.setSample (0, i, static_cast<float> (4.0 * low + 0.5 * white (random)));
    }
    if (bump)
    {
        juce::IIRFilter filter;
        // The peak is +8 dB, a linear gain of about 2.51, with Q 1.
        filter.setCoefficients (juce::IIRCoefficients::makePeakFilter (kRate, 300.0, 1.0, juce::Decibels::decibelsToGain (8.0f)));
        filter.processSamples (audio.getWritePointer (0), audio.getNumSamples());
    }
    return audio;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kRate, 1, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

/** A band's power in dB over the file's last two seconds. */
double bandDb (const juce::File& file, double hz)
{
    const auto decoded = readAudioFile (file);
    // Measures only the last 2 s (88200 samples) of the 4 s file, skipping the first half.
    const int tail = static_cast<int> (2 * kRate);
    const float* samples = decoded.samples.getReadPointer (0) + decoded.samples.getNumSamples() - tail;
    SpectralAnalyzer analyzer;
    analyzer.prepare (kRate, 1);
    analyzer.process (&samples, 1, tail);
    // Converts the mean power of the band nearest hz to dB; a band with zero power gives minus
    // infinity.
    return 10.0 * std::log10 (analyzer.longTerm().statistics().meanPower (SpectralBands::nearestBand (hz)));
}

class CliToneMatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = freshTestDir();
        writeWav (dir.getChildFile ("reference.wav"), material (1, false));
        writeWav (dir.getChildFile ("take.wav"), material (2, true));
    }

    std::string path (const char* name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }

    CliRun process (const char* output, bool toneMatch, const char* reference)
    {
        // Compressor and de-esser are off, so level changes at 300 Hz come from tone matching
        // alone.
        std::vector<std::string> args { "process", path ("take.wav"), "-o", path (output), "--set",
                                        "compressorEnabled=0", "--set", "deEsserEnabled=0" };
        if (toneMatch)
            args.insert (args.end(), { "--set", "toneMatch=1", "--json", path ("tone.json") });
        if (reference != nullptr)
            args.insert (args.end(), { "--reference", reference });
        return runCli (args, dir);
    }

    juce::File dir;
};

TEST_F (CliToneMatch, AReferenceTakesOutWhatTheTakeHasTooMuchOf)
{
    const auto matched = process ("matched.wav", true, path ("reference.wav").c_str());
    ASSERT_EQ (matched.exitCode, 0) << matched.err;
    const auto plain = process ("plain.wav", false, nullptr);
    ASSERT_EQ (plain.exitCode, 0) << plain.err;

    // The difference is positive when matching lowered the 300 Hz band. More than 4 dB of the 8 dB
    // bump must go, while 4 kHz must stay within 1 dB of the plain run.
    const double removed = bandDb (dir.getChildFile ("plain.wav"), 300.0) - bandDb (dir.getChildFile ("matched.wav"), 300.0);
    EXPECT_GT (removed, 4.0);
    EXPECT_NEAR (bandDb (dir.getChildFile ("plain.wav"), 4000.0), bandDb (dir.getChildFile ("matched.wav"), 4000.0), 1.0);

    const auto json = nlohmann::json::parse (dir.getChildFile ("tone.json").loadFileAsString().toStdString());
    const auto& tone = json.at ("toneMatch");
    EXPECT_EQ (tone.at ("targetKind"), "reference");
    EXPECT_EQ (tone.at ("curveDb").size(), static_cast<std::size_t> (SpectralBands::kCount));
    ASSERT_FALSE (tone.at ("filters").empty());
    EXPECT_LE (tone.at ("filters").size(), 6u);
    // The deepest section sits on the bump.
    const auto deepest = std::min_element (tone.at ("filters").begin(), tone.at ("filters").end(),
                                           [] (const auto& a, const auto& b) { return a.at ("gainDb") < b.at ("gainDb"); });
    // log2 of the ratio is the distance in octaves, so the deepest section's centre must lie
    // within half an octave of 300 Hz, about 212 to 424 Hz.
    EXPECT_NEAR (std::log2 (deepest->at ("frequencyHz").get<double>() / 300.0), 0.0, 0.5);
    EXPECT_LT (deepest->at ("gainDb").get<double>(), -3.0);
    EXPECT_NE (json.at ("report").get<std::string>().find ("\nTone match (to the reference"), std::string::npos);
}

TEST_F (CliToneMatch, WithoutAReferenceTheRoleNormIsTheTarget)
{
    const auto run = process ("role.wav", true, nullptr);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse (dir.getChildFile ("tone.json").loadFileAsString().toStdString());
    EXPECT_EQ (json.at ("toneMatch").at ("targetKind"), "role");
}

TEST_F (CliToneMatch, AnUnreadableReferenceFailsNamingIt)
{
    const auto missing = process ("x.wav", true, path ("missing.wav").c_str());
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_NE (missing.err.find ("missing.wav"), std::string::npos) << missing.err;
    // An empty reference path gives exit code 2, while an unreadable reference file gives 1.
    const auto empty = runCli ({ "process", path ("take.wav"), "--reference", "" }, dir);
    EXPECT_EQ (empty.exitCode, 2);
}

} // namespace
} // namespace tessivo::clitest
