#pragma once

#include "core/loudness/LoudnessHistogram.h"
#include "core/repair/BandwidthMeter.h"
#include "core/repair/DcMeter.h"
#include "core/repair/Decimator.h"
#include "core/repair/HumDetector.h"
#include "core/repair/PolarityMeter.h"
#include "core/repair/RepairHearing.h"

namespace tessivo
{

/** Hears a recording's faults on the input (after the input gain, before anything of ours): mains hum, DC
    offset, an inverted channel and a band-limited source here, background noise from the noise reducer's
    learnt floor. Fixed memory after prepare; process neither allocates nor locks. */
class RepairEar
{
public:
    /** How often the figures are judged anew, in seconds of audio. */
    static constexpr double kJudgementSeconds = 0.25;

    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    /** Measures a block; true when a judgement is due (then call judge). */
    bool process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** What is heard now, the noise floor taken from the reducer's reading; figures are rounded to what a
        report prints, so a steady fault gives the same hearing judgement after judgement. */
    RepairHearing judge (const NoiseFloorReading& noise) noexcept;

    const DcMeter& dc() const noexcept { return dcMeter; }
    /** The fundamental and harmonics heard, unrounded, for the canceller. */
    const HumHeard& hum() const noexcept { return lastHum; }

private:
    double rate = 48000.0;
    bool usable = false;
    int channelCount = 1;
    Decimator decimator;
    /** Short frames hear a hum within two seconds; long ones place it finer once they have heard it. */
    HumDetector quickHum;
    HumDetector fineHum;
    DcMeter dcMeter;
    PolarityMeter polarityMeter;
    BandwidthMeter bandwidthMeter;
    LoudnessHistogram programme;
    double programmeSquares = 0.0;
    int programmeFill = 0;
    int programmeBlock = 1;
    int untilJudgement = 0;
    int judgementsToBandwidth = 0;
    HumHeard lastHum;
    /** Found stays found until the evidence falls well short, so a fault near a threshold does not
        flicker between judgements. */
    RepairHearing previous;
};

} // namespace tessivo
