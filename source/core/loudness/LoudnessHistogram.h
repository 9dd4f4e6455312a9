#pragma once

#include <array>
#include <cstdint>

namespace tessivo
{

/** Gating blocks counted in 0.1 LU bins from -70 to +30 LUFS (louder blocks count in the top bin), the way
    libebur128's histogram mode keeps them: counting never allocates, and every bin stands for its centre.
    Energies are mean squares of K-weighted samples, summed over channels with their weights. */
class LoudnessHistogram
{
public:
    void clear() noexcept;

    /** Counts a block and says so; one below the absolute gate (-70 LUFS) is not counted. */
    bool add (double energy) noexcept;

    /** Integrated loudness in LUFS: the blocks within 10 LU of the mean of the counted ones (ITU-R
       BS.1770-4). NaN when nothing was counted. */
    double integratedLufs() const noexcept;

    /** Loudness range in LU: the 10th to 95th percentile of the blocks within 20 LU of the mean of the
       counted ones (EBU Tech 3342). NaN when nothing was counted. */
    double rangeLu() const noexcept;

private:
    std::array<std::uint32_t, 1000> bins {};
};

/** BS.1770's loudness of a mean square energy; no energy reads as NaN LUFS. */
double energyToLufs (double energy) noexcept;

} // namespace tessivo
