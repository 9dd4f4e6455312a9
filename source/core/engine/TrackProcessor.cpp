#include "core/engine/TrackProcessor.h"

#include "core/analysis/PitchMemory.h"
#include "core/role/RoleSuggestion.h"
#include "core/util/NoDenormals.h"
#include "core/util/SimdMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr int kMaxAnalysisChannels = 16;
/** Detections are judged again after this many new gated frames (about two seconds), or a quarter of those
    already judged if more, up to about ten seconds: a long-term spectrum of many frames moves ever more
    slowly, each judgement scans every bell of every kind, and Analyze Track freezes the latest. */
constexpr std::uint32_t kFramesPerJudgement = 48;
constexpr std::uint32_t kMostFramesPerJudgement = 240;

bool judgementDue (std::uint32_t frames, std::uint32_t judgedAt) noexcept
{
    return frames >= judgedAt + std::clamp (judgedAt / 4, kFramesPerJudgement, kMostFramesPerJudgement);
}

float powerDb (float power) noexcept
{
    // Full-scale sine (power 0.5) reads 0 dB; silence sits at the display's floor.
    return 10.0f * std::log10 (std::max (2.0f * power, 1.0e-14f));
}

void bandsToDb (const BandLevels& power, BandLevels& db) noexcept
{
    for (std::size_t b = 0; b < power.size(); ++b)
        db[b] = powerDb (power[b]);
}

/** Nothing non-finite leaves the processor, whatever is switched on; finite samples pass bit for bit. */
void silenceNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = channels[c];
        for (int i = 0; i < numSamples; ++i)
            samples[i] = simd::finiteOrSilence (samples[i]);
    }
}

} // namespace

void TrackProcessor::prepare (double sampleRate, int maxBlock, int numChannels)
{
    currentSampleRate = sampleRate;
    const int channels = std::max (1, numChannels);
    delay.prepare (sampleRate, channels);
    // Sized up front so process does not allocate for blocks up to the announced size.
    blend.prepare (channels, maxBlock);
    repairEar.prepare (sampleRate, channels, maxBlock);
    repairStage.prepare (sampleRate, channels);
    prepareChains (channels);
    inputLoudness.prepare (sampleRate, channels);
    outputLoudness.prepare (sampleRate, channels);
    levelMatch.prepare (sampleRate, channels);
    inputSpectrum.prepare (sampleRate, channels);
    inputSpectrum.setRoleEvidence (&roleEvidence);
    roleEvidence.reset();
    outputSpectrum.prepare (sampleRate, channels);
    // The output is shown, never judged.
    outputSpectrum.setJudging (false);
    hearing = SpectralHearing {};
    dryDelay.prepare (RepairStage::latencyFor (sampleRate), channels);
    repairHearing = RepairHearing {};
    repairListened = false;
    toneMatch.prepare (sampleRate);
    toneBaseline = {};
    toneViewDue = true;
    reset();
}

TrackProcessor::~TrackProcessor()
{
    leaveTonePeers();
}

void TrackProcessor::joinTonePeers (TonePeers& registry, const std::string& name)
{
    leaveTonePeers();
    peerId.store (registry.join (name), std::memory_order_relaxed);
    peers.store (&registry, std::memory_order_release);
}

void TrackProcessor::leaveTonePeers()
{
    if (auto* registry = peers.exchange (nullptr))
        registry->leave (peerId.exchange (0));
}

void TrackProcessor::reset() noexcept
{
    rampsPrimed = false;
}

void TrackProcessor::prepareChains (int numChannels)
{
    chains.resize (static_cast<std::size_t> (std::max (1, numChannels)));
    for (auto& chain : chains)
    {
        chain.prepare (currentSampleRate, engine.state().chainPlan);
        chain.setToneFilters (toneMatch.sections());
    }
    repairStage.setPlan (engine.state().chainPlan, repairEar.hum());
    installedChainVersion = engine.state().chainVersion;
}

