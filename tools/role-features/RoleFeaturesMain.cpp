// Prints the role evidence of every clip of the WAVs a manifest lists, one CSV row per clip: what
// scripts/fit-role-model.sh fits the role model on and checks it with.
//
// usage: tessivo-role-features MANIFEST [--channels 1|2] [--clip-seconds S]
// The manifest is CSV with a header; its first column is a path relative to the manifest's folder, and
// its columns are repeated at the start of each row.

#include "core/role/RoleEvidence.h"
#include "core/spectral/SpectralAnalyzer.h"

#include "ManifestCsv.h"

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace tessivo;

struct Audio
{
    std::vector<std::vector<float>> channels;
    int rate = 0;
};

// Reads the file as floats and reshapes it to the wanted channel count: one channel averages all
// of the file's channels, and two take its first two, or a mono file's one channel twice. Returns
// false only when the file cannot be opened.
bool readWav (const std::string& path, int wantedChannels, Audio& audio)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    std::vector<float> interleaved (static_cast<size_t> (info.frames) * info.channels);
    const auto frames = sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);

    audio.rate = info.samplerate;
    // Each channel is sized by the frames actually read, which may be fewer than the header
    // announced.
    audio.channels.assign (wantedChannels, std::vector<float> (static_cast<size_t> (frames)));
    for (sf_count_t i = 0; i < frames; ++i)
    {
        const float* in = interleaved.data() + i * info.channels;
        if (wantedChannels == 1)
        {
            float sum = 0.0f;
            for (int c = 0; c < info.channels; ++c)
                sum += in[c];
            audio.channels[0][i] = sum / static_cast<float> (info.channels);
        }
        else
        {
            // A mono file plays as the same signal on both sides.
            audio.channels[0][i] = in[0];
            audio.channels[1][i] = in[info.channels > 1 ? 1 : 0];
        }
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: tessivo-role-features MANIFEST [--channels 1|2] [--clip-seconds S]\n";
        return 2;
    }
    const std::string manifestPath = argv[1];
    int channels = 2;
    double clipSeconds = 5.0;
    // Options are read in pairs, so a last option without a value is ignored, as is an unknown
    // option with its value. Any channel count but 1 means 2.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--channels")
            channels = std::atoi (argv[i + 1]) == 1 ? 1 : 2;
        else if (option == "--clip-seconds")
            clipSeconds = std::atof (argv[i + 1]);
    }

    std::ifstream manifest (manifestPath);
    std::string line;
    if (! std::getline (manifest, line))
    {
        std::cerr << "cannot read " << manifestPath << "\n";
        return 1;
    }
    // The header row repeats the manifest's header and adds the clip columns and one column per
    // role evidence feature, in the order the rows below use.
    std::cout << line << ",clip,channels,rate,heardSeconds";
    for (int f = 0; f < RoleEvidence::kFeatureCount; ++f)
        std::cout << ',' << RoleEvidence::featureName (f);
    std::cout << '\n';

    SpectralAnalyzer analyzer;
    RoleEvidence evidence;
    analyzer.setRoleEvidence (&evidence);
    constexpr int blockSize = 512;
    while (std::getline (manifest, line))
    {
        if (line.empty())
            continue;
        const auto fields = tools::splitCsvLine (line);
        Audio audio;
        if (! readWav (tools::manifestEntryPath (manifestPath, fields[0]), channels, audio))
        {
            std::cerr << "cannot read " << fields[0] << "\n";
            return 1;
        }
        // The analyzer is prepared again for each file, because each file's rate may differ.
        if (! analyzer.prepare (audio.rate, channels))
            return 1;
        const auto clipLength = static_cast<size_t> (clipSeconds * audio.rate);
        const size_t length = audio.channels[0].size();
        // Only whole clips are measured: a 12-second file in 5-second clips gives clips 0 and 1,
        // and its last 2 seconds are dropped.
        for (size_t start = 0, clip = 0; start + clipLength <= length; start += clipLength, ++clip)
        {
            // Both are reset so that each clip's features come from its own audio alone.
            analyzer.reset();
            evidence.reset();
            for (size_t at = start; at < start + clipLength; at += blockSize)
            {
                // At 44100 Hz a 5-second clip is 220500 frames, read as 430 blocks of 512 and a
                // last block of 340.
                const auto n = static_cast<int> (std::min<size_t> (blockSize, start + clipLength - at));
                // With one channel, both pointers point at channel 0, and process is told of only
                // one channel.
                const float* pointers[2] = { audio.channels[0].data() + at,
                                             audio.channels[channels - 1].data() + at };
                analyzer.process (pointers, channels, n);
            }
            // Each row starts with the whole manifest line, so a file cut into N clips gives N
            // rows that share it.
            std::cout << line << ',' << clip << ',' << channels << ',' << audio.rate << ','
                      << evidence.heardSeconds();
            for (float value : evidence.features())
                std::cout << ',' << value;
            std::cout << '\n';
        }
    }
    return 0;
}
