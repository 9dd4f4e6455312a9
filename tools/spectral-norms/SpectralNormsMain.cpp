// Runs the spectral analyzer over the recordings a manifest lists (a CSV whose header names a "path" and a
// "role" column; relative paths are taken from the manifest's folder) and either prints the norm table as
// C++ (fit), each file's detections as one JSON object per line (detect), or each file's gated frames as
// raw band levels for studying the detector offline (frames).

#include "core/spectral/SpectralAnalyzer.h"
#include "core/spectral/SpectralDetector.h"

#include "ManifestCsv.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace tessivo;

struct Entry
{
    std::string path;
    NormRole role = NormRole::Auto;
};

std::string lower (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(),
                    [] (unsigned char c) { return std::tolower (c); });
    return text;
}

bool roleFromName (const std::string& name, NormRole& role)
{
    const auto wanted = lower (name);
    if (wanted == "adlibs" || wanted == "speech" || wanted == "voice")
    {
        role = NormRole::Vocal;
        return true;
    }
    if (wanted == "bass808")
    {
        role = NormRole::Bass;
        return true;
    }
    for (int r = 0; r < static_cast<int> (NormRole::Count); ++r)
    {
        if (lower (normRoleName (static_cast<NormRole> (r))) == wanted)
        {
            role = static_cast<NormRole> (r);
            return true;
        }
    }
    return false;
}

std::vector<Entry> readManifest (const std::string& manifestPath)
{
    std::ifstream in (manifestPath);
    if (! in)
        throw std::runtime_error ("cannot read " + manifestPath);

    std::string line;
    std::getline (in, line);
    const auto header = tools::splitCsvLine (line);
    int pathColumn = -1;
    int roleColumn = -1;
    for (int c = 0; c < static_cast<int> (header.size()); ++c)
    {
        const auto name = lower (header[c]);
        if (name == "path" || name == "file")
            pathColumn = c;
        else if (name == "role")
            roleColumn = c;
    }
    if (pathColumn < 0 || roleColumn < 0)
        throw std::runtime_error (manifestPath + " names no path and role columns");

    std::vector<Entry> entries;
    while (std::getline (in, line))
    {
        const auto cells = tools::splitCsvLine (line);
        if (cells.size() <= static_cast<std::size_t> (std::max (pathColumn, roleColumn)))
            continue;
        Entry entry;
        if (! roleFromName (cells[roleColumn], entry.role))
        {
            std::cerr << "skipping " << cells[pathColumn] << ": no norm for role " << cells[roleColumn]
                      << "\n";
            continue;
        }
        entry.path = tools::manifestEntryPath (manifestPath, cells[pathColumn]);
        entries.push_back (entry);
    }
    return entries;
}

/** The whole file through a fresh analyzer, in blocks of 512 frames as a host would hand them; every
    frame also goes to the listener, if any. */
bool analyse (const std::string& path, SpectralSnapshot& snapshot, SpectralFrameListener* listener = nullptr)
{
    SF_INFO info {};
    std::unique_ptr<SNDFILE, int (*) (SNDFILE*)> file (sf_open (path.c_str(), SFM_READ, &info), sf_close);
    if (file == nullptr)
    {
        std::cerr << "cannot read " << path << ": " << sf_strerror (nullptr) << "\n";
        return false;
    }
    auto analyzer = std::make_unique<SpectralAnalyzer>();
    if (! analyzer->prepare (info.samplerate, info.channels))
        return false;
    analyzer->setRoleEvidence (listener);

    constexpr int kBlock = 512;
    std::vector<float> interleaved (static_cast<std::size_t> (kBlock * info.channels));
    std::vector<std::vector<float>> planar (static_cast<std::size_t> (info.channels),
                                            std::vector<float> (kBlock));
    std::vector<const float*> channels;
    for (const auto& c : planar)
        channels.push_back (c.data());
    for (;;)
    {
        const auto got = static_cast<int> (sf_readf_float (file.get(), interleaved.data(), kBlock));
        if (got <= 0)
            break;
        for (int i = 0; i < got; ++i)
            for (int c = 0; c < info.channels; ++c)
                planar[c][i] = interleaved[static_cast<std::size_t> (i * info.channels + c)];
        analyzer->process (channels.data(), info.channels, got);
    }
    analyzer->copySnapshotTo (snapshot);
    return true;
}

