#pragma once

#include <complex>
#include <mutex>
#include <vector>

namespace tessivo
{

/** The smallest power of two at or above value (1 for anything below). */
int nextPowerOfTwo (double value) noexcept;

/** A periodic Hann window of size samples; returns the scale that turns a frame's squared bin magnitudes
    into one-sided power, so a sine's bins add up to its mean square. Allocates. */
double makeHannWindow (std::vector<float>& window, int size);

/** FFTW's planner keeps global state: every plan in the process is made and destroyed under this lock. */
std::mutex& fftPlannerMutex();

/** A forward real FFT of one fixed size with buffers of its own (FFTW, single precision). prepare allocates
    and plans; forward does neither, so the audio thread may call it. */
class RealFft
{
public:
    RealFft() = default;
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    /** A power-of-two size from 2 up; false (and nothing planned) otherwise. */
    bool prepare (int size);

    int size() const noexcept { return length; }
    /** The time-domain input to fill before forward: size() samples. */
    float* input() noexcept { return in; }
    /** After forward: bins 0 to size()/2. */
    const std::complex<float>* output() const noexcept { return out; }

    void forward() noexcept;

private:
    void release() noexcept;

    int length = 0;
    float* in = nullptr;
    std::complex<float>* out = nullptr;
    void* plan = nullptr;
};

} // namespace tessivo
