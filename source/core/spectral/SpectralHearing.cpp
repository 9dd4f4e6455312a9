/*
 * Compares two hearings field by field, the key and the role suggestion member by member, so
 * operator!= reports a change in anything a hearing carries, including its frame count.
 */
#include "core/spectral/SpectralHearing.h"

namespace tessivo
{

bool operator== (const SpectralHearing& a, const SpectralHearing& b) noexcept
{
    return a.listening == b.listening && a.norm == b.norm && a.detections == b.detections &&
           a.key.valid == b.key.valid && a.key.tonic == b.key.tonic && a.key.minor == b.key.minor &&
           a.key.confidence == b.key.confidence && a.key.pitchClasses == b.key.pitchClasses &&
           a.suggestion.valid == b.suggestion.valid && a.suggestion.role == b.suggestion.role &&
           a.suggestion.confidence == b.suggestion.confidence && a.frames == b.frames;
}

} // namespace tessivo
