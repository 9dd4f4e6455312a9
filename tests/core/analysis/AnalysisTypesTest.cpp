/*
 * Pins the default AudioFeatures record and the TrackRole table: default levels read -120 dB and
 * all other fields 0, and each role value maps to its display text and vocal-like flag.
 */
#include "core/analysis/AnalysisTypes.h"

#include <gtest/gtest.h>

namespace tessivo
{
namespace
{

TEST (AudioFeatures, DefaultMeansNothingMeasured)
{
    const AudioFeatures f;
    // -120 dB here is distinct from the -180 dB the engine reports for measured silence.
    EXPECT_EQ (f.rmsDb, -120.0f);
    EXPECT_EQ (f.peakDb, -120.0f);
    for (float v : { f.crestFactorDb, f.lowEnergy, f.lowMidEnergy, f.presenceEnergy, f.sibilanceEnergy,
                     f.transientEnergy, f.silenceRatio, f.stereoWidth })
        EXPECT_EQ (v, 0.0f);
}

struct RoleCase
{
    int value;
    const char* text;
    bool vocalLike;
};

class TrackRoleTable : public ::testing::TestWithParam<RoleCase>
{
};

TEST_P (TrackRoleTable, TextAndVocalLike)
{
    const auto c = GetParam();
    const auto role = static_cast<TrackRole> (c.value);
    EXPECT_STREQ (trackRoleText (role), c.text);
    EXPECT_EQ (isVocalLike (role), c.vocalLike);
}

// Values 42 and -1 read as "Auto" but, unlike Auto itself, are not vocal-like; value 7 reads as
// "808".
INSTANTIATE_TEST_SUITE_P (AllValues, TrackRoleTable,
                          ::testing::Values (RoleCase { 0, "Auto", true }, RoleCase { 1, "Vocal", true },
                                             RoleCase { 2, "Drums", false }, RoleCase { 3, "Bass", false },
                                             RoleCase { 4, "Guitar", false }, RoleCase { 5, "Keys", false },
                                             RoleCase { 6, "Synth", false }, RoleCase { 7, "808", false },
                                             RoleCase { 8, "AdLibs", true }, RoleCase { 9, "FX", false },
                                             RoleCase { 10, "Master", false }, RoleCase { 42, "Auto", false },
                                             RoleCase { -1, "Auto", false }));

} // namespace
} // namespace tessivo
