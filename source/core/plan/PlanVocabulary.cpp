/*
 * Holds the plan vocabulary in two constant tables and maps enum values to plan words and back.
 * Both tables are indexed by enum value, so their order must match PlanStage and PlanMove exactly;
 * each Unknown enumerator lies one past its table's end and is caught by the bounds checks. Word
 * lookups are linear, exact, case-sensitive scans.
 */
#include "core/plan/PlanVocabulary.h"

#include <array>

namespace tessivo
{
namespace
{

constexpr std::array<const char*, 8> kStageNames { "eq",         "compressor", "de_esser", "gate",
                                                   "saturation", "stereo",     "limiter",  "repair" };

// Fields are move, word, stage, usesFrequency and usesQ: only the four eq moves read Q, while
// de_ess, hum_removal and plosive_cut read frequency alone.
constexpr std::array<MoveInfo, 16> kMoves { {
    { PlanMove::LowMidCut, "low_mid_cut", PlanStage::Eq, true, true },
    { PlanMove::PresenceSoften, "presence_soften", PlanStage::Eq, true, true },
    { PlanMove::DeEss, "de_ess", PlanStage::DeEsser, true, false },
    { PlanMove::GentleCompression, "gentle_compression", PlanStage::Compressor, false, false },
    { PlanMove::CleanupGate, "cleanup_gate", PlanStage::Gate, false, false },
    { PlanMove::SubtleSaturation, "subtle_saturation", PlanStage::Saturation, false, false },
    { PlanMove::NarrowStereoLowEnd, "narrow_stereo_low_end", PlanStage::Stereo, false, false },
    { PlanMove::LimiterCeiling, "limiter_ceiling", PlanStage::Limiter, false, false },
    { PlanMove::ResonanceCut, "resonance_cut", PlanStage::Eq, true, true },
    { PlanMove::LowCut, "low_cut", PlanStage::Eq, true, true },
    { PlanMove::HumRemoval, "hum_removal", PlanStage::Repair, true, false },
    { PlanMove::DcRemoval, "dc_removal", PlanStage::Repair, false, false },
    { PlanMove::NoiseReduction, "noise_reduction", PlanStage::Repair, false, false },
    { PlanMove::ClickRepair, "click_repair", PlanStage::Repair, false, false },
    { PlanMove::Declip, "declip", PlanStage::Repair, false, false },
    { PlanMove::PlosiveCut, "plosive_cut", PlanStage::Repair, true, false },
} };

} // namespace

std::string_view stageName (PlanStage stage) noexcept
{
    const auto index = static_cast<std::size_t> (stage);
    // Unknown is 8, one past the last name, so it gets the empty view.
    return index < kStageNames.size() ? kStageNames[index] : std::string_view();
}

std::string_view moveName (PlanMove move) noexcept
{
    const auto* info = moveInfo (move);
    return info != nullptr ? info->name : std::string_view();
}

PlanStage stageFromName (std::string_view word) noexcept
{
    for (std::size_t i = 0; i < kStageNames.size(); ++i)
        if (word == kStageNames[i])
            return static_cast<PlanStage> (i);
    return PlanStage::Unknown;
}

PlanMove moveFromName (std::string_view word) noexcept
{
    for (const auto& info : kMoves)
        if (word == info.name)
            return info.move;
    return PlanMove::Unknown;
}

const MoveInfo* moveInfo (PlanMove move) noexcept
{
    const auto index = static_cast<std::size_t> (move);
    // Unknown is 16 and gets nullptr, so callers must check before reading the entry.
    return index < kMoves.size() ? &kMoves[index] : nullptr;
}

} // namespace tessivo
