#include "core/repair/RepairStage.h"

#include <algorithm>

namespace tessivo
{
namespace
{

constexpr double kDcGlideSeconds = 0.05;
// The reducer's full depth is its gain floor: a plan's deeper figure is the same move.
constexpr float kNoiseDepthDb = static_cast<float> (NoiseReducer::kGainFloorDb);

} // namespace

void RepairStage::prepare (double sampleRate, int numChannels)
{
    const bool usable = reducer.prepare (sampleRate, numChannels);
    rate = usable ? sampleRate : 48000.0;
    hum.prepare (rate, numChannels);
    plosiveCut.prepare (rate);
    latencySamples = usable ? latencyFor (sampleRate) : 0;
    reset();
}

void RepairStage::reset() noexcept
{
    hum.reset();
    reducer.reset();
    plosiveCut.reset();
    humAmount = dcAmount = noiseDepth = 0.0f;
    clickAmount = clipAmount = plosiveAmount = 0.0f;
    dcApplied = {};
    dcGlide = 0.0f;
}

void RepairStage::forget() noexcept
{
    hum.reset();
    reducer.forget();
}

void RepairStage::setPlan (const MixPlan& plan, const HumHeard& heardHum) noexcept
{
    humAmount = dcAmount = noiseDepth = 0.0f;
    clickAmount = clipAmount = plosiveAmount = 0.0f;
    for (const auto& action : plan.actions)
    {
        if (action.processor != PlanStage::Repair)
            continue;
        switch (action.move)
        {
        case PlanMove::HumRemoval:
            humAmount = action.amount;
            // The canceller follows the hum's drift from the frequency planned; the ear's harmonics say which
            // to take.
            hum.setTarget (action.frequency_hz, heardHum.found ? heardHum.harmonicMask : 1u);
            break;
        case PlanMove::DcRemoval: dcAmount = action.amount; break;
        case PlanMove::NoiseReduction:
            noiseDepth = std::clamp (action.amount * action.gain_db / kNoiseDepthDb, 0.0f, 1.0f);
            break;
        case PlanMove::ClickRepair: clickAmount = action.amount; break;
        case PlanMove::Declip: clipAmount = action.amount; break;
        case PlanMove::PlosiveCut:
            plosiveAmount = action.amount;
            plosiveCut.setFrequency (action.frequency_hz);
            break;
        default: break;
        }
    }
}

void RepairStage::listen (const float* const* channels, int numChannels, int numSamples) noexcept
{
    reducer.analyse (channels, numChannels, numSamples);
}

void RepairStage::process (float* const* channels, int numChannels, int numSamples, const RepairEar& ear,
                           bool bypassed) noexcept
{
    removeDc (channels, numChannels, numSamples, ear.dc(), bypassed ? 0.0f : dcAmount);
    hum.process (channels, numChannels, numSamples, bypassed ? 0.0f : humAmount);
    reducer.process (channels, numChannels, numSamples, bypassed ? 0.0f : noiseDepth);
    applyEvents (channels, numChannels, numSamples, ear.track(), bypassed);
}

void RepairStage::applyEvents (float* const* channels, int numChannels, int numSamples, const RepairTrack& track,
                               bool bypassed) noexcept
{
    // The block leaving the reducer is the input heard a latency ago.
    const auto first = track.heard() - numSamples - latencySamples;
    const float clicks = bypassed ? 0.0f : clickAmount;
    const float clipped = bypassed ? 0.0f : clipAmount;
    if (clicks > 0.0f || clipped > 0.0f)
    {
        const int used = std::min (numChannels, track.channels());
        for (int c = 0; c < used; ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto at = first + i;
                if (track.holds (at))
                    channels[c][i] += clicks * track.fix (RepairTrack::Fix::Click, c, at) +
                                      clipped * track.fix (RepairTrack::Fix::Clip, c, at);
            }
    }
    // The cut runs while its move does, so its filter is ready for a pop, and until it has faded out.
    if (plosiveAmount > 0.0f || plosiveCut.isOpen())
        plosiveCut.process (channels, numChannels, numSamples, track, first, bypassed ? 0.0f : plosiveAmount);
}

void RepairStage::removeDc (float* const* channels, int numChannels, int numSamples, const DcMeter& dc,
                            float amount) noexcept
{
    if (amount <= 0.0f && dcGlide <= 0.0f)
        return;
    const int used = std::min ({ numChannels, dc.channels(), 2 });
    const float step = static_cast<float> (1.0 / (kDcGlideSeconds * rate));
    float glide = dcGlide;
    for (int c = 0; c < used; ++c)
    {
        // The offset moves from where it was to the meter's newest estimate across the block, and its share
        // glides in and out, so neither steps.
        const float from = dcApplied[static_cast<std::size_t> (c)];
        const float to = static_cast<float> (dc.offset (c));
        const float slope = (to - from) / static_cast<float> (std::max (1, numSamples));
        glide = dcGlide;
        for (int i = 0; i < numSamples; ++i)
        {
            glide += std::clamp (amount - glide, -step, step);
            channels[c][i] -= glide * (from + slope * static_cast<float> (i + 1));
        }
        dcApplied[static_cast<std::size_t> (c)] = to;
    }
    dcGlide = glide;
}

} // namespace tessivo
