#include "core/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>

namespace tessivo
{
namespace
{

enum Field
{
    Momentary,
    ShortTerm,
    Integrated,
    Range,
    TruePeak,
    MaxMomentary,
    MaxShortTerm
};

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr std::uintptr_t kFreshTag = 1;
// BS.1770's offset between mean square energy and loudness.
constexpr double kLoudnessOffset = -0.691;
constexpr double kAbsoluteGateLufs = -70.0;
// Range blocks are 3 s long and start every second, counted in 100 ms steps.
constexpr long long kRangeFirstStep = 30;
constexpr long long kRangeStepInterval = 10;

double energyToLufs (double energy)
{
    return energy > 0.0 ? 10.0 * std::log10 (energy) + kLoudnessOffset : kNone;
}

double lufsToEnergy (double lufs)
{
    return std::isfinite (lufs) ? std::pow (10.0, (lufs - kLoudnessOffset) / 10.0) : 0.0;
}

std::optional<double> valueOrNone (double v)
{
    return std::isfinite (v) ? std::optional<double> (v) : std::nullopt;
}

double maxOf (double current, double candidate)
{
    if (! std::isfinite (candidate))
        return current;
    return std::isfinite (current) ? std::max (current, candidate) : candidate;
}

} // namespace

struct LoudnessMeter::Library
{
    explicit Library (ebur128_state* s) : state (s) {}
    ~Library() { ebur128_destroy (&state); }
    Library (const Library&) = delete;
    Library& operator= (const Library&) = delete;

    ebur128_state* state;
};

namespace
{

/** Histogram mode keeps integrated loudness and range in fixed tables: adding frames never allocates. */
int libraryMode (LoudnessMeter::Scope scope)
{
    if (scope == LoudnessMeter::Scope::ShortTerm)
        return EBUR128_MODE_S;
    return EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;
}

ebur128_state* createState (int channels, double sampleRate, LoudnessMeter::Scope scope)
{
    auto* state = ebur128_init (static_cast<unsigned> (channels),
                                static_cast<unsigned long> (std::lround (sampleRate)), libraryMode (scope));
    if (state != nullptr && channels == 1)
        ebur128_set_channel (state, 0, EBUR128_DUAL_MONO);
    return state;
}

} // namespace

std::string loudnessText (const std::optional<double>& value, const char* unit)
{
    if (! value)
        return std::string ("- ") + unit;
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (1) << *value << ' ' << unit;
    return out.str();
}

LoudnessMeter::LoudnessMeter()
{
    for (auto& v : published)
        v.store (kNone, std::memory_order_relaxed);
    values.fill (kNone);
}

LoudnessMeter::~LoudnessMeter()
{
    delete active;
    delete reinterpret_cast<Library*> (exchange.load() & ~kFreshTag);
}

bool LoudnessMeter::prepare (double newSampleRate, int numChannels, Scope newScope)
{
    delete active;
    active = nullptr;
    delete reinterpret_cast<Library*> (exchange.exchange (0) & ~kFreshTag);
    sampleRate = newSampleRate;
    channelCount = std::max (0, numChannels);
    scope = newScope;
    framesPerStep = 0;

    const bool usable = numChannels > 0 && std::isfinite (newSampleRate) && newSampleRate >= 1.0 &&
                        newSampleRate <= static_cast<double> (std::numeric_limits<unsigned>::max());
    if (auto* state = usable ? createState (channelCount, sampleRate, scope) : nullptr)
    {
        active = new Library (state);
        // Steps fall where the library closes its 100 ms sub-blocks.
        framesPerStep = static_cast<int> ((state->samplerate + 5) / 10);
    }
    interleaved.assign (static_cast<size_t> (framesPerStep) * static_cast<size_t> (channelCount), 0.0f);
    restartMeasurement();
    publish();
    return active != nullptr;
}

void LoudnessMeter::reset()
{
    if (framesPerStep <= 0)
        return;
    auto* state = createState (channelCount, sampleRate, scope);
    if (state == nullptr)
        return;
    auto fresh = std::make_unique<Library> (state);
    const auto previous = exchange.exchange (reinterpret_cast<std::uintptr_t> (fresh.release()) | kFreshTag,
                                             std::memory_order_acq_rel);
    // Either a fresh library process never took or one it retired: neither is in use.
    delete reinterpret_cast<Library*> (previous & ~kFreshTag);
}

void LoudnessMeter::adoptPostedLibrary() noexcept
{
    auto posted = exchange.load (std::memory_order_acquire);
    if ((posted & kFreshTag) == 0)
        return;
    // The swap is one atomic step, so reset always finds either its fresh library or the retired one.
    if (! exchange.compare_exchange_strong (posted, reinterpret_cast<std::uintptr_t> (active),
                                            std::memory_order_acq_rel, std::memory_order_acquire))
        return;
    active = reinterpret_cast<Library*> (posted & ~kFreshTag);
    restartMeasurement();
}

void LoudnessMeter::restartMeasurement() noexcept
{
    framesToStep = framesPerStep;
    steps = 0;
    rangeBlocks = 0;
    stepEnergies.fill (0.0);
    stepIndex = 0;
    values.fill (kNone);
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    adoptPostedLibrary();
    if (active == nullptr || numSamples <= 0)
    {
        publish();
        return;
    }

    const int usedChannels = channels == nullptr ? 0 : std::min (numChannels, channelCount);
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, framesToStep);
        float* out = interleaved.data();
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channelCount; ++c)
            {
                const float x = c < usedChannels && channels[c] != nullptr ? channels[c][done + i] : 0.0f;
                *out++ = std::isfinite (x) ? x : 0.0f;
            }
        ebur128_add_frames_float (active->state, interleaved.data(), static_cast<size_t> (n));
        done += n;
        framesToStep -= n;
        if (framesToStep == 0)
        {
            completeStep();
            framesToStep = framesPerStep;
        }
    }

    if (scope == Scope::Full)
    {
        double peak = 0.0;
        for (int c = 0; c < channelCount; ++c)
        {
            double channelPeak = 0.0;
            if (ebur128_true_peak (active->state, static_cast<unsigned> (c), &channelPeak) == EBUR128_SUCCESS)
                peak = std::max (peak, channelPeak);
        }
        values[TruePeak] = peak > 0.0 ? 20.0 * std::log10 (peak) : kNone;
    }
    publish();
}