void printArray (std::ostream& out, const BandLevels& values)
{
    out << "{ ";
    for (int b = 0; b < SpectralBands::kCount; ++b)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%.2ff", static_cast<double> (values[b]));
        out << text << (b + 1 < SpectralBands::kCount ? ", " : " ");
        if (b % 10 == 9)
            out << "\n          ";
    }
    out << "}";
}

struct Accumulator
{
    std::vector<double> sum = std::vector<double> (SpectralBands::kCount);
    std::vector<double> squares = std::vector<double> (SpectralBands::kCount);
    std::vector<int> count = std::vector<int> (SpectralBands::kCount);

    void add (const BandLevels& values, int usable)
    {
        for (int b = 0; b < usable; ++b)
        {
            sum[b] += values[b];
            squares[b] += static_cast<double> (values[b]) * values[b];
            ++count[b];
        }
    }

    BandNorm norm() const
    {
        BandNorm n;
        for (int b = 0; b < SpectralBands::kCount; ++b)
        {
            if (count[b] == 0)
                continue;
            const double mean = sum[b] / count[b];
            n.mean[b] = static_cast<float> (mean);
            n.spread[b] = static_cast<float> (
                count[b] > 1 ? std::sqrt (std::max (0.0, squares[b] / count[b] - mean * mean)) : 0.0);
        }
        return n;
    }
};

struct RoleAccumulator
{
    Accumulator level, floor, sibilant;
    int recordings = 0;
};

int fit (const std::vector<Entry>& entries)
{
    std::vector<RoleAccumulator> roles (static_cast<std::size_t> (NormRole::Count));
    auto snapshot = std::make_unique<SpectralSnapshot>();
    for (const auto& entry : entries)
    {
        if (! analyse (entry.path, *snapshot))
            return 1;
        const auto f = spectralFeatures (snapshot->longTerm);
        if (! f.valid)
        {
            std::cerr << "skipping " << entry.path << ": too few frames above the gate\n";
            continue;
        }
        // Every recording also shapes the broad norm that Auto and the roles without their own take.
        for (auto* role : { &roles[static_cast<std::size_t> (entry.role)], &roles[0] })
        {
            role->level.add (f.level, f.usableBands);
            role->floor.add (f.floor, f.usableBands);
            if (f.sibilantValid)
                role->sibilant.add (f.sibilantLevel, f.usableBands);
            ++role->recordings;
        }
    }

    std::cout
        << "// Generated by scripts/fit-spectral-norms.sh (tools/spectral-norms); do not edit by hand.\n"
        << "// Per role and band: mean and spread over recordings, in dB.\n\n"
        << "#include \"core/spectral/SpectralNorms.h\"\n\nnamespace tessivo\n{\n\n"
        << "const RoleNorm& spectralNorm (NormRole role) noexcept\n{\n"
        << "    static const RoleNorm table[] = {\n";
    for (int r = 0; r < static_cast<int> (NormRole::Count); ++r)
    {
        const auto& role = roles[static_cast<std::size_t> (r)];
        std::cout << "        // " << normRoleName (static_cast<NormRole> (r)) << ", " << role.recordings
                  << " recordings\n        {\n";
        for (const auto* feature : { &role.level, &role.floor, &role.sibilant })
        {
            const auto n = feature->norm();
            std::cout << "            { ";
            printArray (std::cout, n.mean);
            std::cout << ",\n              ";
            printArray (std::cout, n.spread);
            std::cout << " },\n";
        }
        std::cout << "        },\n";
    }
    std::cout
        << "    };\n    const auto index = static_cast<int> (role);\n"
        << "    return table[index >= 0 && index < static_cast<int> (NormRole::Count) ? index : 0];\n}\n\n"
        << "} // namespace tessivo\n";
    return 0;
}

