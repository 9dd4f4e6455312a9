#pragma once

#include <cstdint>
#include <string_view>

namespace tessivo
{

/** The processors a plan may name. Unknown stands for a word outside the vocabulary (read from JSON). */
enum class PlanStage : std::uint8_t
{
    Eq,
    Compressor,
    DeEsser,
    Gate,
    Saturation,
    Stereo,
    Limiter,
    /** Repairs of the recording's faults: a stage of its own, before the mix chain. */
    Repair,
    Unknown
};

/** The moves a plan may make; each belongs to exactly one processor. */
enum class PlanMove : std::uint8_t
{
    LowMidCut,
    PresenceSoften,
    DeEss,
    GentleCompression,
    CleanupGate,
    SubtleSaturation,
    NarrowStereoLowEnd,
    LimiterCeiling,
    ResonanceCut,
    LowCut,
    HumRemoval,
    DcRemoval,
    NoiseReduction,
    ClickRepair,
    Declip,
    PlosiveCut,
    Unknown
};

/** One move of the vocabulary: its plan word, the processor that carries it and the fields it reads. */
struct MoveInfo
{
    PlanMove move;
    const char* name;
    PlanStage stage;
    bool usesFrequency;
    bool usesQ;
};

/** The plan word of a processor ("eq", "de_esser", ...); empty for Unknown. */
std::string_view stageName (PlanStage stage) noexcept;

/** The plan word of a move ("low_mid_cut", ...); empty for Unknown. */
std::string_view moveName (PlanMove move) noexcept;

/** The processor a word names (exact, case-sensitive); Unknown for any other word. */
PlanStage stageFromName (std::string_view word) noexcept;

/** The move a word names (exact, case-sensitive); Unknown for any other word. */
PlanMove moveFromName (std::string_view word) noexcept;

/** The table entry of a known move; nullptr for Unknown. */
const MoveInfo* moveInfo (PlanMove move) noexcept;

} // namespace tessivo
