#pragma once

#include "core/plan/PlanVocabulary.h"
#include "core/util/FixedList.h"
#include "core/util/FixedText.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo
{

/** The chain has room for this many actions; a plan holds no more. */
constexpr std::size_t kMaxPlanActions = 16;

/** A diagnosis or a reason. */
using PlanText = FixedText<255>;

/** A processor or move word outside the vocabulary, kept for the validator's message. */
using PlanWord = FixedText<47>;

/** One move of a plan, carried out by one processor. Field names are the plan JSON keys. */
struct PlanAction
{
    PlanStage processor = PlanStage::Unknown;
    PlanMove move = PlanMove::Unknown;
    float frequency_hz = 0.0f;
    float gain_db = 0.0f;
    float q = 0.0f;
    float amount = 0.0f;
    PlanText reason;
    /** The JSON's own words when processor or move lie outside the vocabulary; empty otherwise. */
    PlanWord processorWord;
    PlanWord moveWord;
};

/** The processor's plan word, or the unknown word it was read as. */
std::string_view processorText (const PlanAction& action) noexcept;

/** The move's plan word, or the unknown word it was read as. */
std::string_view moveText (const PlanAction& action) noexcept;

/** A move the chain turns into an EQ cut filter (peaking, or a shelf for low_cut) on the eq processor, which
    reads frequency, gain and Q. */
bool isEqCutMove (const PlanAction& action) noexcept;

/** An action of the vocabulary: the processor is the one that carries the move. */
PlanAction makeAction (PlanMove move, float frequencyHz, float gainDb, float q, float amount,
                       std::string_view reason) noexcept;

/** An action as a plan document words it: an unknown processor or move keeps its word (shortened if need
    be) so the validator can name it. */
PlanAction actionFromWords (std::string_view processor, std::string_view move, float frequencyHz,
                            float gainDb, float q, float amount, std::string_view reason) noexcept;

using PlanActions = FixedList<PlanAction, kMaxPlanActions>;

/** What every planner produces and the processing chain consumes. Fixed size: copying one never
    allocates. */
struct MixPlan
{
    PlanText diagnosis;
    PlanActions actions;
    float confidence = 0.0f;
};

struct ValidationResult
{
    bool ok = true;
    std::vector<std::string> errors;
};

struct PlanParseResult
{
    bool ok = false;
    MixPlan plan;
    std::vector<std::string> errors;
    /** What the lenient reading papered over (wrong types, missing fields, unknown or repeated keys), each
        naming its place, e.g. "actions[0].amount"; they never make a plan fail. */
    std::vector<std::string> warnings;
};

/** Exact equality, field by field and in order; used to skip re-installing an unchanged plan. */
bool operator== (const PlanAction& a, const PlanAction& b);
inline bool operator!= (const PlanAction& a, const PlanAction& b)
{
    return ! (a == b);
}
bool operator== (const MixPlan& a, const MixPlan& b);
inline bool operator!= (const MixPlan& a, const MixPlan& b)
{
    return ! (a == b);
}

} // namespace tessivo
