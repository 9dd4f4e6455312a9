#pragma once

#include "core/analysis/AnalysisTypes.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace tessivo
{

enum class ParameterKind
{
    Float,
    Bool,
    Choice
};

/** One host parameter: everything the layout, the settings, the editor and the command line read. */
struct ParameterInfo
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float minimum;
    float maximum;
    float step;
    float defaultValue;
    /** Shown after the value ("dB", "%", "ms"); empty for switches and the role menu. */
    const char* unit;
};

/** Positions in the table, which is also the order hosts see. */
enum class Param : std::size_t
{
    TrackRole,
    InputGainDb,
    OutputGainDb,
    CleanupAmount,
    ApplyPlan,
    EqEnabled,
    GateEnabled,
    DeEsserEnabled,
    CompressorEnabled,
    SaturationEnabled,
    EqAmount,
    GateAmount,
    DeEsserAmount,
    CompressorAmount,
    SaturationAmount,
    DelayEnabled,
    DelayTimeMs,
    DelayFeedback,
    DelayMix,
    LevelMatch,
    Compare,
    SpectralListening,
    RepairListening,
    RepairEnabled,
    RepairAmount,
    ToneMatch,
    ToneMatchAmount,
    Count
};

constexpr std::size_t kParameterCount = static_cast<std::size_t> (Param::Count);

/** The roles the "trackRole" menu offers, in menu order: the parameter's value is the index. */
inline constexpr std::array<TrackRole, 9> kRoleChoices {
    TrackRole::Auto, TrackRole::Vocal, TrackRole::Drums,  TrackRole::Bass,  TrackRole::Guitar,
    TrackRole::Keys, TrackRole::Synth, TrackRole::AdLibs, TrackRole::Master
};

inline constexpr std::array<ParameterInfo, kParameterCount> kParameters { {
    { "trackRole", "Track Role", ParameterKind::Choice, 0.0f, 8.0f, 1.0f, 0.0f, "" },
    { "inputGainDb", "Input Gain", ParameterKind::Float, -24.0f, 24.0f, 0.1f, 0.0f, "dB" },
    { "outputGainDb", "Output Gain", ParameterKind::Float, -24.0f, 24.0f, 0.1f, 0.0f, "dB" },
    { "cleanupAmount", "Cleanup Amount", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 100.0f, "%" },
    { "applyPlan", "Apply Safe Plan", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, "" },
    { "eqEnabled", "EQ Enabled", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, "" },
    { "gateEnabled", "Gate Enabled", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "deEsserEnabled", "De-esser Enabled", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, "" },
    { "compressorEnabled", "Compressor Enabled", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, "" },
    { "saturationEnabled", "Saturation Enabled", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "eqAmount", "EQ Amount", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 100.0f, "%" },
    { "gateAmount", "Gate Amount", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 100.0f, "%" },
    { "deEsserAmount", "De-esser Amount", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 100.0f, "%" },
    { "compressorAmount", "Compressor Amount", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 100.0f, "%" },
    { "saturationAmount", "Saturation Amount", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 100.0f, "%" },
    { "delayEnabled", "Delay Enabled", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "delayTimeMs", "Delay Time", ParameterKind::Float, 1.0f, 2000.0f, 1.0f, 250.0f, "ms" },
    { "delayFeedback", "Delay Feedback", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 20.0f, "%" },
    { "delayMix", "Delay Mix", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 15.0f, "%" },
    { "levelMatch", "Level Match", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "compare", "Compare", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "spectralListening", "Spectral Listening", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "repairListening", "Hear Defects", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "repairEnabled", "Repair", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "repairAmount", "Repair Amount", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 100.0f, "%" },
    { "toneMatch", "Tone Match", ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 0.0f, "" },
    { "toneMatchAmount", "Tone Match Amount", ParameterKind::Float, 0.0f, 100.0f, 1.0f, 100.0f, "%" },
} };

constexpr const ParameterInfo& parameterInfo (Param p) noexcept
{
    return kParameters[static_cast<std::size_t> (p)];
}

/** A bool parameter's default as a switch. */
constexpr bool defaultSwitch (Param p) noexcept
{
    return parameterInfo (p).defaultValue > 0.5f;
}

/** A percent parameter's default as a factor. */
constexpr float defaultFactor (Param p) noexcept
{
    return parameterInfo (p).defaultValue * 0.01f;
}

/** The table entry with this identifier; nullptr for any other. */
const ParameterInfo* findParameter (std::string_view id) noexcept;

/** The role a "trackRole" value selects; Auto outside the menu. */
TrackRole roleForChoice (float value) noexcept;

/** A value as the parameter takes it: a non-finite value becomes the default, any other is clamped to the
    range (and rounded for switches and menus). */
float sanitiseParameterValue (const ParameterInfo& parameter, float value) noexcept;

} // namespace tessivo
