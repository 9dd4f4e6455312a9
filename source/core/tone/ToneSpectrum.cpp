/*
 * Turns spectral statistics and whole recordings into ToneSpectrum values, averages two of them by
 * frame count, and saves or loads one as a fixed-size little-endian byte block.
 * toneSpectrumBetween is the core conversion: measureToneSpectrum feeds a recording through a
 * SpectralAnalyzer and then converts its long-term statistics, and the other toneSpectrumOf builds
 * a spectrum straight from a norm's mean levels. toneSpectrumFromBytes accepts only blocks that
 * toneSpectrumBytes could have written, checked by size, header, hash and value ranges.
 */
#include "core/tone/ToneSpectrum.h"

#include "core/spectral/SpectralAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessivo
{
namespace
{

constexpr std::uint8_t kMagic[4] = { 'T', 'S', 'T', 'M' };
constexpr std::uint32_t kVersion = 1;
// The header holds the magic, the version and the band count, four bytes each.
constexpr std::size_t kHeaderBytes = 4 + 4 + 4;
// Frames and usable bands follow the header, then one 4-byte float per band, so N bands take 20 +
// 4N bytes before the hash.
constexpr std::size_t kPayloadBytes = kHeaderBytes + 4 + 4 + 4 * SpectralBands::kCount;
/** The payload is followed by its FNV-1a hash, so a flipped bit is refused rather than heard. */
constexpr std::size_t kBytes = kPayloadBytes + 4;
/** A level further from 0 dB than this is no measured band level (frames floor theirs 70 dB down). */
constexpr float kMostLevelDb = 200.0f;

void putWord (std::vector<std::uint8_t>& out, std::uint32_t word)
{
    // Writes the lowest byte first, so the stored order is little-endian on any host.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (static_cast<std::uint8_t> (word >> shift));
}

std::uint32_t wordAt (const std::uint8_t* data) noexcept
{
    // Rebuilds the little-endian word byte by byte, so reading does not depend on host byte order
    // or alignment.
    return static_cast<std::uint32_t> (data[0]) | static_cast<std::uint32_t> (data[1]) << 8
           | static_cast<std::uint32_t> (data[2]) << 16 | static_cast<std::uint32_t> (data[3]) << 24;
}

std::uint32_t fnv1a (const std::uint8_t* data, std::size_t size) noexcept
{
    // The 32-bit FNV-1a offset basis; each byte is XORed in and then multiplied by the FNV prime.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

} // namespace

bool operator== (const ToneSpectrum& a, const ToneSpectrum& b) noexcept
{
    // Compares every band exactly, including bands at or above usableBands.
    return a.levelDb == b.levelDb && a.usableBands == b.usableBands && a.frames == b.frames;
}

ToneSpectrum toneSpectrumBetween (const SpectralStatistics& stats, const SpectralStatistics& since) noexcept
{
    ToneSpectrum spectrum;
    // If since holds more frames than stats, the statistics were reset in between, so stats alone
    // is used. For example, since at 100 frames and stats at 250 gives 150 frames; stats at 40
    // gives 40 frames taken from stats alone.
    const bool continues = since.frames <= stats.frames;
    const std::uint32_t frames = continues ? stats.frames - since.frames : stats.frames;
    if (frames == 0)
        return spectrum;
    spectrum.frames = frames;
    spectrum.usableBands = stats.usableBands;
    // Only usable bands are filled; the rest keep the zero from value-initialisation.
    for (int b = 0; b < stats.usableBands; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        const double sum = continues ? stats.levelSum[i] - since.levelSum[i] : stats.levelSum[i];
        // The summed per-frame dB levels divided by the frame count give the mean level of the
        // band.
        spectrum.levelDb[i] = static_cast<float> (sum / frames);
    }
    return spectrum;
}

ToneSpectrum toneSpectrumOf (const SpectralStatistics& stats) noexcept
{
    return toneSpectrumBetween (stats, SpectralStatistics {});
}

ToneSpectrum toneSpectrumOf (const RoleNorm& norm) noexcept
{
    ToneSpectrum spectrum;
    // Every band is treated as usable, and frames is 1, so the norm weighs as a single frame when
    // averaged.
    spectrum.levelDb = norm.level.mean;
    spectrum.usableBands = SpectralBands::kCount;
    spectrum.frames = 1;
    return spectrum;
}

ToneSpectrum averageToneSpectra (const ToneSpectrum& a, const ToneSpectrum& b) noexcept
{
    if (b.empty())
        return a;
    if (a.empty())
        return b;
    ToneSpectrum mean;
    // Only bands that both spectra measured are averaged; higher bands stay zero.
    mean.usableBands = std::min (a.usableBands, b.usableBands);
    mean.frames = a.frames + b.frames;
    // Frame-weighted mean: with 300 and 100 frames, wa is 0.75, so band levels of -10 and -20 dB
    // give -12.5 dB over 400 frames.
    const double wa = static_cast<double> (a.frames) / mean.frames;
    for (int band = 0; band < mean.usableBands; ++band)
    {
        const auto i = static_cast<std::size_t> (band);
        mean.levelDb[i] = static_cast<float> (wa * a.levelDb[i] + (1.0 - wa) * b.levelDb[i]);
    }
    return mean;
}

ToneSpectrum measureToneSpectrum (const float* const* channels, int numChannels, int numSamples,
                                  double sampleRate)
{
    SpectralAnalyzer analyzer;
    // A null channel array, no samples, or a failed prepare gives an empty spectrum.
    if (channels == nullptr || numSamples <= 0 || ! analyzer.prepare (sampleRate, numChannels))
        return {};
    // Feeds the analyzer in blocks of at most 4096 samples: 10000 samples go in as 4096, 4096 and
    // 1808.
    constexpr int kBlock = 4096;
    std::vector<const float*> block (static_cast<std::size_t> (numChannels));
    for (int start = 0; start < numSamples; start += kBlock)
    {
        for (int c = 0; c < numChannels; ++c)
            block[static_cast<std::size_t> (c)] = channels[c] + start;
        analyzer.process (block.data(), numChannels, std::min (kBlock, numSamples - start));
    }
    return toneSpectrumOf (analyzer.longTerm().statistics());
}

std::vector<std::uint8_t> toneSpectrumBytes (const ToneSpectrum& spectrum)
{
    // Starts from the magic and reserves the full size, so the writes that follow do not
    // reallocate.
    std::vector<std::uint8_t> out (std::begin (kMagic), std::end (kMagic));
    out.reserve (kBytes);
    putWord (out, kVersion);
    putWord (out, SpectralBands::kCount);
    putWord (out, spectrum.frames);
    putWord (out, static_cast<std::uint32_t> (spectrum.usableBands));
    // Writes every band's raw float bits, including bands past usableBands, so the size is always
    // the same.
    for (const float level : spectrum.levelDb)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &level, sizeof bits);
        putWord (out, bits);
    }
    // Hashes everything written so far, which is exactly the payload.
    putWord (out, fnv1a (out.data(), out.size()));
    return out;
}

