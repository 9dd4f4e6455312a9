#pragma once

#include "core/repair/ArModel.h"
#include "core/repair/EventLog.h"
#include "core/repair/RepairTrack.h"

namespace tessivo
{

/** Hears clicks on the mean of the channels: samples an autoregressive model of the audio before them cannot
    predict, and the model run backwards from the audio after them cannot either. A click is short (a few
    samples), and the audio either side of it is alike; a drum's attack is not, as the audio after it is far
    louder. Each click heard is interpolated on every channel from the audio around it, the result left in
    the track for the repair stage. Fixed memory; the model is refitted every 1024 samples. */
class ClickDetector
{
public:
    /** The longest click, in samples. */
    static constexpr int kMaxWidth = 10;
    /** Clicks are judged on the audio up to `lookahead` samples after them (the repair stage's latency),
        at most a low voice's period. */
    void prepare (double sampleRate, int lookahead) noexcept;
    void reset() noexcept;

    /** Hears the positions the track gained since the last call. */
    void process (RepairTrack& track) noexcept;

    const EventLog& events() const noexcept { return log; }
    /** The model fitted last: the clipped runs are interpolated with it too. */
    ArModel& model() noexcept { return ar; }

private:
    double forwardError (const RepairTrack& track, std::int64_t at) const noexcept;
    double backwardError (const RepairTrack& track, std::int64_t at) const noexcept;
    /** True when the candidate is a click (then repaired and logged). */
    bool judge (RepairTrack& track) noexcept;
    void repair (RepairTrack& track, std::int64_t first, std::int64_t last) noexcept;

    double rate = 48000.0;
    int afterLength = 32;
    int decisionDelay = 64;
    ArModel ar;
    std::array<float, ArModel::kMaxFitLength> fitBuffer {};
    std::array<float, ArModel::kMaxGap + 2 * ArModel::kOrder> gapBuffer {};
    std::int64_t position = 0;
    /** A click spoils a fit as long as it lies in the fitted stretch: the model before it is kept. */
    std::int64_t fitFrom = 0;
    int untilFit = 0;
    /** The mean magnitude of the prediction error, each sample's share limited so one click barely moves it. */
    double scale = 0.0;
    /** The largest recent error, decaying: a voice's or a tone's error peaks once a period, alike, and a
        click is a peak far over them. */
    double recentPeak = 0.0;
    double peakDecay = 0.999;
    double candidateMagnitude = 0.0;
    bool pending = false;
    std::int64_t candidate = 0;
    double candidateScale = 0.0;
    EventLog log;
};

} // namespace tessivo
