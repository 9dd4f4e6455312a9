#include "core/spectral/KeyEstimator.h"

#include "core/analysis/PitchMemory.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// Temperley's key profiles, tonic first: on the reference stems they name the key (or its relative) more
// often than Krumhansl and Kessler's, whose strong dominant pulls keys a fifth up.
constexpr std::array<double, 12> kMajorProfile { 5.0, 2.0, 3.5, 2.0, 4.5, 4.0, 2.0, 4.5, 2.0, 3.5, 1.5, 4.0 };
constexpr std::array<double, 12> kMinorProfile { 5.0, 2.0, 3.5, 4.5, 2.0, 4.0, 2.0, 4.5, 3.5, 2.0, 1.5, 4.0 };

// Peaks further below the frame's loudest are noise; the log keeps the rest within about 40 dB of weight.
constexpr float kPeakFloor = 1.0e-5f; // 50 dB
constexpr float kCompression = 100.0f;
constexpr float kPartialHz = 800.0f;

/** The nearest equal-tempered note (MIDI number) to a frequency. */
int noteAt (double hz) noexcept
{
    return static_cast<int> (std::lround (12.0 * std::log2 (hz / 440.0) + 69.0));
}

double correlation (const std::array<double, 12>& chroma, const std::array<double, 12>& profile,
                    int tonic) noexcept
{
    double meanChroma = 0.0;
    double meanProfile = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        meanChroma += chroma[i] / 12.0;
        meanProfile += profile[i] / 12.0;
    }
    double cross = 0.0;
    double chromaSquares = 0.0;
    double profileSquares = 0.0;
    for (int pc = 0; pc < 12; ++pc)
    {
        const double c = chroma[pc] - meanChroma;
        const double p = profile[(pc - tonic + 12) % 12] - meanProfile;
        cross += c * p;
        chromaSquares += c * c;
        profileSquares += p * p;
    }
    const double norm = std::sqrt (chromaSquares * profileSquares);
    return norm > 0.0 ? cross / norm : 0.0;
}

} // namespace

std::string keyName (const KeyEstimate& key)
{
    if (! key.valid)
        return {};
    // Keys are spelt as musicians write them: Eb major and C# minor, not D#/Eb major.
    static constexpr const char* majorTonics[] = { "C",  "Db", "D",  "Eb", "E",  "F",
                                                   "F#", "G",  "Ab", "A",  "Bb", "B" };
    static constexpr const char* minorTonics[] = { "C",  "C#", "D",  "Eb", "E",  "F",
                                                   "F#", "G",  "G#", "A",  "Bb", "B" };
    const auto tonic = static_cast<std::size_t> (((key.tonic % 12) + 12) % 12);
    return std::string (key.minor ? minorTonics[tonic] : majorTonics[tonic]) +
           (key.minor ? " minor" : " major");
}

KeyEstimate estimateKey (const ChromaStatistics& chroma) noexcept
{
    KeyEstimate key;
    if (chroma.frames < KeyEstimator::kMinimumFrames)
        return key;

    double best = -2.0;
    for (int tonic = 0; tonic < 12; ++tonic)
    {
        for (const bool minor : { false, true })
        {
            const double r = correlation (chroma.chroma, minor ? kMinorProfile : kMajorProfile, tonic);
            if (r > best)
            {
                best = r;
                key.tonic = tonic;
                key.minor = minor;
            }
        }
    }
    if (! (best > 0.0))
        return key;

    // The three strongest classes, the lower class first among equals (std::stable_sort would allocate).
    std::array<bool, 12> taken {};
    for (auto& strongest : key.pitchClasses)
    {
        strongest = -1;
        for (int pc = 0; pc < 12; ++pc)
            if (! taken[pc] && (strongest < 0 || chroma.chroma[pc] > chroma.chroma[strongest]))
                strongest = pc;
        taken[strongest] = true;
    }
    key.valid = true;
    key.confidence = static_cast<float> (std::min (best, 1.0));
    return key;
}

void KeyEstimator::prepare (double binHz, int binCount)
{
    binPitchClass.assign (static_cast<std::size_t> (std::max (0, binCount)), -1);
    binWeight.assign (binPitchClass.size(), 0.0f);
    for (std::size_t k = 1; k < binPitchClass.size(); ++k)
    {
        const double hz = static_cast<double> (k) * binHz;
        const int below = noteAt ((static_cast<double> (k) - 0.5) * binHz);
        if (below == noteAt ((static_cast<double> (k) + 0.5) * binHz))
            binPitchClass[k] = static_cast<std::int8_t> (((below % 12) + 12) % 12);
        // Upper partials land on other pitch classes (the third harmonic on the fifth): they weigh less
        // the higher they lie.
        binWeight[k] = static_cast<float> (1.0 / (1.0 + hz / kPartialHz));
    }
}

void KeyEstimator::addFrame (const SpectralFrame& frame) noexcept
{
    if (! frame.aboveGate || frame.binPower == nullptr || frame.binCount < 3 || ! (frame.binHz > 0.0) ||
        frame.binCount != static_cast<int> (binPitchClass.size()))
        return;

    const int first = std::max (1, static_cast<int> (std::ceil (kLowestHz / frame.binHz)));
    const int last = std::min (frame.binCount - 2, static_cast<int> (kHighestHz / frame.binHz));
    if (first > last)
        return;

    float loudest = 0.0f;
    for (int k = first; k <= last; ++k)
        loudest = std::max (loudest, frame.binPower[k]);
    if (! (loudest > 0.0f))
        return;

    const float floorPower = loudest * kPeakFloor;
    std::array<double, 12> frameChroma {};
    double frameTotal = 0.0;
    for (int k = first; k <= last; ++k)
    {
        const float p = frame.binPower[k];
        if (p < floorPower || p <= frame.binPower[k - 1] || p < frame.binPower[k + 1])
            continue;

        int pitchClass = binPitchClass[static_cast<std::size_t> (k)];
        if (pitchClass < 0)
        {
            // A bin across two notes: the partial's frequency from a parabola through the log powers.
            const float before = std::log (frame.binPower[k - 1] + 1e-30f);
            const float at = std::log (p);
            const float after = std::log (frame.binPower[k + 1] + 1e-30f);
            const float curvature = before - 2.0f * at + after;
            const float offset = curvature < 0.0f ? 0.5f * (before - after) / curvature : 0.0f;
            const int note =
                noteAt ((k + static_cast<double> (std::clamp (offset, -0.5f, 0.5f))) * frame.binHz);
            pitchClass = ((note % 12) + 12) % 12;
        }
        // Log-compressed, so that a few loud partials do not outvote the harmony.
        const float weight =
            std::log1p (kCompression * std::sqrt (p / loudest)) * binWeight[static_cast<std::size_t> (k)];
        frameChroma[static_cast<std::size_t> (pitchClass)] += weight;
        frameTotal += weight;
    }
    if (! (frameTotal > 0.0))
        return;

    ++stats.frames;
    for (int pc = 0; pc < 12; ++pc)
        stats.chroma[pc] += frameChroma[pc] / frameTotal;
}

} // namespace tessivo