std::optional<ToneSpectrum> toneSpectrumFromBytes (const std::uint8_t* data, std::size_t size)
{
    // The size is checked before any read, so every offset below stays inside the buffer.
    if (data == nullptr || size != kBytes || std::memcmp (data, kMagic, sizeof kMagic) != 0
        || wordAt (data + 4) != kVersion || wordAt (data + 8) != SpectralBands::kCount
        || wordAt (data + kPayloadBytes) != fnv1a (data, kPayloadBytes))
        return std::nullopt;
    ToneSpectrum spectrum;
    spectrum.frames = wordAt (data + kHeaderBytes);
    const auto usable = wordAt (data + kHeaderBytes + 4);
    // Rejects a band count above the total, and any block where exactly one of usable bands and
    // frames is zero.
    if (usable > SpectralBands::kCount || (usable == 0) != (spectrum.frames == 0))
        return std::nullopt;
    spectrum.usableBands = static_cast<int> (usable);
    const std::uint8_t* levels = data + kHeaderBytes + 8;
    for (std::size_t b = 0; b < spectrum.levelDb.size(); ++b)
    {
        const auto bits = wordAt (levels + 4 * b);
        float level = 0.0f;
        std::memcpy (&level, &bits, sizeof level);
        // Each level must be finite and within 200 dB of zero.
        if (! std::isfinite (level) || std::abs (level) > kMostLevelDb)
            return std::nullopt;
        spectrum.levelDb[b] = level;
    }
    return spectrum;
}

} // namespace tessivo
