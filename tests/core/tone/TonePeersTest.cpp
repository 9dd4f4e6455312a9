#include "core/tone/TonePeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tessivo
{
namespace
{

ToneSpectrum flat (float level, std::uint32_t frames)
{
    ToneSpectrum s;
    s.usableBands = SpectralBands::kCount;
    s.frames = frames;
    s.levelDb.fill (level);
    return s;
}

TEST (TonePeers, EntriesAreListedByNameAndAnIdIsNeverGivenTwice)
{
    TonePeers peers;
    const auto bass = peers.join ("Bass");
    const auto vocal = peers.join ("Lead vocal");
    ASSERT_NE (bass, 0u);
    ASSERT_NE (vocal, 0u);
    auto others = peers.others (bass);
    ASSERT_EQ (others.size(), 1u);
    EXPECT_EQ (others[0].id, vocal);
    EXPECT_EQ (others[0].name, "Lead vocal");

    peers.rename (vocal, "Vox");
    EXPECT_EQ (peers.others (bass)[0].name, "Vox");
    peers.publish (vocal, flat (-20.0f, 50));
    peers.leave (vocal);
    EXPECT_TRUE (peers.others (bass).empty());

    // The slot taken again is another entry: what the old one published is not read under either id.
    const auto keys = peers.join ("Keys");
    EXPECT_NE (keys, vocal);
    ToneSpectrum out = flat (1.0f, 1);
    EXPECT_FALSE (peers.read (vocal, out));
    EXPECT_TRUE (peers.read (keys, out));
    EXPECT_TRUE (out.empty());
}

TEST (TonePeers, EverySlotTakenRefusesTheNext)
{
    TonePeers peers;
    for (int i = 0; i < TonePeers::kSlots; ++i)
        ASSERT_NE (peers.join ("t"), 0u);
    EXPECT_EQ (peers.join ("one too many"), 0u);
}

// An audio thread reads another's spectrum while it is being written: every copy read is one whole spectrum.
TEST (TonePeers, AReaderNeverSeesHalfAPublish)
{
    TonePeers peers;
    const auto id = peers.join ("writer");
    std::atomic<bool> done { false };
    std::thread writer ([&]
                        {
                            for (std::uint32_t n = 1; ! done; ++n)
                                peers.publish (id, flat (static_cast<float> (n), n));
                        });
    // Reads until enough copies were taken while the writer kept writing.
    long reads = 0;
    while (reads < 20000)
    {
        ToneSpectrum out;
        if (! peers.read (id, out) || out.frames == 0)
            continue;
        ++reads;
        const bool whole = std::all_of (out.levelDb.begin(), out.levelDb.end(),
                                        [&out] (float level) { return level == static_cast<float> (out.frames); });
        EXPECT_TRUE (whole) << "a copy mixed two publishes";
        if (! whole)
            break;
    }
    done = true;
    writer.join();
}

} // namespace
} // namespace tessivo
