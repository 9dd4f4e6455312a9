#include "core/repair/RepairEar.h"

#include "core/repair/RepairStage.h"
#include "core/util/SimdMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr int kChunk = 256;
constexpr double kQuickFrameSeconds = 0.8;
constexpr double kFineFrameSeconds = 1.5;
constexpr double kProgrammeBlockSeconds = 0.4;
// BS.1770 reads a mean square m as -0.691 + 10 log10 (m); a full-scale sine (m = 0.5) is 0 dB here.
constexpr double kLufsToSineDb = 0.691 + 3.0103;
// A hum further under the programme than this is inaudible: not a fault.
constexpr float kAudibleHumDb = 50.0f;
constexpr double kDcSeconds = 1.5;
// An offset shows alone in a track's pauses; without pauses a waveform's own lean (a pulse wave, an 808's
// tail) shows too, and only a larger offset stands out from it.
constexpr float kDcFoundOffset = 0.004f;
constexpr float kDcFoundWithoutPauses = 0.008f;
constexpr float kDcKeptShare = 0.75f;
constexpr double kPolaritySeconds = 1.0;
constexpr float kPolarityFound = -0.5f;
constexpr float kPolarityKept = -0.4f;
// A source's cut-off settles over seconds of frames: judged every fourth judgement, once a second.
constexpr int kJudgementsPerBandwidth = 4;
// One click may be a sound of the music; two make a fault (none of 369 clean rendered stems shows two).
constexpr int kClicksFound = 2;
// An unclipped track reaches its peak once or twice; clipping puts many samples there, in runs.
constexpr std::int64_t kClippedSamplesFound = 16;
constexpr int kClippedRunsFound = 4;
constexpr int kPlosivesFound = 2;

float roundTo (double value, double step) noexcept
{
    return static_cast<float> (std::round (value / step) * step);
}

} // namespace

void RepairEar::prepare (double sampleRate, int numChannels, int maxBlock)
{
    // Outside the rates the processor takes, the ear hears nothing rather than size itself on nonsense.
    usable = sampleRate >= 8000.0 && sampleRate <= 768000.0;
    rate = usable ? sampleRate : 48000.0;
    channelCount = std::max (1, numChannels);
    decimator.prepare (rate);
    quickHum.prepare (decimator.outputRate(), kQuickFrameSeconds);
    fineHum.prepare (decimator.outputRate(), kFineFrameSeconds);
    dcMeter.prepare (rate, std::min (channelCount, 2));
    polarityMeter.prepare (rate);
    bandwidthMeter.prepare (rate, channelCount);
    programmeBlock = std::max (1, static_cast<int> (kProgrammeBlockSeconds * rate));
    // The stage reads a block's positions a latency late; the click detector fits its model on the history.
    const int latency = RepairStage::latencyFor (rate);
    events.prepare (channelCount, std::max (1, maxBlock) + 2 * latency + ArModel::kMaxFitLength);
    clicks.prepare (rate, latency);
    plosives.prepare (rate);
    reset();
}

void RepairEar::reset() noexcept
{
    decimator.reset();
    quickHum.reset();
    fineHum.reset();
    dcMeter.reset();
    polarityMeter.reset();
    bandwidthMeter.reset();
    events.reset();
    clicks.reset();
    clips.reset();
    plosives.reset();
    programme.clear();
    programmeSquares = 0.0;
    programmeFill = 0;
    untilJudgement = static_cast<int> (kJudgementSeconds * rate);
    judgementsToBandwidth = 0;
    lastHum = {};
    previous = {};
}

