#include "core/repair/PolarityMeter.h"

#include <cmath>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kCornerHz = 300.0;
// Samples quieter than this in both channels say nothing about their relation.
constexpr double kSilence = 1.0e-12;

} // namespace

void PolarityMeter::prepare (double sampleRate)
{
    rate = sampleRate;
    coefficient = 1.0 - std::exp (-2.0 * kPi * kCornerHz / sampleRate);
    reset();
}

void PolarityMeter::reset() noexcept
{
    left1 = left2 = right1 = right2 = 0.0;
    leftSquares = rightSquares = products = 0.0;
    heardSeconds = 0.0;
}

void PolarityMeter::process (const float* left, const float* right, int numSamples) noexcept
{
    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        left1 += coefficient * (left[i] - left1);
        left2 += coefficient * (left1 - left2);
        right1 += coefficient * (right[i] - right1);
        right2 += coefficient * (right1 - right2);
        ll += left2 * left2;
        rr += right2 * right2;
        lr += left2 * right2;
    }
    if (! (std::isfinite (ll) && std::isfinite (rr) && std::isfinite (lr)))
    {
        left1 = left2 = right1 = right2 = 0.0;
        return;
    }
    leftSquares += ll;
    rightSquares += rr;
    products += lr;
    if (ll + rr > kSilence * numSamples)
        heardSeconds += numSamples / rate;
}

double PolarityMeter::correlation() const noexcept
{
    const double denominator = std::sqrt (leftSquares * rightSquares);
    return denominator > 0.0 ? products / denominator : 0.0;
}

} // namespace tessivo