std::string jsonString (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void printDetection (std::ostream& out, const SpectralDetection& d)
{
    char text[256];
    std::snprintf (
        text, sizeof text,
        "{\"kind\":\"%s\",\"title\":\"%s\",\"frequencyHz\":%.1f,\"widthOctaves\":%.2f,\"excessDb\":%.2f,"
        "\"bandExcessDb\":%.2f,\"score\":%.2f}",
        spectralKindName (d.kind), spectralKindTitle (d.kind), static_cast<double> (d.frequencyHz),
        static_cast<double> (d.widthOctaves), static_cast<double> (d.excessDb),
        static_cast<double> (d.bandExcessDb), static_cast<double> (d.score));
    out << text;
}

int detect (const std::vector<Entry>& entries)
{
    auto snapshot = std::make_unique<SpectralSnapshot>();
    for (const auto& entry : entries)
    {
        if (! analyse (entry.path, *snapshot))
            return 1;
        const auto& norm = spectralNorm (entry.role);
        const auto found = detectSpectralProblems (snapshot->longTerm, norm, carriesVoices (entry.role));
        const auto features = spectralFeatures (snapshot->longTerm);
        std::cout << "{\"file\":" << jsonString (entry.path) << ",\"role\":\"" << normRoleName (entry.role)
                  << "\",\"detections\":[";
        for (std::size_t i = 0; i < found.size(); ++i)
        {
            printDetection (std::cout, found[i]);
            std::cout << (i + 1 < found.size() ? "," : "");
        }
        std::cout << "],\"features\":{";
        const std::pair<const char*, const BandLevels*> arrays[] = { { "level", &features.level },
                                                                     { "sibilantLevel",
                                                                       &features.sibilantLevel },
                                                                     { "floor", &features.floor } };
        for (const auto& [name, values] : arrays)
        {
            std::cout << "\"" << name << "\":[";
            for (int b = 0; b < features.usableBands; ++b)
                std::cout << (*values)[b] << (b + 1 < features.usableBands ? "," : "");
            std::cout << "],";
        }
        std::cout << "\"valid\":" << features.valid << ",\"sibilantValid\":" << features.sibilantValid << "}";
        std::cout << ",\"candidates\":[";
        for (int k = 0; k < static_cast<int> (SpectralKind::Count); ++k)
        {
            printDetection (std::cout, scoreSpectralKind (features, norm, static_cast<SpectralKind> (k)));
            std::cout << (k + 1 < static_cast<int> (SpectralKind::Count) ? "," : "");
        }
        const auto key = estimateKey (snapshot->chroma);
        std::cout << "],\"key\":" << (key.valid ? jsonString (keyName (key)) : "null")
                  << ",\"keyConfidence\":" << key.confidence << ",\"chroma\":[";
        for (int pc = 0; pc < 12; ++pc)
            std::cout << snapshot->chroma.chroma[pc] << (pc < 11 ? "," : "]}\n");
    }
    return 0;
}

/** Each gated frame's band levels (dB against full scale), for studying what separates a problem from
    colour outside the plug-in. */
class FrameWriter : public SpectralFrameListener
{
public:
    explicit FrameWriter (std::ostream& destination) : out (destination) {}

    void addFrame (const SpectralFrame& frame) noexcept override
    {
        if (! frame.aboveGate)
            return;
        std::array<float, SpectralBands::kCount> row {};
        for (int b = 0; b < SpectralBands::kCount; ++b)
            row[b] =
                static_cast<float> (10.0 * std::log10 (static_cast<double> (frame.bandPower[b]) + 1e-20));
        out.write (reinterpret_cast<const char*> (row.data()), sizeof row);
    }

private:
    std::ostream& out;
};

/** One raw float32 file per recording, rows of SpectralBands::kCount band levels, named after it. */
int frames (const std::vector<Entry>& entries, const std::string& folder)
{
    auto snapshot = std::make_unique<SpectralSnapshot>();
    for (const auto& entry : entries)
    {
        auto name = entry.path.substr (entry.path.find_last_of ('/') + 1);
        std::ofstream out (folder + "/" + name + ".bands", std::ios::binary);
        FrameWriter writer (out);
        if (! analyse (entry.path, *snapshot, &writer) || ! out.flush())
            return 1;
    }
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    const std::string usage = "usage: tessivo-spectral-norms fit|detect MANIFEST.csv\n"
                              "       tessivo-spectral-norms frames MANIFEST.csv FOLDER\n";
    if (argc != 3 && ! (argc == 4 && std::string (argv[1]) == "frames"))
    {
        std::cerr << usage;
        return 2;
    }
    try
    {
        const std::string mode = argv[1];
        const auto entries = readManifest (argv[2]);
        if (mode == "fit")
            return fit (entries);
        if (mode == "detect")
            return detect (entries);
        if (mode == "frames")
            return frames (entries, argv[3]);
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << usage;
    return 2;
}