bool RepairEar::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const int used = std::min (numChannels, channelCount);
    if (! usable || used <= 0 || numSamples <= 0)
        return false;
    dcMeter.process (channels, used, numSamples);
    if (used >= 2)
        polarityMeter.process (channels[0], channels[1], numSamples);
    bandwidthMeter.process (channels, used, numSamples);
    events.append (channels, used, numSamples);
    clicks.process (events);
    clips.process (events, clicks.model());
    plosives.process (events, voice);

    std::array<float, kChunk> mix {};
    std::array<float, kChunk> decimated {};
    const float scale = 1.0f / static_cast<float> (used);
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        std::fill (mix.begin(), mix.begin() + n, 0.0f);
        // A chunk's squares add up in float lanes, then in double across chunks.
        simd::Float4 lanes {};
        double squares = 0.0;
        for (int c = 0; c < used; ++c)
        {
            const float* x = channels[c] + start;
            int i = 0;
            for (; i + 4 <= n; i += 4)
            {
                const auto v = simd::load (x + i);
                simd::store (mix.data() + i, simd::load (mix.data() + i) + v * scale);
                lanes += v * v;
            }
            for (; i < n; ++i)
            {
                mix[static_cast<std::size_t> (i)] += x[i] * scale;
                squares += static_cast<double> (x[i]) * x[i];
            }
        }
        squares += static_cast<double> (lanes[0]) + lanes[1] + lanes[2] + lanes[3];
        if (std::isfinite (squares))
            programmeSquares += squares / used;
        // The programme level is gated per 0.4 s block, as loudness is.
        programmeFill += n;
        if (programmeFill >= programmeBlock)
        {
            programme.add (programmeSquares / programmeFill);
            programmeSquares = 0.0;
            programmeFill = 0;
        }
        const int produced = decimator.process (mix.data(), n, decimated.data());
        quickHum.process (decimated.data(), produced);
        fineHum.process (decimated.data(), produced);
    }

    untilJudgement -= numSamples;
    if (untilJudgement > 0)
        return false;
    untilJudgement = static_cast<int> (kJudgementSeconds * rate);
    return true;
}

RepairHearing RepairEar::judge (const NoiseFloorReading& noise) noexcept
{
    RepairHearing heard;
    heard.listening = true;

    // A hum is reported once two judgements in a row hear it, so one early frame of a held note cannot.
    const auto fine = fineHum.judge();
    const auto hum = fine.found ? fine : quickHum.judge();
    const bool confirmed = hum.found && (lastHum.found || previous.hum.found);
    lastHum = hum;
    // The programme's level is read only for a hum to hold against it.
    const auto programmeDb = [this]
    {
        const double lufs = programme.integratedLufs();
        return std::isfinite (lufs) ? lufs + kLufsToSineDb : -120.0;
    };
    if (confirmed && hum.levelDb >= programmeDb() - kAudibleHumDb)
    {
        heard.hum = lastHum;
        heard.hum.frequencyHz = roundTo (lastHum.frequencyHz, 0.01);
        heard.hum.levelDb = roundTo (lastHum.levelDb, 0.1);
    }

    dcMeter.update();
    if (dcMeter.seconds() >= kDcSeconds)
    {
        const int channels = dcMeter.channels();
        float largest = 0.0f;
        heard.dc.channels = channels;
        for (int c = 0; c < channels; ++c)
        {
            const double offset = dcMeter.offset (c);
            heard.dc.offset[static_cast<std::size_t> (c)] = roundTo (offset, 1.0e-4);
            // An offset moves the whole track's mean with it; a quiet passage's lean alone is the music's.
            if (offset * dcMeter.overallMean (c) > 0.5 * offset * offset)
                largest = std::max (largest, std::abs (static_cast<float> (offset)));
        }
        const float found = dcMeter.pauses() ? kDcFoundOffset : kDcFoundWithoutPauses;
        heard.dc.found = largest >= (previous.dc.found ? kDcKeptShare * found : found);
        if (! heard.dc.found)
            heard.dc = {};
    }

    if (polarityMeter.seconds() >= kPolaritySeconds)
    {
        const auto correlation = roundTo (polarityMeter.correlation(), 0.01);
        if (correlation <= (previous.polarity.found ? kPolarityKept : kPolarityFound))
            heard.polarity = { true, correlation };
    }

    if (judgementsToBandwidth-- == 0)
    {
        judgementsToBandwidth = kJudgementsPerBandwidth - 1;
        heard.bandLimit = bandwidthMeter.judge();
        if (heard.bandLimit.found)
            heard.bandLimit.cutoffHz = roundTo (heard.bandLimit.cutoffHz, 10.0);
    }
    else
    {
        heard.bandLimit = previous.bandLimit;
    }

    const auto& clickEvents = clicks.events();
    if (clickEvents.count >= kClicksFound)
    {
        const double minutes = static_cast<double> (events.heard()) / rate / 60.0;
        heard.clicks = { true, roundTo (clickEvents.count / std::max (minutes, 1.0e-9), 0.1), clickEvents };
    }
    if (clips.clippedSamples() >= kClippedSamplesFound && clips.runs() >= kClippedRunsFound)
        heard.clipping = { true, clips.clippedSamples(), clips.runs(), roundTo (clips.ceiling(), 0.001) };
    if (plosives.events().count >= kPlosivesFound)
        heard.plosives = { true, plosives.events() };

    if (noise.found)
        heard.noise = { true, roundTo (noise.floorDb, 0.1), roundTo (noise.snrDb, 0.1) };

    previous = heard;
    return heard;
}

} // namespace tessivo
