#include "core/repair/Decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kTwoPi = 6.283185307179586;

/** A tone in the passband, one far above it and one that would fold exactly onto the first after
    decimating by factor: the filters must keep the first alone. */
std::vector<float> threeTones (double rate, int factor, int length)
{
    const double outputRate = rate / factor;
    const double folding = 150.0 + outputRate * std::floor ((0.45 * rate - 150.0) / outputRate);
    std::vector<float> x (static_cast<std::size_t> (length));
    for (int n = 0; n < length; ++n)
        x[static_cast<std::size_t> (n)] =
            static_cast<float> (0.5 * std::sin (kTwoPi * 150.0 * n / rate) + 0.3 * std::sin (kTwoPi * 0.375 * n) +
                                0.3 * std::sin (kTwoPi * folding * n / rate));
    return x;
}

std::vector<float> decimate (Decimator& decimator, const std::vector<float>& x, int block)
{
    std::vector<float> out (x.size() / static_cast<std::size_t> (decimator.factor()) + 2);
    int produced = 0;
    for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t> (block))
    {
        const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), x.size() - start));
        produced += decimator.process (x.data() + start, n, out.data() + produced);
    }
    out.resize (static_cast<std::size_t> (produced));
    return out;
}

class DecimatorBlocks : public ::testing::TestWithParam<double>
{
};

TEST_P (DecimatorBlocks, GiveTheSameOutputsAsOneLongRunAndKeepThePassbandTone)
{
    const double rate = GetParam();
    Decimator decimator;
    decimator.prepare (rate);
    const auto x = threeTones (rate, decimator.factor(), static_cast<int> (rate * 1.5));
    const auto whole = decimate (decimator, x, static_cast<int> (x.size()));
    for (const int block : { 1, 17, 256, 5000 })
    {
        decimator.reset();
        EXPECT_EQ (decimate (decimator, x, block), whole) << "blocks of " << block;
    }

    // Output k shows the input at (k + 1) * factor - 1 - delay: past the filter's start, it is the 150 Hz tone
    // alone, scaled by the filter's own gain there.
    const double gain = decimator.gainAt (150.0);
    double worst = 0.0;
    for (std::size_t k = 0; k < whole.size(); ++k)
    {
        const double n = (static_cast<double> (k) + 1.0) * decimator.factor() - 1.0 - decimator.delaySamples();
        if (n < decimator.delaySamples())
            continue;
        worst = std::max (worst, std::abs (whole[k] - gain * 0.5 * std::sin (kTwoPi * 150.0 * n / rate)));
    }
    EXPECT_LT (worst, 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Rates, DecimatorBlocks, ::testing::Values (8000.0, 44100.0, 48000.0, 96000.0));

} // namespace
} // namespace tessivo
