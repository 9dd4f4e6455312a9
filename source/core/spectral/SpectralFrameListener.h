#pragma once

#include "core/spectral/SpectralFrame.h"

namespace tessivo
{

/** Something fed every analysed frame on the audio thread besides the analyzer's own listeners (the role
    evidence). addFrame must not allocate, lock or make a system call. */
class SpectralFrameListener
{
public:
    virtual ~SpectralFrameListener() = default;
    virtual void addFrame (const SpectralFrame& frame) noexcept = 0;
};

} // namespace tessivo
