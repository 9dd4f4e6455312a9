#include "core/dsp/DryWetBlend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tessivo
{
namespace
{

std::vector<float> noise (int n, std::uint32_t seed)
{
    std::vector<float> out (static_cast<size_t> (n));
    for (auto& x : out)
    {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
    }
    return out;
}

// The steady mix is one rounding per sample, so every build (FMA instruction or the C library's fmaf) gives
// the reference's bits, at every block length including the tails of vector loops.
TEST (DryWetBlend, SteadyMixIsTheFusedMultiplyAddOfEverySample)
{
    for (int block : { 1, 7, 64, 333, 512 })
    {
        const auto dryLeft = noise (block, 1u);
        const auto dryRight = noise (block, 2u);
        auto left = noise (block, 3u);
        auto right = noise (block, 4u);
        const auto wetLeft = left;
        const auto wetRight = right;

        DryWetBlend blend;
        blend.prepare (2, block);
        blend.reset (0.37f);
        const float* dry[] = { dryLeft.data(), dryRight.data() };
        float* out[] = { left.data(), right.data() };
        blend.captureDry (dry, 2, block);
        blend.process (out, 2, block, 0.37f);

        for (size_t i = 0; i < static_cast<size_t> (block); ++i)
        {
            ASSERT_EQ (left[i], std::fma (dryLeft[i], 1.0f - 0.37f, wetLeft[i] * 0.37f))
                << block << ", " << i;
            ASSERT_EQ (right[i], std::fma (dryRight[i], 1.0f - 0.37f, wetRight[i] * 0.37f))
                << block << ", " << i;
        }
    }
}

} // namespace
} // namespace tessivo