void TrackProcessor::process (float* const* channels, int numChannels, int numSamples,
                              const ProcessorSettings& settings) noexcept
{
    const ScopedNoDenormals noDenormals;

    takeRequests();

    const bool justEnabled = settings.applyPlan && ! previousApplyPlan;
    previousApplyPlan = settings.applyPlan;

    if (! rampsPrimed)
    {
        inputGain.reset (settings.inputGainDb);
        outputGain.reset (settings.outputGainDb);
        blend.reset (settings.cleanupAmount);
        rampsPrimed = true;
    }

    inputGain.setTargetDb (settings.inputGainDb);
    inputGain.process (channels, numChannels, numSamples);
    // Spectral Listening and Tone Match hear the track as it arrives, before anything of ours touches it.
    if (settings.spectralListening || settings.toneMatch)
        inputSpectrum.process (channels, numChannels, numSamples);
    waveform.push (channels, numChannels, numSamples);
    blend.captureDry (channels, numChannels, numSamples);
    if (settings.applyPlan && justEnabled)
    {
        engine.restart (generation.fetch_add (1) + 1);
        inputSpectrum.reset();
        toneBaseline = {};
        roleEvidence.reset();
        hearing = SpectralHearing {};
        repairEar.reset();
        repairHearing = RepairHearing {};
    }
    repair (channels, numChannels, numSamples, settings);
    matchTone (settings, numSamples);

    if (settings.applyPlan)
    {
        runChains (channels, numChannels, numSamples);
        delay.process (channels, numChannels, numSamples, settings.delay);
    }

    analyseBlock (channels, numChannels, numSamples, settings);

    blend.process (channels, numChannels, numSamples, settings.cleanupAmount);
    matchLevels (channels, numChannels, numSamples, settings);
    outputGain.setTargetDb (settings.outputGainDb);
    outputGain.process (channels, numChannels, numSamples);
    silenceNonFinite (channels, numChannels, numSamples);
    outputLoudness.process (channels, numChannels, numSamples);
    measureOutputSpectrum (channels, numChannels, numSamples, settings);
    publishSpectrum (settings);

    engine.copyStateTo (stateMailbox.writeSlot());
    stateMailbox.publish();
}

void TrackProcessor::measureOutputSpectrum (const float* const* channels, int numChannels, int numSamples,
                                            const ProcessorSettings& settings) noexcept
{
    const bool shown = outputSpectrumAlways || outputSpectrumViewers.load (std::memory_order_relaxed) > 0;
    // A view that opens starts from fresh frames, not from the audio before it closed.
    if (shown && ! measuredOutputSpectrum)
        outputSpectrum.reset();
    measuredOutputSpectrum = shown;
    if (shown && settings.spectralListening)
        outputSpectrum.process (channels, numChannels, numSamples);
}

int TrackProcessor::latencySamples (const ProcessorSettings& settings) const noexcept
{
    return settings.repair.enabled ? repairStage.latency() : 0;
}

void TrackProcessor::repair (float* const* channels, int numChannels, int numSamples,
                             const ProcessorSettings& settings) noexcept
{
    if (settings.repair.listening)
    {
        // Pops are listened for on a voice: one named so, or Auto heard as one.
        const auto& suggested = hearing.suggestion;
        const bool voice = settings.role == TrackRole::Vocal || settings.role == TrackRole::AdLibs ||
                           (settings.role == TrackRole::Auto && suggested.valid &&
                            (suggested.role == TrackRole::Vocal || suggested.role == TrackRole::AdLibs));
        repairEar.setVoice (voice);
        // The ear hears the input as it arrives; the reducer's floor comes from its own frames.
        if (repairEar.process (channels, numChannels, numSamples) || ! repairListened)
            repairHearing = repairEar.judge (repairStage.noiseReading());
        repairListened = true;
    }
    else if (repairListened)
    {
        repairHearing = RepairHearing {};
        repairListened = false;
    }

    const int latency = latencySamples (settings);
    runningLatency.store (latency, std::memory_order_relaxed);
    dryDelay.setDelay (latency);
    if (latency > 0)
    {
        std::array<float*, kMaxAnalysisChannels> dry {};
        const int delayed = std::min (numChannels, kMaxAnalysisChannels);
        for (int c = 0; c < delayed; ++c)
            dry[static_cast<std::size_t> (c)] = blend.dryChannel (c);
        dryDelay.process (dry.data(), delayed, numSamples);
        repairStage.process (channels, numChannels, numSamples, repairEar, ! settings.applyPlan);
    }
    else if (settings.repair.listening)
    {
        repairStage.listen (channels, numChannels, numSamples);
    }
}

void TrackProcessor::matchLevels (float* const* channels, int numChannels, int numSamples,
                                  const ProcessorSettings& settings) noexcept
{
    const int matched = std::min (numChannels, kMaxAnalysisChannels);
    if (numSamples <= 0 || matched <= 0)
        return;
    std::array<const float*, kMaxAnalysisChannels> dry {};
    for (int c = 0; c < matched; ++c)
        dry[static_cast<std::size_t> (c)] = blend.dryChannel (c);
    // The input is measured here from the dry copy, in one pass with the processed signal.
    levelMatch.process (channels, dry.data(), matched, numSamples, inputLoudness, settings.levelMatch,
                        settings.compare);
}

