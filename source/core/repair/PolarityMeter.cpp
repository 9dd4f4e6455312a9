/*
 * Measures how the two channels of a stereo pair move together in their low band. Each channel is
 * averaged over stride samples, the averages pass through two one-pole low-passes at 300 Hz, and
 * the squares and cross products of the filtered pair add up across calls for correlation to
 * divide. prepare must run before process; reset clears filters and sums alike.
 */
#include "core/repair/PolarityMeter.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kCornerHz = 300.0;
// The averaged stream's rate: a box average's first null lies there, well above the corner.
constexpr double kAveragedRate = 6000.0;
// Samples quieter than this in both channels say nothing about their relation.
constexpr double kSilence = 1.0e-12;

} // namespace

void PolarityMeter::prepare (double sampleRate)
{
    rate = sampleRate;
    // At 48 kHz the stride is 8 (a 6 kHz averaged rate) and at 44.1 kHz it is 7; rates under 6 kHz
    // average nothing.
    stride = std::max (1, static_cast<int> (sampleRate / kAveragedRate));
    // The pole is placed for the averaged rate: at 48 kHz, 1 - exp(-2π·300·8/48000) ≈ 0.27.
    coefficient = 1.0 - std::exp (-2.0 * kPi * kCornerHz * stride / sampleRate);
    reset();
}

void PolarityMeter::reset() noexcept
{
    left1 = left2 = right1 = right2 = 0.0;
    filled = 0;
    leftSum = rightSum = 0.0f;
    leftSquares = rightSquares = products = 0.0;
    heardSeconds = 0.0;
}

void PolarityMeter::process (const float* left, const float* right, int numSamples) noexcept
{
    double ll = 0.0, rr = 0.0, lr = 0.0;
    const double average = 1.0 / stride;
    for (int i = 0; i < numSamples;)
    {
        const int n = std::min (stride - filled, numSamples - i);
        for (int j = 0; j < n; ++j)
        {
            leftSum += left[i + j];
            rightSum += right[i + j];
        }
        i += n;
        filled += n;
        // A partial average keeps its sums and waits for the next call.
        if (filled < stride)
            break;
        left1 += coefficient * (leftSum * average - left1);
        left2 += coefficient * (left1 - left2);
        right1 += coefficient * (rightSum * average - right1);
        right2 += coefficient * (right1 - right2);
        ll += left2 * left2;
        rr += right2 * right2;
        lr += left2 * right2;
        filled = 0;
        leftSum = rightSum = 0.0f;
    }
    // A non-finite block is dropped whole and the filters restart, so one bad sample cannot poison
    // the running sums.
    if (! (std::isfinite (ll) && std::isfinite (rr) && std::isfinite (lr)))
    {
        left1 = left2 = right1 = right2 = 0.0;
        leftSum = rightSum = 0.0f;
        return;
    }
    leftSquares += ll;
    rightSquares += rr;
    products += lr;
    if (ll + rr > kSilence * numSamples / stride)
        heardSeconds += numSamples / rate;
}

double PolarityMeter::correlation() const noexcept
{
    const double denominator = std::sqrt (leftSquares * rightSquares);
    return denominator > 0.0 ? products / denominator : 0.0;
}

} // namespace tessivo
