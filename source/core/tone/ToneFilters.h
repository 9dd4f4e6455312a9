#pragma once

#include "core/dsp/DspPrimitives.h"
#include "core/tone/ToneCurve.h"
#include "core/util/FixedList.h"

#include <cstddef>

namespace tessivo
{

enum class ToneFilterShape
{
    LowShelf,
    Peak,
    HighShelf
};

const char* toneFilterShapeName (ToneFilterShape shape) noexcept;

/** One section of the cascade that carries a tone curve. A shelf's frequency is where it reaches half its
    gain in dB. */
struct ToneFilter
{
    ToneFilterShape shape = ToneFilterShape::Peak;
    float frequencyHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 0.7f;
};

bool operator== (const ToneFilter& a, const ToneFilter& b) noexcept;

constexpr std::size_t kMaxToneFilters = 6;
using ToneFilterSet = FixedList<ToneFilter, kMaxToneFilters>;

/** Sets a biquad to the section, keeping its state. */
void designToneFilter (BiquadFilter& filter, const ToneFilter& section, double sampleRate) noexcept;

/** The cascade's magnitude response in dB at a frequency, as the biquads run it at the sample rate. */
double toneResponseDb (const ToneFilterSet& filters, double sampleRate, double frequencyHz) noexcept;

/** A short cascade whose response follows the curve over its used bands (and stays near 0 dB over the
    bands it ignores): each section is placed on the largest residual, as wide as it is at half its height
    (a shelf where it runs off the used range), and the gains of all sections are refitted by least squares
    after each. Stops at kMaxToneFilters sections or when no band is off by more than stopDb. Allocates
    nothing; costs a few thousand response evaluations. */
ToneFilterSet fitToneFilters (const ToneCurve& curve, double sampleRate, float stopDb = 0.5f) noexcept;

} // namespace tessivo
