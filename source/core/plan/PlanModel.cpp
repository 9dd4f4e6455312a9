/*
 * Converts plan actions between the vocabulary enums and the words a plan document uses, and
 * compares actions and plans field by field. An action whose processor or move is Unknown carries
 * the word it was read as in processorWord or moveWord, and the text functions fall back to that
 * word so messages can name it. makeAction takes the processor from the move table, and
 * actionFromWords then replaces it with the named one.
 */
#include "core/plan/PlanModel.h"

namespace tessivo
{

std::string_view processorText (const PlanAction& action) noexcept
{
    // For a known stage the stored word is ignored; actionFromWords leaves it empty then anyway.
    return action.processor == PlanStage::Unknown ? action.processorWord.view()
                                                  : stageName (action.processor);
}

std::string_view moveText (const PlanAction& action) noexcept
{
    return action.move == PlanMove::Unknown ? action.moveWord.view() : moveName (action.move);
}

bool isEqCutMove (const PlanAction& action) noexcept
{
    return action.processor == PlanStage::Eq
           && (action.move == PlanMove::LowMidCut || action.move == PlanMove::PresenceSoften
               || action.move == PlanMove::ResonanceCut || action.move == PlanMove::LowCut);
}

PlanAction makeAction (PlanMove move, float frequencyHz, float gainDb, float q, float amount,
                       std::string_view reason) noexcept
{
    PlanAction action;
    const auto* info = moveInfo (move);
    // An Unknown move has no table entry, so its processor starts as Unknown too.
    action.processor = info != nullptr ? info->stage : PlanStage::Unknown;
    action.move = move;
    action.frequency_hz = frequencyHz;
    action.gain_db = gainDb;
    action.q = q;
    action.amount = amount;
    // A reason longer than PlanText's capacity is stored shortened; the JSON parser detects that
    // by comparing the stored length with the input's.
    action.reason.assign (reason);
    return action;
}

PlanAction actionFromWords (std::string_view processor, std::string_view move, float frequencyHz,
                            float gainDb, float q, float amount, std::string_view reason) noexcept
{
    // The processor is the one named, which need not be the move's own stage.
    PlanAction action = makeAction (moveFromName (move), frequencyHz, gainDb, q, amount, reason);
    action.processor = stageFromName (processor);
    if (action.processor == PlanStage::Unknown)
        action.processorWord.assign (processor);
    if (action.move == PlanMove::Unknown)
        action.moveWord.assign (move);
    return action;
}

bool operator== (const PlanAction& a, const PlanAction& b)
{
    return a.processor == b.processor && a.move == b.move && a.frequency_hz == b.frequency_hz &&
           a.gain_db == b.gain_db && a.q == b.q && a.amount == b.amount && a.reason == b.reason &&
           a.processorWord == b.processorWord && a.moveWord == b.moveWord;
}

bool operator== (const MixPlan& a, const MixPlan& b)
{
    return a.diagnosis == b.diagnosis && a.confidence == b.confidence && a.actions == b.actions;
}

} // namespace tessivo
