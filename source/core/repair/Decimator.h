#pragma once

#include <vector>

namespace tessivo
{

/** Brings audio down to a rate of 2.4 to 4.8 kHz that still holds everything below 800 Hz: a linear-phase
    low-pass FIR computed only at the kept samples. Mains hum lives there, at a twentieth of the work. */
class Decimator
{
public:
    /** Highest frequency kept flat enough to measure (the filter's response is known, see gainAt). */
    static constexpr double kPassbandHz = 800.0;

    /** Designs the filter for the rate; allocates. */
    void prepare (double sampleRate);
    void reset() noexcept;

    int factor() const noexcept { return step; }
    double outputRate() const noexcept { return rate / step; }
    /** The filter's delay in input samples: an output made at input sample n shows the input at n - delay. */
    double delaySamples() const noexcept { return 0.5 * static_cast<double> (taps.size() - 1); }
    /** The filter's (real, linear-phase) gain at a frequency. */
    double gainAt (double hz) const noexcept;

    /** Input samples taken since the last output. */
    int samplesSinceOutput() const noexcept { return step - untilNext; }

    /** Takes n input samples and writes the outputs they complete to out (room for n / factor() + 1);
        returns how many. */
    int process (const float* in, int n, float* out) noexcept;

private:
    double rate = 48000.0;
    int step = 1;
    std::vector<float> taps;
    // Inputs in a row, copied in whole blocks; the outputs are read straight from it. When it is full, the
    // last taps.size() - 1 are moved back to its start.
    std::vector<float> history;
    int filled = 0;
    int untilNext = 1;
};

} // namespace tessivo
