#include "AudioThreadGuard.h"

#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackProcessor.h"
#include "core/params/ParameterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;

/** The pipeline alone, without a framework: no heap call and no lock inside process, whatever moves. */
class CoreAudioThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        values = defaultParameterValues();
        set (Param::TrackRole, 1.0f);
        track.prepare (kRate, kMaxBlock, 2);
        for (auto& channel : audio)
            channel.resize (kMaxBlock);
    }

    void set (Param p, float raw) { values[static_cast<std::size_t> (p)] = raw; }

    void play (double seconds, std::initializer_list<int> sizes)
    {
        const auto settings = settingsFromValues (values);
        const auto total = static_cast<long long> (seconds * kRate);
        const std::vector<int> sizeList (sizes);
        std::size_t turn = 0;
        for (long long done = 0; done < total;)
        {
            const int size = sizeList[turn++ % sizeList.size()];
            for (int i = 0; i < size; ++i, ++n)
            {
                const double t = static_cast<double> (n) / kRate;
                double v = std::fmod (t, 1.5) < 1.0 ? 0.3 * std::sin (2.0 * M_PI * 220.0 * t) : 0.0;
                // Hum, an offset, hiss, a thump at each onset, clipped tops and clicks give every repair
                // something to do.
                if (faulty)
                {
                    const double onset = std::fmod (t, 1.5);
                    v += 0.01 * std::sin (2.0 * M_PI * 50.0 * t) + 0.005 * std::sin (2.0 * M_PI * 150.0 * t) +
                         0.02 + 0.002 * (static_cast<double> ((n * 1103515245 + 12345) % 2001) / 1000.0 - 1.0) +
                         0.3 * std::sin (2.0 * M_PI * 70.0 * onset) * std::exp (-onset / 0.008);
                    v = std::clamp (v, -0.3, 0.3);
                    // In the pauses, under the clipped tops.
                    if (onset > 1.05 && n % 4801 == 0)
                        v += 0.2;
                }
                audio[0][static_cast<std::size_t> (i)] = static_cast<float> (v);
                audio[1][static_cast<std::size_t> (i)] = static_cast<float> (0.9 * v);
            }
            float* channels[] = { audio[0].data(), audio[1].data() };
            testing::armAudioThreadGuard();
            track.process (channels, 2, size, settings);
            const auto counts = testing::disarmAudioThreadGuard();
            heapCalls += counts.heapCalls;
            locks += counts.locks;
            ++blocks;
            done += size;
        }
    }

    TrackProcessor track;
    ParameterValues values {};
    std::vector<float> audio[2];
    long long n = 0;
    bool faulty = false;
    long heapCalls = 0;
    long locks = 0;
    long blocks = 0;
};

TEST_F (CoreAudioThread, EveryParameterMovedAtOddBlockSizes)
{
    play (2.0, { 64, 512, 1, 333, 7 });
    for (std::size_t i = 0; i < kParameterCount; ++i)
    {
        const auto& parameter = kParameters[i];
        const float moved = parameter.kind == ParameterKind::Bool
                                ? 1.0f - parameter.defaultValue
                                : parameter.minimum + 0.37f * (parameter.maximum - parameter.minimum);
        set (static_cast<Param> (i), moved);
        play (0.1, { 64, 333 });
    }
    track.resetAnalysis();
    play (1.0, { 512, 97 });
    EXPECT_EQ (heapCalls, 0) << "over " << blocks << " blocks";
    EXPECT_EQ (locks, 0) << "over " << blocks << " blocks";
    EXPECT_GT (track.getAnalyzedBlockCount(), 0);
}

// Listening adds FFT frames, detection and the key on the audio thread: still no heap call and no lock.
TEST_F (CoreAudioThread, SpectralListeningAtOddBlockSizes)
{
    set (Param::SpectralListening, 1.0f);
    play (5.0, { 64, 512, 1, 333, 7, 128 });
    set (Param::TrackRole, 0.0f);
    play (1.0, { 256, 97 });
    track.resetAnalysis();
    play (1.0, { 512, 31 });
    EXPECT_EQ (heapCalls, 0) << "over " << blocks << " blocks";
    EXPECT_EQ (locks, 0) << "over " << blocks << " blocks";
    EXPECT_TRUE (track.getSpectrumView().listening);
}

// Repairs learn, plan and run on the audio thread: hum model, offset, noise frames, the delayed dry path.
TEST_F (CoreAudioThread, RepairAtOddBlockSizes)
{
    faulty = true;
    set (Param::RepairEnabled, 1.0f);
    play (6.0, { 64, 512, 1, 333, 7, 128 });
    set (Param::RepairAmount, 40.0f);
    play (1.0, { 256, 97 });
    track.resetAnalysis();
    play (2.0, { 512, 31 });
    EXPECT_EQ (heapCalls, 0) << "over " << blocks << " blocks";
    EXPECT_EQ (locks, 0) << "over " << blocks << " blocks";
    EXPECT_TRUE (track.getRepairHearing().dc.found);
    EXPECT_TRUE (track.getRepairHearing().clicks.found);
    EXPECT_TRUE (track.getRepairHearing().clipping.found);
}

// Tone Match fits and glides its sections on the audio thread, learns a reference there and takes one set
// from the message thread: still no heap call and no lock.
TEST_F (CoreAudioThread, ToneMatchAtOddBlockSizes)
{
    set (Param::ToneMatch, 1.0f);
    set (Param::SpectralListening, 1.0f);
    play (4.0, { 64, 512, 1, 333, 7, 128 });
    track.learnToneReference();
    play (2.0, { 256, 97 });
    set (Param::ToneMatchAmount, 40.0f);
    play (1.0, { 64, 333 });
    track.setToneReference ({});
    play (1.0, { 512, 31 });
    // Another instance's track as the target, read from the registry on the audio thread.
    TonePeers peers;
    track.joinTonePeers (peers, "this track");
    const auto other = peers.join ("other track");
    ToneSpectrum spectrum;
    spectrum.usableBands = SpectralBands::kCount;
    spectrum.frames = 400;
    spectrum.levelDb.fill (-20.0f);
    peers.publish (other, spectrum);
    track.followTonePeer (other);
    play (1.0, { 64, 333 });
    EXPECT_EQ (track.getToneMatchView().kind, ToneTargetKind::Peer);
    track.leaveTonePeers();
    set (Param::EqEnabled, 0.0f);
    play (1.0, { 128 });
    EXPECT_EQ (heapCalls, 0) << "over " << blocks << " blocks";
    EXPECT_EQ (locks, 0) << "over " << blocks << " blocks";
    EXPECT_TRUE (track.getToneMatchView().enabled);
}

} // namespace
} // namespace tessivo