void TrackProcessor::matchTone (const ProcessorSettings& settings, int numSamples) noexcept
{
    const auto& stats = inputSpectrum.longTerm().statistics();
    if (referenceMailbox.pull())
    {
        const auto& request = referenceMailbox.readSlot();
        toneReference = request.spectrum;
        appliedReferenceSerial = request.serial;
        ++toneReferenceVersion;
        toneViewDue = true;
    }
    const auto learn = learnRequest.load (std::memory_order_acquire);
    if (learn != appliedLearnRequest)
    {
        appliedLearnRequest = learn;
        toneReference = averageToneSpectra (toneReference, toneSpectrumBetween (stats, toneBaseline));
        // The take played next is heard on its own, not averaged with the one just learnt.
        toneBaseline = stats;
        ++toneReferenceVersion;
        toneViewDue = true;
    }
    // Other instances may match to this track: it shows them what it has heard.
    auto* registry = peers.load (std::memory_order_relaxed);
    const auto self = peerId.load (std::memory_order_relaxed);
    if (registry != nullptr && self != 0 && stats.frames != publishedPeerFrames)
    {
        registry->publish (self, toneSpectrumOf (stats));
        publishedPeerFrames = stats.frames;
    }
    // Off and faded out, Tone Match leaves the chain exactly as it was.
    if (! settings.toneMatch && toneMatch.sections().empty() && publishedToneEnabled == settings.toneMatch)
    {
        if (toneViewDue)
            publishTone (settings, {}, {});
        return;
    }

    const auto track = toneSpectrumBetween (stats, toneBaseline);
    ToneSpectrum target;
    auto kind = ToneTargetKind::None;
    std::uint64_t version = toneReferenceVersion << 8;
    const auto followed = followedPeer.load (std::memory_order_relaxed);
    const bool peerHeard = registry != nullptr && followed != 0 && followed != self
                           && registry->read (followed, peerSpectrum) && ! peerSpectrum.empty();
    // A track chosen in the menu wins over the reference, which the choice keeps for later.
    if (peerHeard)
    {
        kind = ToneTargetKind::Peer;
        target = peerSpectrum;
        // The other track's spectrum grows every frame; it is fitted again as often as this one's.
        version ^= (followed << 24) ^ (peerSpectrum.frames / ToneMatch::kFramesPerFit);
    }
    else if (! toneReference.empty())
    {
        kind = ToneTargetKind::Reference;
        target = toneReference;
    }
    else
    {
        // The role's norm: the one Spectral Listening judges against, else the chosen role's.
        const auto norm = hearing.listening ? hearing.norm : normRoleFor (settings.role);
        kind = ToneTargetKind::Role;
        target = toneSpectrumOf (spectralNorm (norm));
        version |= static_cast<std::uint64_t> (norm);
    }

    ToneMatchControl control;
    control.enabled = settings.toneMatch && settings.modules.eqEnabled;
    control.amount = settings.toneMatchAmount;
    control.frozen = engine.state().frozen;
    const float scaleBefore = toneMatch.scale();
    if (toneMatch.process (track, target, kind, version, control, numSamples))
        for (auto& chain : chains)
            chain.setToneFilters (toneMatch.sections());
    if (toneViewDue || toneMatch.fitCount() != publishedToneFits || toneMatch.scale() != scaleBefore
        || publishedToneEnabled != settings.toneMatch)
        publishTone (settings, track, target);
}

void TrackProcessor::publishTone (const ProcessorSettings& settings, const ToneSpectrum& track,
                                  const ToneSpectrum& target) noexcept
{
    auto& view = toneMailbox.writeSlot();
    view.enabled = settings.toneMatch;
    view.kind = settings.toneMatch ? toneMatch.targetKind() : ToneTargetKind::None;
    view.target = target;
    view.track = track;
    view.curve = toneMatch.curve();
    view.filters = toneMatch.fit();
    view.scale = toneMatch.scale();
    view.reference = toneReference;
    view.referenceSerial = appliedReferenceSerial;
    toneMailbox.publish();
    publishedToneFits = toneMatch.fitCount();
    publishedToneEnabled = settings.toneMatch;
    toneViewDue = false;
}

void TrackProcessor::takeRequests() noexcept
{
    const auto requested = resetRequest.load (std::memory_order_acquire);
    if (requested != appliedResetRequest)
    {
        appliedResetRequest = requested;
        engine.reset (requested);
        inputSpectrum.reset();
        toneBaseline = {};
        outputSpectrum.reset();
        roleEvidence.reset();
        hearing = SpectralHearing {};
        repairEar.reset();
        repairStage.forget();
        repairHearing = RepairHearing {};
        // As after a restart, the next block with Apply Safe Plan on starts the memory afresh.
        previousApplyPlan = false;
    }

    if (freezeMailbox.pull())
    {
        const auto& frozen = freezeMailbox.readSlot();
        // A reset or restart after the freeze was accepted discarded the memory it describes.
        if (frozen.generation == generation.load (std::memory_order_acquire))
            engine.freeze (frozen);
    }

    // A frozen plan, or none after a reset, runs from this block on.
    syncChains();
}

