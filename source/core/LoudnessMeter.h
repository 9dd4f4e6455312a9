#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessivo
{

/** Loudness as EBU R128 / ITU-R BS.1770 define it. A value that does not exist is empty: silence, anything
    before the first 400 ms gating block, and the range before its first 3 s block above the gate. */
struct LoudnessReading
{
    std::optional<double> momentaryLufs;
    std::optional<double> shortTermLufs;
    std::optional<double> integratedLufs;
    std::optional<double> loudnessRangeLu;
    std::optional<double> truePeakDbtp;
    std::optional<double> maxMomentaryLufs;
    std::optional<double> maxShortTermLufs;
};

/** A value for people: one decimal and the unit ("-18.2 LUFS"), or a dash for a value that does not exist
    ("- LUFS"); '.' as decimal point whatever the locale. */
std::string loudnessText (const std::optional<double>& value, const char* unit);

/** A loudness meter over libebur128, updated every 100 ms of audio. Mono is measured as dual mono (one
    channel heard on both speakers), so a mono signal reads as loud as the same signal on two channels.
    Momentary and short-term windows that reach back before the start count that time as silence. */
class LoudnessMeter
{
public:
    /** ShortTerm measures momentary and short-term loudness only, for a cheap second opinion. */
    enum class Scope
    {
        ShortTerm,
        Full
    };

    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    /** Sizes the meter and starts afresh; allocates. Not concurrent with process or reset. Returns false,
        and the meter then measures nothing, for a rate or channel count the library refuses. */
    bool prepare (double sampleRate, int numChannels, Scope scope = Scope::Full);

    /** Starts afresh from the next processed block. Allocates, so call it off the audio thread; it may run
        while another thread is inside process (one caller at a time). */
    void reset();

    /** Measures one block of planar channels: no heap call, no lock, no system call. Missing channels count
        as silent, extra ones are ignored, and so is a non-finite sample. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The values published by the latest process call. Lock-free; any thread. */
    LoudnessReading reading() const noexcept;

private:
    struct Library;

    void adoptPostedLibrary() noexcept;
    void restartMeasurement() noexcept;
    void completeStep() noexcept;
    void publish() noexcept;

    static constexpr int kShortTermSteps = 30;
    static constexpr int kMomentarySteps = 4;
    static constexpr int kFieldCount = 7;

    Library* active = nullptr;
    // A fresh library posted by reset (low bit set) or the one process retired in exchange (low bit clear).
    std::atomic<std::uintptr_t> exchange { 0 };

    double sampleRate = 0.0;
    int channelCount = 0;
    Scope scope = Scope::Full;
    int framesPerStep = 0;
    std::vector<float> interleaved;

    int framesToStep = 0;
    long long steps = 0;
    int rangeBlocks = 0;
    std::array<double, kShortTermSteps> stepEnergies {};
    int stepIndex = 0;
    std::array<double, kFieldCount> values {};

    std::atomic<unsigned> sequence { 0 };
    std::array<std::atomic<double>, kFieldCount> published {};
};

} // namespace tessivo
