#pragma once

#include "core/util/FixedList.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tessivo
{

/** What is measured on one block; also the track memory (per-field maxima). */
struct AudioFeatures
{
    float rmsDb = -120.0f;
    float peakDb = -120.0f;
    float crestFactorDb = 0.0f;
    float lowEnergy = 0.0f;
    float lowMidEnergy = 0.0f;
    float presenceEnergy = 0.0f;
    float sibilanceEnergy = 0.0f;
    float transientEnergy = 0.0f;
    float silenceRatio = 0.0f;
    float stereoWidth = 0.0f;
};

bool operator== (const AudioFeatures& a, const AudioFeatures& b);
inline bool operator!= (const AudioFeatures& a, const AudioFeatures& b) { return ! (a == b); }

/** The kind of track Tessivo sits on. Values are fixed; they are not the parameter's choice indices. */
enum class TrackRole : int
{
    Auto = 0,
    Vocal = 1,
    Drums = 2,
    Bass = 3,
    Guitar = 4,
    Keys = 5,
    Synth = 6,
    Bass808 = 7,
    AdLibs = 8,
    FX = 9,
    Master = 10
};

/** The role's written name; "Auto" for a value outside the enumeration. */
const char* trackRoleText (TrackRole role) noexcept;

/** Vocal, AdLibs and Auto get the vocal rules and the vocal cleanup chain. */
bool isVocalLike (TrackRole role) noexcept;

enum class IssueType : int
{
    LowMidBuildup = 0,
    PresenceHarshness = 1,
    Sibilance = 2,
    LowEndBuildup = 3,
    SpikyTransients = 4,
    MasterHeadroom = 5,
    WideLowEnd = 6,
    /** Heard only by Spectral Listening: a narrow peak that persists through the track. */
    Resonance = 7,
    /** Faults of the recording, heard by the repair ear. */
    MainsHum = 8,
    DcOffset = 9,
    BackgroundNoise = 10,
    BandLimitedSource = 11,
    InvertedChannel = 12,
    Clicks = 13,
    Clipping = 14,
    PlosivePops = 15
};

/** One problem found in the features. Its texts are the detector's own constants. */
struct MixIssue
{
    IssueType type = IssueType::LowMidBuildup;
    std::string_view title;
    std::string_view detail;
    float frequencyHz = 0.0f;
    float severity = 0.0f;
    /** A narrow peak's measured Q and its height in dB; 0 for an issue that is no such peak. */
    float q = 0.0f;
    float excessDb = 0.0f;
};

bool operator== (const MixIssue& a, const MixIssue& b);
inline bool operator!= (const MixIssue& a, const MixIssue& b) { return ! (a == b); }

/** Room for a full analysis (the classic rules or Spectral Listening's kinds) beside every fault the
    repair ear reports. */
constexpr std::size_t kMaxIssues = 12;
using IssueList = FixedList<MixIssue, kMaxIssues>;

/** One textual hint with a score in 0..1. */
struct MixSuggestion
{
    std::string title;
    std::string detail;
    float score = 0.0f;
};

} // namespace tessivo
