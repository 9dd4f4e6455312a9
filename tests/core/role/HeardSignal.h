#pragma once

#include "core/role/RoleEvidence.h"
#include "core/spectral/SpectralAnalyzer.h"

#include <vector>

namespace tessivo
{

/** Plays seconds of a mono signal (a function of time in seconds) through the real analyzer at a rate, in
    blocks of 512, into the evidence. */
template <typename Signal>
void hear (RoleEvidence& evidence, const Signal& signal, double seconds, double rate)
{
    SpectralAnalyzer analyzer;
    analyzer.prepare (rate, 1);
    analyzer.setRoleEvidence (&evidence);
    std::vector<float> block (512);
    for (int start = 0; start < static_cast<int> (seconds * rate); start += 512)
    {
        for (int i = 0; i < 512; ++i)
            block[static_cast<size_t> (i)] = static_cast<float> (signal ((start + i) / rate));
        const float* channels[] = { block.data() };
        analyzer.process (channels, 1, 512);
    }
}

} // namespace tessivo