void LoudnessMeter::completeStep() noexcept
{
    // The newest 100 ms sub-block's energy; momentary and short-term are means of the last 4 and 30.
    double stepLufs = -HUGE_VAL;
    ebur128_loudness_window (active->state, 100, &stepLufs);
    stepEnergies[static_cast<size_t> (stepIndex)] = lufsToEnergy (stepLufs);
    stepIndex = (stepIndex + 1) % kShortTermSteps;
    ++steps;
    if (steps < kMomentarySteps)
        return;

    double momentary = 0.0;
    double shortTerm = 0.0;
    for (int k = 0; k < kShortTermSteps; ++k)
    {
        const double e =
            stepEnergies[static_cast<size_t> ((stepIndex + kShortTermSteps - 1 - k) % kShortTermSteps)];
        shortTerm += e;
        if (k < kMomentarySteps)
            momentary += e;
    }
    momentary /= kMomentarySteps;
    shortTerm /= kShortTermSteps;
    values[Momentary] = energyToLufs (momentary);
    values[ShortTerm] = energyToLufs (shortTerm);
    values[MaxMomentary] = maxOf (values[MaxMomentary], values[Momentary]);
    values[MaxShortTerm] = maxOf (values[MaxShortTerm], values[ShortTerm]);

    if (scope != Scope::Full)
        return;
    double integrated = -HUGE_VAL;
    if (ebur128_loudness_global (active->state, &integrated) == EBUR128_SUCCESS)
        values[Integrated] = std::isfinite (integrated) ? integrated : kNone;
    // The library says 0 LU also when it has no block yet; count its blocks to tell the two apart.
    if (steps >= kRangeFirstStep && (steps - kRangeFirstStep) % kRangeStepInterval == 0 &&
        shortTerm >= lufsToEnergy (kAbsoluteGateLufs))
        ++rangeBlocks;
    double range = 0.0;
    if (rangeBlocks > 0 && ebur128_loudness_range (active->state, &range) == EBUR128_SUCCESS)
        values[Range] = range;
}

void LoudnessMeter::publish() noexcept
{
    const auto s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (size_t i = 0; i < published.size(); ++i)
        published[i].store (values[i], std::memory_order_relaxed);
    sequence.store (s + 2, std::memory_order_release);
}

LoudnessReading LoudnessMeter::reading() const noexcept
{
    std::array<double, kFieldCount> v {};
    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = published[i].load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        if ((before & 1u) == 0 && sequence.load (std::memory_order_relaxed) == before)
            break;
    }
    return { valueOrNone (v[Momentary]),   valueOrNone (v[ShortTerm]), valueOrNone (v[Integrated]),
             valueOrNone (v[Range]),       valueOrNone (v[TruePeak]),  valueOrNone (v[MaxMomentary]),
             valueOrNone (v[MaxShortTerm]) };
}

} // namespace tessivo
