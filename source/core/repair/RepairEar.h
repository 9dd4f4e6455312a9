#pragma once

#include "core/loudness/LoudnessHistogram.h"
#include "core/repair/BandwidthMeter.h"
#include "core/repair/ClickDetector.h"
#include "core/repair/ClipDetector.h"
#include "core/repair/DcMeter.h"
#include "core/repair/Decimator.h"
#include "core/repair/HumDetector.h"
#include "core/repair/PlosiveDetector.h"
#include "core/repair/PolarityMeter.h"
#include "core/repair/RepairHearing.h"
#include "core/repair/RepairTrack.h"

namespace tessivo
{

/** Hears a recording's faults on the input (after the input gain, before anything of ours): mains hum, DC
    offset, an inverted channel, a band-limited source, clicks, clipping and plosive pops here, background
    noise from the noise reducer's learnt floor. Clicks, clipped runs and pops are placed sample by sample
    in the track, with what would repair them, for the repair stage to apply a fixed latency later. Fixed
    memory after prepare; process neither allocates nor locks. */
class RepairEar
{
public:
    /** How often the figures are judged anew, in seconds of audio. */
    static constexpr double kJudgementSeconds = 0.25;

    /** Blocks up to maxBlock samples keep every position the repair stage reads. */
    void prepare (double sampleRate, int numChannels, int maxBlock = 4096);
    void reset() noexcept;

    /** Whether the track is heard as a voice: plosives are listened for only then. */
    void setVoice (bool isVoice) noexcept { voice = isVoice; }

    /** Measures a block; true when a judgement is due (then call judge). */
    bool process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** What is heard now, the noise floor taken from the reducer's reading; figures are rounded to what a
        report prints, so a steady fault gives the same hearing judgement after judgement. */
    RepairHearing judge (const NoiseFloorReading& noise) noexcept;

    const DcMeter& dc() const noexcept { return dcMeter; }
    /** The fundamental and harmonics heard, unrounded, for the canceller. */
    const HumHeard& hum() const noexcept { return lastHum; }
    /** The input heard and the event repairs placed in it. */
    const RepairTrack& track() const noexcept { return events; }

private:
    double rate = 48000.0;
    bool usable = false;
    bool voice = false;
    int channelCount = 1;
    RepairTrack events;
    ClickDetector clicks;
    ClipDetector clips;
    PlosiveDetector plosives;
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
