#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/repair/EventLog.h"
#include "core/util/FixedList.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tessivo
{

/** The faults of a recording the repair ear listens for. */
enum class RepairKind : std::uint8_t
{
    Hum,
    Dc,
    Noise,
    BandLimited,
    Polarity,
    Clicks,
    Clipping,
    Plosives,
    Count
};

/** A kind's word in the JSON, its title (also the issue's) and the issue it raises. */
struct RepairKindInfo
{
    RepairKind kind;
    const char* name;
    const char* title;
    IssueType issue;
    const char* detail;
};

const RepairKindInfo& repairKindInfo (RepairKind kind) noexcept;

/** A steady mains tone and its harmonics. */
struct HumHeard
{
    bool found = false;
    /** The fundamental, tracked within 1 % of 50 or 60 Hz. */
    float frequencyHz = 0.0f;
    /** How many of its harmonics (the fundamental counted) stand out. */
    int harmonics = 0;
    /** Bit h-1 set for each harmonic h heard, up to kMaxHumHarmonics. */
    std::uint32_t harmonicMask = 0;
    /** Its power, all harmonics together, in dBFS (full-scale sine 0 dB). */
    float levelDb = -120.0f;
};

constexpr int kMaxHumHarmonics = 16;

struct DcHeard
{
    bool found = false;
    int channels = 0;
    /** The mean of each channel (the first two), as a fraction of full scale. */
    std::array<float, 2> offset {};
};

/** What a noise floor tracker learnt: the input to the "Background noise" judgement. */
struct NoiseFloorReading
{
    /** A steady broadband floor clearly under the programme: a fault worth reporting. */
    bool found = false;
    /** The floor's level, dBFS (full-scale sine 0 dB). */
    float floorDb = -120.0f;
    /** The programme's level, gated as loudness gates, same scale. */
    float programmeDb = -120.0f;
    float snrDb = 0.0f;
};

struct NoiseHeard
{
    bool found = false;
    /** The steady floor heard where the programme is quiet, dBFS. */
    float floorDb = -120.0f;
    /** The gated programme level over that floor. */
    float snrDb = 0.0f;
};

struct BandLimitHeard
{
    bool found = false;
    /** Where the spectrum falls away. */
    float cutoffHz = 0.0f;
};

struct PolarityHeard
{
    bool found = false;
    /** The channels' correlation where stereo recordings agree most, below a few hundred hertz. */
    float correlation = 0.0f;
};

struct ClicksHeard
{
    bool found = false;
    /** Clicks a minute of the input heard so far. */
    float perMinute = 0.0f;
    EventLog events;
};

struct ClippingHeard
{
    bool found = false;
    /** Samples at the ceiling, every channel counted. */
    std::int64_t clippedSamples = 0;
    int runs = 0;
    /** The magnitude the clipped samples sit at, as a fraction of full scale. */
    float ceiling = 0.0f;
};

struct PlosivesHeard
{
    bool found = false;
    EventLog events;
};

/** What the repair ear heard, as the engine plans from it and the reports print it. */
struct RepairHearing
{
    /** Hear Defects (or Repair) was on: these figures are meant. */
    bool listening = false;
    HumHeard hum;
    DcHeard dc;
    NoiseHeard noise;
    BandLimitHeard bandLimit;
    PolarityHeard polarity;
    ClicksHeard clicks;
    ClippingHeard clipping;
    PlosivesHeard plosives;
};

bool operator== (const RepairHearing& a, const RepairHearing& b) noexcept;
inline bool operator!= (const RepairHearing& a, const RepairHearing& b) noexcept { return ! (a == b); }

inline const RepairHearing kNoRepairHeard {};

/** One fault found, with how much it matters (0..1): what lists and cards order by. */
struct RepairFinding
{
    RepairKind kind = RepairKind::Hum;
    float severity = 0.0f;
};

using RepairFindings = FixedList<RepairFinding, static_cast<std::size_t> (RepairKind::Count)>;

/** The faults found, strongest first. */
RepairFindings repairFindings (const RepairHearing& hearing) noexcept;

} // namespace tessivo
