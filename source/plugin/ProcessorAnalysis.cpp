#include "plugin/PluginProcessor.h"

namespace tessivo
{

void TessivoAudioProcessor::updateAnalysisAndPlan (const juce::AudioBuffer<float>&) {}
void TessivoAudioProcessor::updatePitchMemory (const juce::AudioBuffer<float>&) {}
std::string TessivoAudioProcessor::buildKeyHintText() const { return {}; }
void TessivoAudioProcessor::analyzeTrackSnapshot() {}

void TessivoAudioProcessor::resetAnalysisMemory()
{
    const juce::ScopedLock lock (stateLock);
    previousApplyPlan.store (false);
}

} // namespace tessivo