void TrackProcessor::syncChains() noexcept
{
    const auto& state = engine.state();
    if (state.chainVersion == installedChainVersion)
        return;
    for (auto& chain : chains)
        chain.updatePlan (state.chainPlan);
    repairStage.setPlan (state.chainPlan, repairEar.hum());
    installedChainVersion = state.chainVersion;
}

void TrackProcessor::runChains (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Only a caller that never prepared us gets here short of chains; growing them is its cost.
    if (chains.size() < static_cast<std::size_t> (numChannels))
        prepareChains (numChannels);
    // Pairs of channels share SIMD lanes; each keeps its own chain state.
    int c = 0;
    for (; c + 1 < numChannels; c += 2)
        chains[static_cast<std::size_t> (c)].processStereo (chains[static_cast<std::size_t> (c + 1)],
                                                            channels[c], channels[c + 1], numSamples);
    if (c < numChannels)
        chains[static_cast<std::size_t> (c)].processMonoBuffer (channels[c], numSamples);
}

void TrackProcessor::analyseBlock (const float* const* channels, int numChannels, int numSamples,
                                   const ProcessorSettings& settings) noexcept
{
    const int measured = std::min (numChannels, kMaxAnalysisChannels);
    // Features and the pitch estimate in one pass; past kMaxAnalysisChannels the estimate still sees them
    // all.
    auto block = analysisEngine.measureBlock (channels, measured, numSamples, currentSampleRate);
    if (numChannels > kMaxAnalysisChannels)
        block.zeroCrossingHz =
            estimateZeroCrossingFrequency (channels, numChannels, numSamples, currentSampleRate);
    if (settings.spectralListening)
        listen (settings);
    else
        hearing = SpectralHearing {};
    engine.process (block.features, frequencyToPitchClass (block.zeroCrossingHz), numSamples,
                    currentSampleRate, settings.role, settings.modules, hearing, repairHearing, settings.repair);

    // A new live plan takes effect from the next block.
    syncChains();
}

void TrackProcessor::listen (const ProcessorSettings& settings) noexcept
{
    const auto& stats = inputSpectrum.longTerm().statistics();
    // The suggestion follows every new frame, so a short take gets one as soon as it has been heard.
    if (! hearing.listening || stats.frames != suggestedAtFrames)
    {
        hearing.suggestion = suggestRole (roleEvidence);
        suggestedAtFrames = stats.frames;
    }
    const auto& suggestion = hearing.suggestion;
    // Auto judges the track against the role it sounds like, once there is one.
    const auto norm = settings.role == TrackRole::Auto && suggestion.valid ? normRoleFor (suggestion.role)
                                                                           : normRoleFor (settings.role);
    if (hearing.listening && norm == hearing.norm && ! judgementDue (stats.frames, hearing.frames))
        return;
    hearing.listening = true;
    hearing.norm = norm;
    hearing.detections = detectSpectralProblems (stats, spectralNorm (norm), carriesVoices (norm));
    hearing.key = estimateKey (inputSpectrum.key().statistics());
    hearing.frames = stats.frames;
}

void TrackProcessor::publishSpectrum (const ProcessorSettings& settings) noexcept
{
    // The spectra change only when a frame completes: a view is published then, or when the switch or the
    // norm moves (off, one last view says so).
    const auto norm = hearing.listening ? hearing.norm : normRoleFor (settings.role);
    const bool changed = settings.spectralListening != published.listening ||
                         (settings.spectralListening &&
                          (inputSpectrum.frameCount() != published.inputFrames ||
                           outputSpectrum.frameCount() != published.outputFrames || norm != published.norm));
    if (! changed)
        return;
    published = { settings.spectralListening, inputSpectrum.frameCount(), outputSpectrum.frameCount(), norm };
    auto& view = spectrumMailbox.writeSlot();
    view.listening = settings.spectralListening;
    view.norm = norm;
    view.sampleRate = currentSampleRate;
    bandsToDb (inputSpectrum.shortTerm().bandPower(), view.inputDb);
    bandsToDb (outputSpectrum.shortTerm().bandPower(), view.outputDb);
    const auto& input = inputSpectrum.longTerm().statistics();
    const auto& output = outputSpectrum.longTerm().statistics();
    for (int b = 0; b < SpectralBands::kCount; ++b)
    {
        view.inputLongTermDb[static_cast<std::size_t> (b)] =
            powerDb (static_cast<float> (input.meanPower (b)));
        view.outputLongTermDb[static_cast<std::size_t> (b)] =
            powerDb (static_cast<float> (output.meanPower (b)));
    }
    spectrumMailbox.publish();
}

} // namespace tessivo
