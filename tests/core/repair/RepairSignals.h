#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tessivo::testing
{

/** Planar audio: one vector per channel. */
using Channels = std::vector<std::vector<float>>;

constexpr double kTestPi = 3.14159265358979323846;

/** A take with phrases and pauses: notes on a tempered scale (a bass register included, so partials pass
    close to the mains frequencies) whose harmonics fall 9 dB an octave, as real instruments
    do, a note every 0.15 to 0.6 s, a pause of a second after every few notes. Stereo puts each note at its
    own place, the pair strongly correlated. */
inline Channels makeTake (double seconds, double rate, int channels, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> note (28, 76);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const auto length = static_cast<std::size_t> (seconds * rate);
    Channels audio (static_cast<std::size_t> (channels), std::vector<float> (length, 0.0f));
    std::size_t start = static_cast<std::size_t> (0.05 * rate);
    int inPhrase = 0;
    while (start < length)
    {
        const double hz = 440.0 * std::exp2 ((note (random) - 69) / 12.0);
        const double duration = 0.15 + 0.45 * unit (random);
        const double pan = unit (random);
        const auto n = std::min (length - start, static_cast<std::size_t> (duration * rate));
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double> (i) / rate;
            // A 10 ms attack and a 30 ms release: notes start and end as played, not cut.
            const double release = std::min (1.0, (duration - t) / 0.03);
            const double envelope = std::min (1.0, t / 0.01) * std::max (0.0, release) * std::exp (-2.5 * t);
            double x = 0.0;
            for (int h = 1; h <= 60 && h * hz < 0.45 * rate; ++h)
                x += std::sin (2.0 * kTestPi * h * hz * t) / (h * std::sqrt (static_cast<double> (h)));
            x *= 0.25 * envelope;
            for (int c = 0; c < channels; ++c)
            {
                const double gain = channels == 1 ? 1.0 : (c == 0 ? 0.6 + 0.4 * pan : 1.0 - 0.4 * pan);
                audio[static_cast<std::size_t> (c)][start + i] += static_cast<float> (gain * x);
            }
        }
        start += n;
        if (++inPhrase == 6)
        {
            inPhrase = 0;
            start += static_cast<std::size_t> (rate);
        }
    }
    return audio;
}

/** Gated mean square of a take (blocks of 0.4 s above -70 dBFS), averaged over its channels. */
inline double programmePower (const Channels& audio, double rate)
{
    const auto block = static_cast<std::size_t> (0.4 * rate);
    double sum = 0.0;
    int counted = 0;
    for (std::size_t start = 0; start + block <= audio.front().size(); start += block)
    {
        double squares = 0.0;
        for (const auto& channel : audio)
            for (std::size_t i = start; i < start + block; ++i)
                squares += static_cast<double> (channel[i]) * channel[i];
        squares /= static_cast<double> (block * audio.size());
        if (squares > 1.0e-7)
        {
            sum += squares;
            ++counted;
        }
    }
    return counted > 0 ? sum / counted : 0.0;
}

/** Mains hum: a fundamental and harmonics of falling level and fixed random phases, its total mean
    square this many dB under the take's programme. */
inline Channels makeHum (const Channels& take, double rate, double fundamentalHz, int harmonics, double underDb,
                         std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * kTestPi);
    std::vector<double> amplitudes, phases;
    double power = 0.0;
    for (int h = 1; h <= harmonics; ++h)
    {
        amplitudes.push_back (1.0 / h);
        phases.push_back (phase (random));
        power += 0.5 / (h * h);
    }
    const double scale = std::sqrt (programmePower (take, rate) * std::pow (10.0, -underDb / 10.0) / power);
    Channels hum (take.size(), std::vector<float> (take.front().size(), 0.0f));
    for (std::size_t i = 0; i < hum.front().size(); ++i)
    {
        double x = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            x += amplitudes[static_cast<std::size_t> (h - 1)] *
                 std::sin (2.0 * kTestPi * h * fundamentalHz * static_cast<double> (i) / rate +
                           phases[static_cast<std::size_t> (h - 1)]);
        for (auto& channel : hum)
            channel[i] = static_cast<float> (scale * x);
    }
    return hum;
}

/** White noise through a long windowed-sinc low-pass: a dense spectrum that ends in a cliff, as a codec or a
    resampler leaves it. */
inline Channels bandLimitedNoise (double rate, double cutoffHz, double seconds, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> gauss (0.0, 0.1);
    const int taps = 1023;
    std::vector<double> filter (taps);
    for (int n = 0; n < taps; ++n)
    {
        const double t = n - 0.5 * (taps - 1);
        const double sinc = t == 0.0 ? 2.0 * cutoffHz / rate : std::sin (2.0 * kTestPi * cutoffHz / rate * t) / (kTestPi * t);
        const double x = n / (taps - 1.0);
        filter[static_cast<std::size_t> (n)] =
            sinc * (0.42 - 0.5 * std::cos (2.0 * kTestPi * x) + 0.08 * std::cos (4.0 * kTestPi * x));
    }
    const auto length = static_cast<std::size_t> (seconds * rate);
    std::vector<double> white (length + taps);
    for (auto& x : white)
        x = gauss (random);
    std::vector<float> out (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        double sum = 0.0;
        for (int n = 0; n < taps; ++n)
            sum += filter[static_cast<std::size_t> (n)] * white[i + static_cast<std::size_t> (n)];
        out[i] = static_cast<float> (sum);
    }
    return { out };
}

inline Channels added (Channels a, const Channels& b)
{
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < a[c].size(); ++i)
            a[c][i] += b[c][i];
    return a;
}

inline std::vector<float*> pointers (Channels& audio)
{
    std::vector<float*> result;
    for (auto& channel : audio)
        result.push_back (channel.data());
    return result;
}

/** Energy of a minus b over samples from..to, all channels. */
inline double differenceEnergy (const Channels& a, const Channels& b, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = from; i < to; ++i)
        {
            const double d = static_cast<double> (a[c][i]) - b[c][i];
            sum += d * d;
        }
    return sum;
}

} // namespace tessivo::testing
