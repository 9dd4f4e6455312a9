/*
 * Turns the host's raw parameter values into the settings one block reads. Each value goes through
 * one lambda that checks it against its table entry. The settings then read it as a switch, as a
 * 0..1 factor from a percent, or in its own unit.
 */
#include "core/engine/ProcessorSettings.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

ParameterValues defaultParameterValues() noexcept
{
    ParameterValues values {};
    for (std::size_t i = 0; i < kParameterCount; ++i)
        values[i] = kParameters[i].defaultValue;
    return values;
}

ProcessorSettings settingsFromValues (const ParameterValues& raw) noexcept
{
    // Indexes both kParameters and raw by the enum's value, so Param must follow table order.
    const auto value = [&raw] (Param p)
    {
        const auto index = static_cast<std::size_t> (p);
        const auto& parameter = kParameters[index];
        // A finite switch value passes unchanged, so 0.7 still reads as on. A non-finite switch
        // value, or any other kind, goes through sanitiseParameterValue.
        const float v = raw[index];
        // Switches keep their "on above 0.5" reading; everything else is taken as the parameter takes it.
        return parameter.kind == ParameterKind::Bool && std::isfinite (v)
                   ? v
                   : sanitiseParameterValue (parameter, v);
    };
    const auto isOn = [&value] (Param p) { return value (p) > 0.5f; };
    // Percent to factor: 50 gives 0.5, and anything past 100 after sanitising still stops at 1.
    const auto factor = [&value] (Param p) { return std::clamp (value (p) * 0.01f, 0.0f, 1.0f); };

    ProcessorSettings s;
    s.role = roleForChoice (value (Param::TrackRole));
    s.inputGainDb = value (Param::InputGainDb);
    s.outputGainDb = value (Param::OutputGainDb);
    s.applyPlan = isOn (Param::ApplyPlan);
    s.cleanupAmount = factor (Param::CleanupAmount);
    s.modules.eqEnabled = isOn (Param::EqEnabled);
    s.modules.gateEnabled = isOn (Param::GateEnabled);
    s.modules.deEsserEnabled = isOn (Param::DeEsserEnabled);
    s.modules.compressorEnabled = isOn (Param::CompressorEnabled);
    s.modules.saturationEnabled = isOn (Param::SaturationEnabled);
    s.modules.eqAmount = factor (Param::EqAmount);
    s.modules.gateAmount = factor (Param::GateAmount);
    s.modules.deEsserAmount = factor (Param::DeEsserAmount);
    s.modules.compressorAmount = factor (Param::CompressorAmount);
    s.modules.saturationAmount = factor (Param::SaturationAmount);
    s.delay.enabled = isOn (Param::DelayEnabled);
    s.delay.timeMs = value (Param::DelayTimeMs);
    // Feedback has its own cap: 90 percent becomes 0.85, not 0.9.
    s.delay.feedback = std::clamp (value (Param::DelayFeedback) * 0.01f, 0.0f, 0.85f);
    s.delay.mix = factor (Param::DelayMix);
    s.levelMatch = isOn (Param::LevelMatch);
    s.compare = isOn (Param::Compare);
    s.spectralListening = isOn (Param::SpectralListening);
    s.repair.enabled = isOn (Param::RepairEnabled);
    // Repairing is judged on what is heard, so Repair implies hearing.
    s.repair.listening = isOn (Param::RepairListening) || s.repair.enabled;
    s.repair.amount = factor (Param::RepairAmount);
    s.toneMatch = isOn (Param::ToneMatch);
    s.toneMatchAmount = factor (Param::ToneMatchAmount);
    return s;
}

} // namespace tessivo
